// The resource compiler and the resource look-ups, on the test script test.rc.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "afxwin.h"
#include "platform/resources.h"
#include "test_resources.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Not __FILE__: a compiler cache with a base folder makes it relative to the build folder.
const std::filesystem::path sourceDir = QUILMO_UI_TEST_SOURCE_DIR;

TEST(Resources, StringTableEntriesAreUtf8WithTheirEscapes) {
    char buffer[128];
    // The count is in bytes, not counting the terminating zero. The UTF-8 character counts two,
    // and \r, \n and \t count one each, for 33 in all.
    ASSERT_EQ(LoadStringA(nullptr, IDS_GREETING, buffer, sizeof(buffer)), 33);
    EXPECT_STREQ(buffer, "Dobro do\xC5\xA1li!\r\nDrugi red\tsa tabom");

    CString quoted;
    // The escaped quote marks in the entry come back as plain quote characters.
    ASSERT_TRUE(quoted.LoadString(IDS_QUOTED));
    EXPECT_EQ(quoted, "Aplikacija \"Dovra\" AA");
}

TEST(Resources, LoadStringCutsToTheBufferAndReportsMissingEntries) {
    char buffer[6];
    // A 6-byte buffer takes 5 characters and the terminating zero; the return value is the number
    // of characters copied.
    EXPECT_EQ(LoadStringA(nullptr, IDS_GREETING, buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "Dobro");
    // A missing entry returns 0 and leaves an empty string.
    EXPECT_EQ(LoadStringA(nullptr, 9999, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    CString untouched("keep");
    // A missing entry returns false and leaves the CString as it was.
    EXPECT_FALSE(untouched.LoadString(9999));
    EXPECT_EQ(untouched, "keep");
}

TEST(Resources, CustomResourcesHoldTheFileBytes) {
    // The type is found whatever its letter case.
    for (const char* type : {"RTFDocument", "rtfdocument"}) {
        // MAKEINTRESOURCEA passes the number as an ordinal, not a name.
        HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(IDR_DOCUMENT), type);
        ASSERT_NE(found, nullptr) << type;
        const std::string expected = fileBytes(sourceDir / "document.rtf");
        // The size is the file's exact byte count.
        ASSERT_EQ(SizeofResource(nullptr, found), expected.size());
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
        // An explicit length is used because resource data need not end in a zero byte.
        EXPECT_EQ(std::string(bytes, SizeofResource(nullptr, found)), expected);
    }
}

TEST(Resources, BitmapsByNumberAndByNameAndMissingOnes) {
    const std::string picture = fileBytes(sourceDir / "picture.bmp");
    HRSRC byNumber = FindResourceA(nullptr, MAKEINTRESOURCEA(IDB_PICTURE), RT_BITMAP);
    // A plain string is looked up as a name, not a number.
    HRSRC byName = FindResourceA(nullptr, "named_picture", RT_BITMAP);
    ASSERT_NE(byNumber, nullptr);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, byName), picture.size());
    // A name of "#" followed by digits is read as that number, so it finds the same resource as
    // byNumber.
    EXPECT_EQ(FindResourceA(nullptr, "#301", RT_BITMAP), byNumber);

    // Cleared first, so a non-zero value afterwards must come from the failed lookup.
    SetLastError(0);
    // That number exists only under a different type, so the bitmap lookup fails.
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(IDR_DOCUMENT), RT_BITMAP), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    // A null handle has size 0.
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

TEST(Resources, DialogTemplatesKeepControlsStylesAndFont) {
    const auto* dialog = platform::res::findDialog(MAKEINTRESOURCEA(IDD_TEST));
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->caption,
                 "Pode\xC5\xA1"
                 "avanje testa");
    EXPECT_EQ(dialog->cx, 220);
    EXPECT_EQ(dialog->cy, 120);
    // Point size and face come from the FONT statement, which also sets DS_SETFONT.
    EXPECT_EQ(dialog->pointSize, 8);
    EXPECT_STREQ(dialog->fontFace, "MS Sans Serif");
    EXPECT_NE(dialog->style & DS_SETFONT, 0u);
    ASSERT_EQ(dialog->controlCount, 10u);

    // Controls keep their script order, so the indices 0, 1, 3, 6 and 7 pick them out.
    const auto& label = dialog->controls[0];
    EXPECT_STREQ(label.className, "Static");
    EXPECT_STREQ(label.text.text, "&Ime i prezime");
    EXPECT_EQ(label.id, IDC_NAME_LABEL);
    // A static text statement adds child, visible and group to its alignment style.
    EXPECT_EQ(label.style, static_cast<std::uint32_t>(WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT));

    const auto& edit = dialog->controls[1];
    EXPECT_STREQ(edit.className, "Edit");
    EXPECT_EQ(edit.style, static_cast<std::uint32_t>(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL));
    EXPECT_EQ(edit.x, 70);
    EXPECT_EQ(edit.cx, 140);

    // NOT takes a bit away from the statement's defaults.
    const auto& hidden = dialog->controls[3];
    EXPECT_EQ(hidden.id, IDC_HIDDEN);
    EXPECT_EQ(hidden.style & WS_VISIBLE, 0u);

    const auto& picture = dialog->controls[6];
    EXPECT_EQ(picture.id, -1);
    // The picture names its bitmap by number, so text holds an ordinal and no string.
    EXPECT_EQ(picture.text.text, nullptr);
    EXPECT_EQ(picture.text.ordinal, static_cast<std::uint32_t>(IDB_PICTURE));
    EXPECT_EQ(picture.style & SS_TYPEMASK, static_cast<std::uint32_t>(SS_BITMAP));

    const auto& ok = dialog->controls[7];
    EXPECT_EQ(ok.id, IDOK);
    EXPECT_EQ(ok.style & BS_TYPEMASK, static_cast<std::uint32_t>(BS_DEFPUSHBUTTON));

    // A DIALOG (not DIALOGEX) in braces with a font of its own.
    const auto* numbers = platform::res::findDialog(MAKEINTRESOURCEA(IDD_NUMBERS));
    ASSERT_NE(numbers, nullptr);
    EXPECT_STREQ(numbers->fontFace, "MS Shell Dlg");
    EXPECT_EQ(numbers->controlCount, 5u);
    // Its second control carries ES_NUMBER, the style that lets an edit take digits only.
    EXPECT_NE(numbers->controls[1].style & ES_NUMBER, 0u);
}

// Runs the compiler on a script in a private folder; returns its exit status and message.
struct CompileResult {
    // The compiler's exit code, or -1 when it did not exit normally or no folder could be made.
    int status;
    // The generated C++ file; empty when none was written.
    std::string output;
    // What the compiler wrote to stderr.
    std::string errors;
};

CompileResult compile(const std::string& script, const std::string& header = "") {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/quilmo-rc-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
        return {-1, "", "mkdtemp failed"};
    }
    const std::filesystem::path folder(dir);
    // The streams are temporaries, so each file is flushed and closed before the compiler runs.
    std::ofstream(folder / "script.rc") << script;
    // ids.h is written only when given, so a script including it without one fails to find the
    // file.
    if (!header.empty()) std::ofstream(folder / "ids.h") << header;
    // The length is given so the zero byte is kept; RCDATA tests embed these four bytes.
    std::ofstream(folder / "data.bin", std::ios::binary) << std::string("\x01\x02\x00\x03", 4);
    // The sub folder exists so a path through sub and back up can resolve.
    std::filesystem::create_directory(folder / "sub");
    // stderr is redirected to a file by the shell that std::system starts.
    const std::string command = std::string(QUILMO_RC_PATH) + " " + (folder / "script.rc").string() + " -o " +
                                (folder / "out.cpp").string() + " 2> " + (folder / "errors.txt").string();
    int status = std::system(command.c_str());
    // WEXITSTATUS is meaningful only when WIFEXITED holds; a run ended by a signal gives -1.
    CompileResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileBytes(folder / "out.cpp"),
                         fileBytes(folder / "errors.txt")};
    // The folder is removed before returning, so no run leaves files for the next.
    std::filesystem::remove_all(folder);
    return result;
}

TEST(ResourceCompiler, TranslatesDefinesConditionsAndDataBlocks) {
    const CompileResult result = compile(
        "#include \"ids.h\"\n"
        "#if defined(FEATURE) && !defined(OTHER)\n"
        "STRINGTABLE BEGIN IDS_ONE \"one\" END\n"
        "#else\n"
        "STRINGTABLE BEGIN IDS_ONE \"other\" END\n"
        "#endif\n"
        "/* a comment */ 5 RCDATA \"data.bin\" // trailing comment\n"
        "6 RCDATA BEGIN 0x0201, \"ab\" END\n"
        "MENU1 MENU BEGIN POPUP \"x\" BEGIN MENUITEM \"y\", 1 END END\n",
        "#define FEATURE\n#define IDS_ONE 40\n");
    ASSERT_EQ(result.status, 0) << result.errors;
    // The header defines FEATURE and not OTHER, and sets IDS_ONE to 40, so the #if branch holding
    // "one" is kept under id 40.
    EXPECT_NE(result.output.find("{40u, \"one\"}"), std::string::npos);
    // No part of the #else branch may reach the output.
    EXPECT_EQ(result.output.find("other"), std::string::npos);
    // The file's four bytes appear as octal escapes, the zero byte included.
    EXPECT_NE(result.output.find("\"\\001\\002\\000\\003\""), std::string::npos);
    // In a data block, 0x0201 is written low byte first as \001\002, followed by the string's
    // bytes.
    EXPECT_NE(result.output.find("\"\\001\\002ab\""), std::string::npos);
}

TEST(ResourceCompiler, ReadsAScriptInItsDeclaredCodePage) {
    // "Greška" and a file name with a Windows separator, in code page 1250.
    const CompileResult result = compile(
        "#pragma code_page(1250)\n"
        "STRINGTABLE BEGIN 1 L\"Gre\x9aka\" END\n"
        "5 RCDATA \"sub\\\\..\\\\data.bin\"\n");
    ASSERT_EQ(result.status, 0) << result.errors;
    // The byte from code page 1250 is converted to UTF-8 and written as two octal escapes.
    EXPECT_NE(result.output.find("{1u, \"Gre\\305\\241ka\"}"), std::string::npos) << result.output;
    // The path with Windows separators, through sub and back up, still finds the 4-byte data.bin.
    EXPECT_NE(result.output.find("4u}"), std::string::npos);
}

// Overlong forms and surrogates are not UTF-8: such a script is read in its code page (1252
// when it declares none).
TEST(ResourceCompiler, AScriptWithOverlongOrSurrogateFormsIsReadInItsCodePage) {
    const struct {
        const char* what;
        const char* script;
        const char* entry;
    } cases[] = {
        {"overlong form", "STRINGTABLE BEGIN 1 \"A\xC0\xAF\" END\n", "{1u, \"A\\303\\200\\302\\257\"}"},
        {"surrogate", "STRINGTABLE BEGIN 1 \"\xED\xA0\x80\" END\n", "{1u, \"\\303\\255\\302\\240\\342\\202\\254\"}"},
    };
    for (const auto& each : cases) {
        const CompileResult result = compile(each.script);
        ASSERT_EQ(result.status, 0) << each.what << ": " << result.errors;
        EXPECT_NE(result.output.find(each.entry), std::string::npos) << each.what << ": " << result.output;
    }
}

TEST(ResourceCompiler, ReportsWhereAScriptIsWrong) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"1 DIALOGEX 0, 0, 10\nBEGIN\nEND\n", "script.rc:2: ',' expected"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n    BOGUS \"x\", 1, 0, 0, 1, 1\nEND\n", "unknown control statement"},
        {"2 BITMAP \"missing.bmp\"\n", "cannot find resource file missing.bmp"},
        {"#include \"missing.h\"\n", "cannot find include file missing.h"},
        {"#if 1\nSTRINGTABLE BEGIN 1 \"a\" END\n", "#if without #endif"},
    };
    for (const auto& each : cases) {
        const CompileResult result = compile(each.script);
        // Any non-zero exit status counts as failure.
        EXPECT_NE(result.status, 0) << each.script;
        // The message is searched for, not matched whole, so the file name and line may come
        // before it.
        EXPECT_NE(result.errors.find(each.message), std::string::npos) << result.errors;
        // A failed compile must leave out.cpp unwritten or empty.
        EXPECT_TRUE(result.output.empty()) << "no output on failure";
    }
}

}  // namespace

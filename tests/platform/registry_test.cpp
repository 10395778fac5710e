/*
 * Exercises a file-backed version of the Win32 registry calls, where each hive lives in a text
 * file in the registry editor's export format. The fixture points both hive files into a scratch
 * folder through environment variables. Each test then drives the API with RegCreateKeyExA,
 * RegSetValueExA, RegQueryValueExA, RegEnumKeyExA and RegDeleteValueA, and checks both the
 * returned codes and the exact bytes on disk. The tests cover value encoding, buffer-size rules,
 * handle access rights, damaged or oversized stores, concurrent and killed writer processes,
 * linked hive files and the default file locations. Permission checks run in a child that has
 * given up root, and the last test works on the in-memory key tree directly.
 */
#include <windows.h>

#include "platform/registry_file.h"

#include "scratch_folder.h"
#include "standard_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points both hives at files in a private folder.
class RegistryStore : public ::testing::Test {
protected:
    // Runs before every test and only sets paths; the user/ and machine/ folders are not made
    // here, so the first write through the API must create them. The overwrite flag of 1 replaces
    // values left by the shell or by an earlier test.
    void SetUp() override {
        userFile_ = folder_ / "user" / "hkcu.reg";
        machineFile_ = folder_ / "machine" / "hklm.reg";
        setenv("QUILMO_HKCU_FILE", userFile_.c_str(), 1);
        setenv("QUILMO_HKLM_FILE", machineFile_.c_str(), 1);
    }
    // Binary mode returns CRLF, a byte-order mark and stray bytes unchanged. A missing file yields
    // an empty string rather than an error.
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Creates the parent folders first, and binary mode writes the text byte for byte, replacing
    // any earlier content.
    static void writeFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Leaves a hive file readable, but writable by nobody but root (nor its folder).
    void makeReadOnly(const fs::path& file) const {
        // The scratch root keeps write for its owner only, but everyone may search it, so a child
        // without root can still reach the hive below it.
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // Removing write from the hive's folder means no file can be created beside the hive and
        // the hive cannot be replaced by a rename.
        fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // Runs checks that count their failures with a standard user's file rights.
    static void expectNoFailuresAsStandardUser(const std::function<int()>& checks) {
        // The helper returns no value when the child could not drop root, and otherwise returns
        // the failure count that the checks returned.
        const std::optional<int> failures = quilmo::test::runAsStandardUser(checks);
        // GTEST_SKIP returns only from this helper, so the calling test goes on to its file
        // comparison, which still holds because nothing ran.
        if (!failures) {
            GTEST_SKIP() << "running as root, and this system does not let a child give root up";
        }
        EXPECT_EQ(*failures, 0);
    }
    // Opens or creates the key with read and write rights. A failure is recorded without stopping
    // the test, and the caller gets whatever handle the call left.
    static HKEY create(HKEY root, const char* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                                  disposition),
                  ERROR_SUCCESS);
        return key;
    }
    // The value is read in two calls. The first passes a null buffer to learn the size. The second
    // reads into a buffer one byte larger, prefilled with 0xEE. For a 4-byte value the vector has
    // 5 bytes, and data[4] must still be 0xEE afterwards, which proves nothing was written past
    // the reported size. The type comes only from the first call.
    static std::vector<BYTE> query(HKEY key, const char* name, DWORD* type = nullptr) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
        std::vector<BYTE> data(size + 1, 0xEE);
        DWORD room = size;
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, data.data(), &room), ERROR_SUCCESS);
        EXPECT_EQ(room, size);
        EXPECT_EQ(data[size], 0xEE) << "wrote past the value";
        data.resize(size);
        return data;
    }
    // Members are initialized in declaration order, so scratch_ must stay above folder_, whose
    // initializer reads scratch_.path().
    quilmo::test::ScratchFolder scratch_{"reg"};
    const fs::path folder_ = scratch_.path();
    fs::path userFile_;
    fs::path machineFile_;
};

// Every store the code writes begins with this line and a blank line. Tests use it to build both
// expected output and hand-made stores.
const char* const header = "Windows Registry Editor Version 5.00\n\n";

}  // namespace

TEST_F(RegistryStore, CreateReportsNewThenExistingKeyAndKeepsTheUserFilePrivate) {
    // Passes security attributes that are not null, to show the call accepts them.
    const SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Creating a three-level path on an empty store makes every missing ancestor too, and reports
    // the whole call as a new key.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, &inherit, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Names compare without regard to case, so this differently cased path opens the existing key.
    // The file below keeps the first spelling.
    key = create(HKEY_CURRENT_USER, "software\\TARVEL\\quilmo", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The new user file must end up readable and writable by its owner only.
    EXPECT_EQ(fs::status(userFile_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Each ancestor gets its own section, parents first, starting with the bare hive root, and
    // every section is followed by a blank line.
    EXPECT_EQ(readFile(userFile_), std::string(header) +
                                       "[HKEY_CURRENT_USER]\n\n"
                                       "[HKEY_CURRENT_USER\\Software]\n\n"
                                       "[HKEY_CURRENT_USER\\Software\\Tarvel]\n\n"
                                       "[HKEY_CURRENT_USER\\Software\\Tarvel\\Quilmo]\n\n");
    // Only the store and its lock file remain: no temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(userFile_.parent_path())) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hkcu.reg", "hkcu.reg.lock"}));
}

TEST_F(RegistryStore, OpeningAMissingKeyFails) {
    // The handle is seeded with a non-null value so the test proves that a failed open clears it.
    HKEY key = reinterpret_cast<HKEY>(0x1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(fs::exists(machineFile_)) << "reading must not create the store";
}

TEST_F(RegistryStore, ValuesComeBackExactlyAsStored) {
    // The bytes are i*7 truncated to a char, so they wrap. For example, i = 37 gives 259, which is
    // stored as 3.
    const std::string binary = [] {
        std::string bytes;
        for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i * 7));
        return bytes;
    }();
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
        const char* line;  // how the store writes it, when it matters
    };
    // The quoted form is used only for REG_SZ data that ends in exactly one NUL and holds no
    // newline or earlier NUL. Anything else becomes hex(1). A DWORD of exactly 4 bytes is written
    // as dword: with its little-endian bytes reversed, so 90 1f 00 00 becomes 00001f90, while 2
    // bytes fall back to hex(4). An empty name is the default value, written as @. Quotes and
    // backslashes are escaped with a backslash, and UTF-8 bytes pass through unchanged.
    const Case cases[] = {
        {"Version", REG_SZ, std::string("7.2\0", 4), "\"Version\"=\"7.2\"\n"},
        {"Unterminated", REG_SZ, "7.2", "\"Unterminated\"=hex(1):37,2e,32\n"},
        {"Empty", REG_SZ, std::string("\0", 1), "\"Empty\"=\"\"\n"},
        {"NoBytes", REG_SZ, "", "\"NoBytes\"=hex(1):\n"},
        {"Interior", REG_SZ, std::string("a\0b\0", 4), "\"Interior\"=hex(1):61,00,62,00\n"},
        {"Quote \"and\" \\", REG_SZ, std::string("C:\\Pro \"x\" \xC5\xBE\0", 14),
         "\"Quote \\\"and\\\" \\\\\"=\"C:\\\\Pro \\\"x\\\" \xC5\xBE\"\n"},
        {"Line", REG_SZ, std::string("a\nb\0", 4), "\"Line\"=hex(1):61,0a,62,00\n"},
        {"ProxyPort", REG_DWORD, std::string("\x90\x1f\0\0", 4), "\"ProxyPort\"=dword:00001f90\n"},
        {"ShortDword", REG_DWORD, "\x01\x02", "\"ShortDword\"=hex(4):01,02\n"},
        {"Blob", REG_BINARY, binary, nullptr},
        {"EmptyBlob", REG_BINARY, "", "\"EmptyBlob\"=hex:\n"},
        {"List", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "\"List\"=hex(7):61,00,62,00,00\n"},
        {"", REG_SZ, std::string("default\0", 8), "@=\"default\"\n"},
    };
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo");
    for (const Case& c : cases) {
        // ASSERT stops at the first failing set, and the streamed name says which case it was.
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    }
    // The file is read once, after all sets, so every line must be present at the same time.
    const std::string text = readFile(userFile_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The type is seeded with 0xFFFF so a query that never reports a type fails the check.
        DWORD type = 0xFFFF;
        const std::vector<BYTE> data = query(key, c.name, &type);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(std::string(data.begin(), data.end()), c.data);
        if (c.line != nullptr) {
            // This is a substring search over the whole file, not anchored to a line. On failure
            // the full text is printed.
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
    }
    // A long list is continued over lines as the registry editor writes it.
    EXPECT_NE(text.find("\"Blob\"=hex:00,07,0e,"), std::string::npos);
    // A continuation is a comma, a backslash, a newline and a two-space indent.
    EXPECT_NE(text.find(",\\\n  "), std::string::npos);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryStore, QueriesFollowTheBufferRules) {
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo");
    const char value[] = "proxy.example";
    ASSERT_EQ(RegSetValueExA(key, "ProxyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value),
              ERROR_SUCCESS);

    DWORD type = 0;
    // Three bytes is too small for the 14-byte value (13 characters plus the NUL from sizeof).
    DWORD size = 3;
    BYTE small[3] = {1, 2, 3};
    // The lowercase name still matches. A short buffer gives ERROR_MORE_DATA, sets size to the
    // needed 14 and still reports the type.
    EXPECT_EQ(RegQueryValueExA(key, "proxyname", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof value);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(small[0], 1) << "nothing is copied into a buffer that is too small";

    // With every output pointer null, the query is a plain existence check.
    EXPECT_EQ(RegQueryValueExA(key, "ProxyName", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    size = 77;
    type = 77;
    // An unknown name gives ERROR_FILE_NOT_FOUND, even when there is room for size and type.
    EXPECT_EQ(RegQueryValueExA(key, "ProxyUsername", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A buffer without a size pointer is refused as an invalid parameter.
    EXPECT_EQ(RegQueryValueExA(key, "ProxyName", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);

    // Setting a value again replaces it.
    const DWORD port = 3128;
    // Setting the value again replaces its type as well as its data: the REG_SZ value becomes a
    // REG_DWORD.
    ASSERT_EQ(RegSetValueExA(key, "ProxyName", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), 4), ERROR_SUCCESS);
    DWORD stored = 0;
    size = sizeof stored;
    EXPECT_EQ(RegQueryValueExA(key, "ProxyName", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(stored, port);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryStore, DeletedValueIsGoneAndTheOthersStay) {
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo");
    // The values get 1, 2, 3 and 4 in order, so Middle is 3 and Last is 4.
    BYTE number = 1;
    for (const char* name : {"First", "ProxyPassword", "Middle", "Last"}) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_BINARY, &number, 1), ERROR_SUCCESS);
        ++number;
    }
    // Deletion matches names without regard to case.
    EXPECT_EQ(RegDeleteValueA(key, "proxypassword"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "ProxyPassword", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // The value is gone from the file as well as from the open handle.
    EXPECT_EQ(readFile(userFile_).find("ProxyPassword"), std::string::npos);
    EXPECT_EQ(RegDeleteValueA(key, "ProxyPassword"), ERROR_FILE_NOT_FOUND);
    // The values after it keep their own data, in one handle's tree and in the file.
    EXPECT_EQ(RegDeleteValueA(key, "First"), ERROR_SUCCESS);
    // With two earlier entries removed, Middle and Last must still map to their own data, which
    // catches lookups that were shifted by the removals.
    EXPECT_EQ(query(key, "Middle"), std::vector<BYTE>{3});
    EXPECT_EQ(query(key, "Last"), std::vector<BYTE>{4});
    const BYTE changed = 9;
    ASSERT_EQ(RegSetValueExA(key, "Middle", 0, REG_BINARY, &changed, 1), ERROR_SUCCESS);
    EXPECT_EQ(query(key, "Middle"), std::vector<BYTE>{9});
    EXPECT_EQ(query(key, "Last"), std::vector<BYTE>{4});
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo", 0, KEY_READ, &reader), ERROR_SUCCESS);
    // A handle opened with KEY_READ cannot delete, and the value stays.
    EXPECT_EQ(RegDeleteValueA(reader, "Last"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(query(reader, "Last"), std::vector<BYTE>{4});
    RegCloseKey(reader);
}

TEST_F(RegistryStore, SubkeysAreEnumeratedInCreationOrder) {
    // The keys are made in an order that is neither lexical nor numeric, so the expected list
    // shows that enumeration follows creation order.
    for (const char* name : {"SOFTWARE\\Vendor\\7.2.1", "SOFTWARE\\Vendor\\10.0.0", "SOFTWARE\\Vendor\\8.1.0"}) {
        RegCloseKey(create(HKEY_LOCAL_MACHINE, name));
    }
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other"));
    // The differently cased path reuses the existing Vendor and 7.2.1 keys, so Vendor still has
    // exactly three children.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\VENDOR\\7.2.1\\Deeper"));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\vendor", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<std::string> names;
    // The loop runs until ERROR_NO_MORE_ITEMS. Any other error stops the test.
    for (DWORD index = 0;; ++index) {
        char name[260];
        // On input, size is the buffer length in characters including the terminator. On output,
        // it is the name's length without the terminator, as checked against strlen.
        DWORD size = sizeof name;
        FILETIME written{};
        const LONG status = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, &written);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(size, std::strlen(name));
        // The last-write time must be filled in, so its high part cannot be zero.
        EXPECT_NE(written.dwHighDateTime, 0U);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"7.2.1", "10.0.0", "8.1.0"}));

    // Six characters fit "7.2.1" and its NUL exactly. "10.0.0" needs seven, so index 1 gives
    // ERROR_MORE_DATA.
    char tiny[6];
    DWORD size = sizeof tiny;
    EXPECT_EQ(RegEnumKeyExA(key, 1, tiny, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    size = sizeof tiny;
    EXPECT_EQ(RegEnumKeyExA(key, 0, tiny, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(tiny, "7.2.1");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryStore, ReadsAFileWrittenByHand) {
    // The hand-written file has a UTF-8 byte-order mark, CRLF line ends, a comment line starting
    // with ';', doubled backslashes in a quoted string, a hex(2) value continued on an indented
    // line and uppercase hex digits in a dword.
    writeFile(machineFile_,
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; the middleware\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.2]\r\n"
              "\"PersonalInstall\"=\"C:\\\\Program Files\\\\Personal\\\\\"\r\n"
              "\"Path\"=hex(2):25,00,\\\r\n"
              "  41,00\r\n"
              "\"Flags\"=dword:DEADBEEF\r\n"
              "\r\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal\\4.2", 0, KEY_READ, &key), ERROR_SUCCESS);
    const std::vector<BYTE> install = query(key, "PersonalInstall");
    // The quoted string reads back with a terminating NUL: 26 characters plus the NUL make 27
    // bytes.
    EXPECT_EQ(std::string(install.begin(), install.end()), std::string("C:\\Program Files\\Personal\\\0", 27));
    DWORD type = 0;
    const std::vector<BYTE> path = query(key, "Path", &type);
    // The hex(2) prefix marks the data as REG_EXPAND_SZ.
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(path, (std::vector<BYTE>{0x25, 0x00, 0x41, 0x00}));
    // The dword text is stored little-endian, so DEADBEEF comes back as EF BE AD DE.
    EXPECT_EQ(query(key, "Flags"), (std::vector<BYTE>{0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryStore, ADamagedStoreIsAnErrorAndIsNeverOverwritten) {
    // The good store ends with the line "a"="b", and the cut-short case drops its last three
    // characters (b, the quote and the newline), leaving a quoted string that is never closed.
    const std::string good = std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\"\n";
    // Each case has one defect. The NUL case gives an explicit length of 30 so the embedded NUL is
    // kept; a plain C string would end there.
    const std::pair<const char*, std::string> cases[] = {
        {"no header", "[HKEY_CURRENT_USER\\Software]\n"},
        {"wrong version", "Windows Registry Editor Version 4.00\n[HKEY_CURRENT_USER\\Software]\n"},
        {"cut short", good.substr(0, good.size() - 3)},
        {"cut in a continuation", std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=hex:01,\\\n"},
        {"value before any key", std::string(header) + "\"a\"=\"b\"\n"},
        {"other hive", std::string(header) + "[HKEY_LOCAL_MACHINE\\Software]\n"},
        {"deletion line", std::string(header) + "[-HKEY_CURRENT_USER\\Software]\n"},
        {"deleted value", std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=-\n"},
        {"empty key name", std::string(header) + "[HKEY_CURRENT_USER\\\\Software]\n"},
        {"unknown escape", std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=\"\\n\"\n"},
        {"unterminated text", std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\n"},
        {"short dword", std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=dword:123\n"},
        {"bad hex", std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=hex:1g\n"},
        {"trailing comma", std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=hex:12,\n"},
        {"not UTF-8", std::string(header) + "[HKEY_CURRENT_USER\\Software]\n\"a\"=\"\xC0\xAF\"\n"},
        {"NUL byte", std::string(header) + std::string("[HKEY_CURRENT_USER\\Soft\0ware]\n", 30)},
        {"garbage", std::string(header) + "[HKEY_CURRENT_USER\\Software]\nthis is not a value\n"},
        {"empty file", ""},
    };
    // Each case overwrites the store, then tries an open, a create and a set. All three must
    // refuse with ERROR_REGISTRY_CORRUPT.
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        writeFile(userFile_, text);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
        DWORD disposition = 0;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, &disposition),
                  ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(key, nullptr);
        const BYTE one = 1;
        // The value is set on the hive root handle itself, so no key lookup happens before the
        // store is parsed.
        EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_BINARY, &one, 1), ERROR_REGISTRY_CORRUPT);
        // The file must stay byte-identical: a failing call never repairs or replaces a damaged
        // store.
        EXPECT_EQ(readFile(userFile_), text) << "a damaged store must be left as it is";
    }
}

TEST_F(RegistryStore, AStoreThatIsNoRegularFileOrTooLargeIsAnError) {
    fs::create_directories(userFile_);  // a folder in the file's place
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);

    fs::create_directories(machineFile_.parent_path());
    // A named pipe in the file's place must also be refused. The call is expected to return rather
    // than wait for a writer on the pipe.
    ASSERT_EQ(mkfifo(machineFile_.c_str(), 0600), 0);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    // Removing the pipe lets the next step create a regular file at the same path.
    fs::remove(machineFile_);

    writeFile(machineFile_, std::string(header) + "[HKEY_LOCAL_MACHINE\\Software]\n");
    // The size is one byte over the limit, so only the size check can reject it; the header and
    // section are well formed.
    fs::resize_file(machineFile_, platform::regfile::maxFileSize + 1);  // sparse, the rest zeros
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
}

TEST_F(RegistryStore, HandlesCarryTheirAccessRights) {
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Tarvel"));
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvel", 0, KEY_READ, &reader), ERROR_SUCCESS);
    const BYTE one = 1;
    // A KEY_READ handle cannot set values.
    EXPECT_EQ(RegSetValueExA(reader, "x", 0, REG_BINARY, &one, 1), ERROR_ACCESS_DENIED);
    HKEY writer = nullptr;
    // KEY_SET_VALUE alone allows writing but not reading back.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvel", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(writer, "x", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(writer, "x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    // A handle opened from another handle names the same key.
    HKEY again = nullptr;
    // A null subkey opens the same key again. The new handle carries its own rights and sees the
    // value written through the other handle.
    ASSERT_EQ(RegOpenKeyExA(reader, nullptr, 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(again, "x", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 1U);
    for (HKEY key : {reader, writer, again}) {
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
    // Once closed, a handle is unknown, so a second close and any later use give
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(reader, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // Predefined roots can be passed to RegCloseKey without error.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryStore, BadNamesAreRefused) {
    HKEY key = nullptr;
    // A leading backslash and an empty segment between two backslashes are bad path names.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    // A newline in a key name is refused as an invalid parameter, and so is a newline in a value
    // name below.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "a\nb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // A single 256-character name is refused.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // Volatile keys are not supported and are refused.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "a", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_INVALID_PARAMETER);
    const BYTE one = 1;
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "new\nline", 0, REG_BINARY, &one, 1), ERROR_INVALID_PARAMETER);
    // None of the refused calls may create the store file.
    EXPECT_FALSE(fs::exists(userFile_));
}

TEST_F(RegistryStore, ConcurrentWritersKeepEachOthersChanges) {
    // The parent key exists before forking, so the children only add values.
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Shared"));
    constexpr int writers = 4;
    constexpr int valuesEach = 10;
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        // Each child is a separate process with its own copy of memory, so the only shared state
        // is the store file.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HKEY key = nullptr;
            // Each failing call adds 1, so the exit code runs from 0 to 11, and 0 means every call
            // succeeded.
            int failures = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_WRITE, &key) != ERROR_SUCCESS;
            for (int i = 0; i < valuesEach; ++i) {
                const std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
                const DWORD number = static_cast<DWORD>(writer * 100 + i);
                failures += RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                           4) != ERROR_SUCCESS;
            }
            RegCloseKey(key);
            // _exit leaves without running the test framework's or static destructors, which
            // belong to the parent.
            _exit(failures);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    // All 40 values must be present, so no writer's save dropped another's values. For example,
    // writer 3 and i = 7 give the name w3v7 and the number 307.
    for (int writer = 0; writer < writers; ++writer) {
        for (int i = 0; i < valuesEach; ++i) {
            const std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
            DWORD number = 0;
            DWORD size = sizeof number;
            EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(number, static_cast<DWORD>(writer * 100 + i));
        }
    }
    RegCloseKey(key);
}

// A machine store this user may not write: full access is refused, reading still works.
// As root (who may write anything) the checks run in a child that has given up root.
TEST_F(RegistryStore, WriteAccessToAnUnwritableMachineStoreIsDenied) {
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal"));
    makeReadOnly(machineFile_);
    const std::string before = readFile(machineFile_);

    // The lambda runs in the child. Each line adds 1 when a call returns anything but the expected
    // code, and the total becomes the child's result.
    const auto checks = [] {
        int failures = 0;
        HKEY key = nullptr;
        // Full access is refused when the key is opened, not later at a write, and the handle must
        // stay null.
        failures +=
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", 0, KEY_ALL_ACCESS, &key) != ERROR_ACCESS_DENIED;
        failures += key != nullptr;
        failures += RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", 0, KEY_WRITE, &key) != ERROR_ACCESS_DENIED;
        // Creating a key and setting a value on the root are both refused, while a KEY_READ open
        // still succeeds.
        failures += RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, nullptr, 0, KEY_READ, nullptr, &key,
                                    nullptr) != ERROR_ACCESS_DENIED;
        const BYTE one = 1;
        failures += RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_BINARY, &one, 1) != ERROR_ACCESS_DENIED;
        failures += RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", 0, KEY_READ, &key) != ERROR_SUCCESS;
        RegCloseKey(key);
        return failures;
    };
    expectNoFailuresAsStandardUser(checks);
    EXPECT_EQ(readFile(machineFile_), before);
}

// The user's own hive grants write rights even when its file may only be read, as Windows
// always does for a user's own keys: the values are read, and a write fails at the write.
TEST_F(RegistryStore, ReadOnlyUserStoreIsOpenedForWritingAndFailsAtTheWrite) {
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo");
    const char server[] = "https://ca.tarvel.example/";
    ASSERT_EQ(RegSetValueExA(key, "HTTPSServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server),
              ERROR_SUCCESS);
    RegCloseKey(key);
    makeReadOnly(userFile_);
    const std::string before = readFile(userFile_);

    const auto checks = [] {
        int failures = 0;
        HKEY key = nullptr;
        // Opening an existing key with write rights succeeds even though the file cannot be
        // written.
        failures += RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS;
        char text[64] = {};
        DWORD size = sizeof text;
        failures += RegQueryValueExA(key, "HTTPSServer", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
                    ERROR_SUCCESS;
        failures += std::strcmp(text, "https://ca.tarvel.example/") != 0;
        const BYTE one = 1;
        // The denial comes at the first write or delete, and the stored value stays readable.
        failures += RegSetValueExA(key, "x", 0, REG_BINARY, &one, 1) != ERROR_ACCESS_DENIED;
        failures += RegDeleteValueA(key, "HTTPSServer") != ERROR_ACCESS_DENIED;
        RegCloseKey(key);
        // Full access on the user hive is granted, unlike on the machine hive in the previous
        // test.
        failures += RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvel", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS;
        RegCloseKey(key);
        // A key that does not exist cannot be made.
        failures += RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                                    nullptr, &key, nullptr) != ERROR_ACCESS_DENIED;
        return failures;
    };
    expectNoFailuresAsStandardUser(checks);
    EXPECT_EQ(readFile(userFile_), before);
}

// Temporary files that writers killed while saving left behind: "<file>.tmp-XXXXXX", empty or
// begun like a hive. The next write sweeps them; other files stay, a user's own copy of the
// hive under a six-letter extension among them.
TEST_F(RegistryStore, AWriteSweepsTheTemporariesOfInterruptedSaves) {
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Tarvel"));
    const fs::path folder = userFile_.parent_path();
    const std::string full = readFile(userFile_);
    // Three temporaries with six-character suffixes: one empty, one holding the first 11 bytes of
    // the real file and one holding a full copy.
    writeFile(folder / "hkcu.reg.tmp-AbC123", "");
    writeFile(folder / "hkcu.reg.tmp-Xy9Z8w", full.substr(0, 11));
    writeFile(folder / "hkcu.reg.tmp-zz0000", full);
    // These names must survive the sweep: a different base name, a five-character suffix after
    // tmp-, and extensions without the tmp- prefix, one of them six letters long.
    const std::vector<std::string> kept = {"hkcu.reg.backup.txt", "hkcu.reg.qwerty", "other.reg.tmp-AbC123",
                                           "hkcu.reg.tmp-12345", "hkcu.reg.backup"};
    writeFile(folder / "hkcu.reg.backup.txt", full);
    writeFile(folder / "hkcu.reg.qwerty", "my own notes\n");
    writeFile(folder / "other.reg.tmp-AbC123", "");
    writeFile(folder / "hkcu.reg.tmp-12345", "");
    writeFile(folder / "hkcu.reg.backup", full);
    const BYTE one = 1;
    // Any successful write sweeps the temporaries.
    ASSERT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"hkcu.reg", "hkcu.reg.lock"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(RegistryStore, SavesKilledMidwayLeaveNoTemporariesAfterTheNextSave) {
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Busy"));
    // Forty rounds kill a child after 2000 µs plus 300 µs per round, from 2000 µs in round 0 up to
    // 13700 µs in round 39.
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HKEY key = nullptr;
            // The open's result is unchecked because the child has no way to report it and is
            // killed anyway.
            RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Busy", 0, KEY_WRITE, &key);
            const std::vector<BYTE> bulk(64 * 1024, 0x5A);
            // The child loops forever, writing values of about 64 KiB under eight names with sizes
            // from 65536 down to 65529, so a kill is likely to land in the middle of a save.
            for (DWORD i = 0;; ++i) {
                RegSetValueExA(key, ("v" + std::to_string(i % 8)).c_str(), 0, REG_BINARY, bulk.data(),
                               static_cast<DWORD>(bulk.size() - i % 8));
            }
        }
        usleep(static_cast<useconds_t>(2000 + round * 300));
        kill(child, SIGKILL);
        // Reaping the child removes it from the process table before the next round.
        waitpid(child, nullptr, 0);
    }
    const BYTE one = 1;
    // After the kills, one successful save must clear any leftover temporaries.
    ASSERT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    for (const auto& entry : fs::directory_iterator(userFile_.parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "hkcu.reg" || name == "hkcu.reg.lock") << name;
    }
    HKEY key = nullptr;
    // The store must still load, so each kill left a complete file behind.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Busy", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A hive file that is a symbolic link, as a dotfiles manager makes it: writes go to the file
// the link names (replaced atomically beside it), and the link stays.
TEST_F(RegistryStore, WritesGoThroughALinkedHiveFileToItsTarget) {
    const fs::path dotfiles = folder_ / "dotfiles" / "quilmo";
    writeFile(dotfiles / "hkcu.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\n");
    fs::create_directories(userFile_.parent_path());
    // The chain is: the hive path links to dotfiles/link by an absolute path; that link points to
    // link-folder/hkcu.reg, resolved relative to dotfiles/; link-folder is itself a link to
    // quilmo, so the chain ends at dotfiles/quilmo/hkcu.reg.
    fs::create_symlink(folder_ / "dotfiles" / "link", userFile_);  // absolute, to a link
    fs::create_directory_symlink("quilmo", folder_ / "dotfiles" / "link-folder");
    fs::create_symlink("link-folder/hkcu.reg", folder_ / "dotfiles" / "link");  // relative
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo");
    const char server[] = "https://ca.tarvel.example/";
    ASSERT_EQ(RegSetValueExA(key, "HTTPSServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // Both links must still be links after the save, and the target must still be a regular file.
    EXPECT_TRUE(fs::is_symlink(userFile_));
    EXPECT_TRUE(fs::is_symlink(folder_ / "dotfiles" / "link"));
    EXPECT_FALSE(fs::is_symlink(dotfiles / "hkcu.reg"));
    EXPECT_NE(readFile(dotfiles / "hkcu.reg").find("\"HTTPSServer\"=\"https://ca.tarvel.example/\""),
              std::string::npos);
    struct stat status {};
    ASSERT_EQ(stat((dotfiles / "hkcu.reg").c_str(), &status), 0);
    // The rewritten target ends with mode 0600, even though writeFile created it with default
    // permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    // Neither the target's folder nor the link's folder may hold leftover temporaries.
    for (const fs::path& folder : {dotfiles, userFile_.parent_path()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "hkcu.reg" || name == "hkcu.reg.lock") << name;
        }
    }
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo", 0, KEY_READ, &again), ERROR_SUCCESS);
    // The expected bytes include the terminating NUL, because the value was set with sizeof
    // server.
    EXPECT_EQ(query(again, "HTTPSServer"), std::vector<BYTE>(server, server + sizeof server));
    RegCloseKey(again);
}

TEST_F(RegistryStore, DefaultFilesFollowTheEnvironment) {
    // Removing the fixture's overrides exposes the default paths.
    unsetenv("QUILMO_HKCU_FILE");
    unsetenv("QUILMO_HKLM_FILE");
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    // XDG_CONFIG_HOME takes precedence and gets quilmo/hkcu.reg appended. Without it, the path
    // falls back to HOME/.config.
    EXPECT_EQ(platform::registryFileCurrentUser(), "/x/config/quilmo/hkcu.reg");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(platform::registryFileCurrentUser(), "/home/someone/.config/quilmo/hkcu.reg");
    // The machine hive has a fixed default path unless QUILMO_HKLM_FILE names another.
    EXPECT_EQ(platform::registryFileLocalMachine(), "/etc/quilmo/hklm.reg");
    setenv("QUILMO_HKLM_FILE", "/elsewhere/m.reg", 1);
    EXPECT_EQ(platform::registryFileLocalMachine(), "/elsewhere/m.reg");
}

TEST_F(RegistryStore, ALargeHiveLoads) {
    // Many keys and values beside each other, as a hive near the size limit could hold.
    std::string text = header;
    text += "[HKEY_LOCAL_MACHINE\\Wide]\n";
    // Each dword:0000002a line reads back as 42.
    for (int i = 0; i < 40000; ++i) text += "\"v" + std::to_string(i) + "\"=dword:0000002a\n";
    for (int i = 0; i < 40000; ++i) text += "[HKEY_LOCAL_MACHINE\\Wide\\k" + std::to_string(i) + "]\n";
    writeFile(machineFile_, text);
    HKEY key = nullptr;
    // The lowercase name opens Wide, and V39999 later finds v39999.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "wide", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[16];
    DWORD size = sizeof name;
    // Index 39999 is the last of the 40000 sections, in file order. "k39999" is 6 characters plus
    // a NUL, which fits in 16.
    EXPECT_EQ(RegEnumKeyExA(key, 39999, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "k39999");
    DWORD number = 0;
    size = sizeof number;
    EXPECT_EQ(RegQueryValueExA(key, "V39999", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 42U);
    RegCloseKey(key);
}

TEST_F(RegistryStore, AHiveTooLargeToWriteIsRefusedAndKept) {
    // Deep paths of long names: every key's section repeats its whole path.
    HKEY key = create(HKEY_CURRENT_USER, "Software");
    std::string path;
    // There are 400 levels of 250-character names, each individually within the name limit. The
    // path is 400*250 + 399 = 100399 characters. Because every section repeats its whole path, the
    // sections alone come to about 251*(1+2+…+400) ≈ 20 million bytes.
    for (int depth = 0; depth < 400; ++depth) {
        path += (depth ? "\\" : "") + std::string(250, static_cast<char>('a' + depth % 26));
    }
    const std::string before = readFile(userFile_);
    HKEY deep = nullptr;
    EXPECT_EQ(RegCreateKeyExA(key, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, nullptr),
              ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_EQ(deep, nullptr);
    // EXPECT_TRUE with == is used so that a failure does not print the file's contents.
    EXPECT_TRUE(readFile(userFile_) == before) << "the store must be left as it was";
    RegCloseKey(key);
}

namespace {

// Removing a value keeps the lookups of the values after it right within one tree.
TEST(RegistryTree, RemovedValueLeavesTheOthersFoundByName) {
    // The Key is built in memory with no file behind it.
    platform::regfile::Key key;
    for (const char* name : {"First", "ProxyPassword", "Middle", "Last"}) {
        // value() returns the entry with that name, adding it when missing. Each entry's data is
        // set to its name's bytes.
        key.value(name).data = std::vector<BYTE>(name, name + std::strlen(name));
    }
    // Removal matches names without regard to case and returns true once; a second removal returns
    // false.
    EXPECT_TRUE(key.removeValue("PROXYPASSWORD"));
    EXPECT_FALSE(key.removeValue("ProxyPassword"));
    EXPECT_TRUE(key.removeValue("First"));
    ASSERT_EQ(key.values.size(), 2U);
    for (const char* name : {"Middle", "Last"}) {
        const platform::regfile::Value* value = key.findValue(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(value->name, name);
    }
    EXPECT_EQ(key.findValue("ProxyPassword"), nullptr);
    // A new name is appended at the end, and lookups of older names stay correct afterwards.
    key.value("New");
    EXPECT_EQ(key.values.back().name, "New");
    EXPECT_EQ(key.findValue("Last")->name, "Last");
}

}  // namespace

#include "card_test_support.h"
#include "smartcard/module/pkcs11_module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quilmo::testing;
using namespace quilmo::test;

namespace {

const char* const missingLibraryBox =
    "\\[smartcard_tests\\]\nError: PKCS#11 dynamic link library not found!\n\n\nApplication will be closed!";

// Each test gets a private current directory, an empty system folder and an empty Program
// Files folder, so that only what the test puts there can load.
class ModuleLoader : public CardTest {
protected:
    void SetUp() override {
        systemFolder_ = scratch_.path() / "system";
        programFiles_ = scratch_.path() / "programs";
        fs::create_directories(systemFolder_);
        fs::create_directories(programFiles_);
        environment_.set("QUILMO_SYSTEM_DIR", systemFolder_.string());
        environment_.set("QUILMO_PROGRAM_FILES_DIR", programFiles_.string());
        environment_.unset("QUILMO_CARD_FAULT");
        CardOptions tokensOnly;
        tokensOnly.certificates = 0;
        card_ = makeCard(scratch_.cardFolder(), tokensOnly);
    }
    // Links the stand-in module under this path below the scratch directory.
    void placeStandIn(const fs::path& relative) {
        const fs::path target = scratch_.path() / relative;
        fs::create_directories(target.parent_path());
        fs::create_symlink(standInModulePath(), target);
    }
    void writeIni(const std::string& text) { std::ofstream(scratch_.path() / "libp11.ini") << text; }
    static CK_ULONG cardSlotCount() {
        CK_ULONG count = 0;
        EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        return count;
    }

    fs::path systemFolder_;
    fs::path programFiles_;
    Card card_;
};

TEST_F(ModuleLoader, NothingToLoadShowsTheBoxAndExitsWithMinusTwo) {
    EXPECT_EXIT(C_Initialize(nullptr), ::testing::ExitedWithCode(254), missingLibraryBox);
    EXPECT_EXIT(C_GetSlotList(CK_TRUE, nullptr, nullptr), ::testing::ExitedWithCode(254), missingLibraryBox);
    EXPECT_EXIT(C_GetFunctionList(nullptr), ::testing::ExitedWithCode(254), missingLibraryBox);
}

int recordingBox(HWND, const char* text, const char* caption, unsigned type) {
    std::fprintf(stderr, "program's box (%s, type 0x%x): %s\n", caption, type, text);
    return IDOK;
}

TEST_F(ModuleLoader, TheBoxIsThePrograms) {
    // The box goes to the backend the program installed, with the error icon and OK only.
    const auto previous = platform::setMessageBoxBackend(recordingBox);
    EXPECT_EXIT(C_Initialize(nullptr), ::testing::ExitedWithCode(254),
                "program's box \\(smartcard_tests, type 0x10\\): Error: PKCS#11 dynamic link library not found!");
    platform::setMessageBoxBackend(previous);
}

TEST_F(ModuleLoader, BuiltInCandidatesInTheirFolders) {
    for (const char* place : {"programs/Personal/bin/Personal.DLL", "system/SmartP11.DLL"}) {
        SCOPED_TRACE(place);
        placeStandIn(place);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        EXPECT_TRUE(isPKCS11Initialized());
        EXPECT_EQ(cardSlotCount(), 2U);
        EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
        fs::remove(scratch_.path() / place);
    }
}

TEST_F(ModuleLoader, AnIniFileThatNamesNothingLoadableEndsTheProgram) {
    placeStandIn("system/SmartP11.DLL");  // a built-in candidate that would load
    const std::string standIn = standInModulePath();
    for (const std::string& ini :
         {std::string(""), std::string("[SmartCardDynLoad]\n"),
          "[SmartCardDynLoad]\nLibrary1=\nLibrary2=" + standIn + "\n", "[SmartCardDynLoad]\nLibrary2=" + standIn + "\n",
          "[OtherSection]\nLibrary1=" + standIn + "\n",
          std::string("[SmartCardDynLoad]\nLibrary1=missing\\SmartP11.DLL\n")}) {
        SCOPED_TRACE(ini);
        writeIni(ini);
        EXPECT_EXIT(C_Initialize(nullptr), ::testing::ExitedWithCode(254), missingLibraryBox);
    }
}

TEST_F(ModuleLoader, IniLibrariesAreTriedInOrder) {
    // Library3 loads too, but has no PKCS#11 entry point: reaching it would fail the call.
    writeIni("[SmartCardDynLoad]\nLibrary1=%SYSTEM%\\missing.DLL\nLibrary2=" + standInModulePath() +
             "\nLibrary3=libm.so.6\n");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(cardSlotCount(), 2U);
}

// The path of this forwarding module's own file.
std::string forwardingModulePath() {
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&C_Initialize), &info), 0);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST_F(ModuleLoader, TheModuleItselfCountsAsNotLoaded) {
    // Named directly and through a link, as Library1; the next library is used.
    const std::string self = forwardingModulePath();
    ASSERT_NE(self.find("libquilmo_pkcs11.so"), std::string::npos) << self;
    fs::create_symlink(self, scratch_.path() / "SmartP11.DLL");
    for (const std::string& name : {self, std::string("SmartP11.DLL")}) {
        SCOPED_TRACE(name);
        writeIni("[SmartCardDynLoad]\nLibrary1=" + name + "\nLibrary2=" + standInModulePath() + "\n");
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(cardSlotCount(), 2U);
        EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    }
    // Named alone, nothing is loaded: the program ends as with a missing library.
    writeIni("[SmartCardDynLoad]\nLibrary1=" + self + "\n");
    EXPECT_EXIT(C_Initialize(nullptr), ::testing::ExitedWithCode(254), missingLibraryBox);
}

// The trace's lines about the library: each candidate that failed, then the file loaded.
std::vector<std::string> libraryLines() {
    std::vector<std::string> lines;
    for (const std::string& line : traceLines()) {
        if (line.rfind("PKCS#11 library ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::string notLoaded(const std::string& candidate, const std::string& reason) {
    return "PKCS#11 library not loaded: " + candidate + " (" + reason + ")";
}

std::string missingFile(const std::string& path) {
    return path + ": cannot open shared object file: No such file or directory";
}

// The file the running process has loaded for one of its functions.
std::string fileOf(const char* function) {
    Dl_info info{};
    EXPECT_NE(dladdr(dlsym(RTLD_DEFAULT, function), &info), 0) << function;
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST_F(ModuleLoader, TheTraceNamesEachFailedCandidateAndTheFileLoaded) {
    const std::string system = systemFolder_.string();
    const std::string programs = programFiles_.string();
    std::ofstream(scratch_.path() / "text.so") << std::string(100, 'x') << "\n";
    struct Case {
        std::string ini;  // none: the built-in candidates
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"[SmartCardDynLoad]\nLibrary1=%SYSTEM%\\missing.DLL\nLibrary2=" + forwardingModulePath() +
             "\nLibrary3=text.so\nLibrary4=.\\text.so\nLibrary5=" + standInModulePath() + "\n",
         {notLoaded(system + "\\missing.DLL", missingFile(system + "/missing.DLL")),
          notLoaded(forwardingModulePath(), "the forwarding module itself"),
          // A bare name goes through the loader's search, which does not look here.
          notLoaded("text.so", missingFile("text.so")), notLoaded(".\\text.so", "./text.so: invalid ELF header"),
          "PKCS#11 library loaded: " + standInModulePath()}},
        // The trace names the file that the loader's search found for a bare name.
        {"[SmartCardDynLoad]\nLibrary1=libm.so.6\n", {"PKCS#11 library loaded: " + fileOf("cos")}},
        {"",
         {notLoaded(programs + "\\Personal\\bin\\Personal.DLL", missingFile(programs + "/Personal/bin/Personal.DLL")),
          notLoaded("SmartP11.DLL", missingFile("SmartP11.DLL")),
          "PKCS#11 library loaded: " + system + "/SmartP11.DLL"}},
    };
    placeStandIn("system/SmartP11.DLL");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        fs::remove(scratch_.path() / "libp11.ini");
        if (!c.ini.empty()) writeIni(c.ini);
        fs::remove(scratch_.path() / "log" / "trace.log");
        C_Initialize(nullptr);
        EXPECT_EQ(libraryLines(), c.expected);
        C_Finalize(nullptr);
    }
    // When nothing loads, the candidates are in the trace before the program ends.
    writeIni("[SmartCardDynLoad]\nLibrary1=missing.DLL\n");
    fs::remove(scratch_.path() / "log" / "trace.log");
    EXPECT_EXIT(C_Initialize(nullptr), ::testing::ExitedWithCode(254), missingLibraryBox);
    EXPECT_EQ(libraryLines(), std::vector<std::string>{notLoaded("missing.DLL", missingFile("missing.DLL"))});
}

TEST_F(ModuleLoader, AnIniFileThatIsNoRegularFileCountsAsMissing) {
    // A FIFO would block the read for ever, /dev/zero never ends: the built-in candidates
    // are tried instead.
    placeStandIn("system/SmartP11.DLL");
    const fs::path ini = scratch_.path() / "libp11.ini";
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        fs::remove(ini);
        if (fifo) {
            ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", ini);
        }
        EXPECT_EXIT(
            {
                alarm(10);
                const bool loaded = C_Initialize(nullptr) == CKR_OK && cardSlotCount() == 2;
                std::exit(loaded ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(ModuleLoader, IniValuesAreCutTo259Characters) {
    // A relative path of exactly 259 characters, named in the ini file with more after it.
    const std::string name(255, 'P');
    placeStandIn(fs::path("sub") / name);
    writeIni("[SmartCardDynLoad]\nLibrary1=sub\\" + name + ".so\n");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(cardSlotCount(), 2U);
}

TEST_F(ModuleLoader, OnlyTheFirstExactPlaceholderIsReplaced) {
    struct Case {
        const char* library;
        const char* placed;  // below the scratch directory, the current directory
    };
    for (const Case& c : {Case{"%SYSTEM%\\%SYSTEM%\\SmartP11.DLL", "system/%SYSTEM%/SmartP11.DLL"},
                          Case{"%APPDIR%\\Personal\\%APPDIR%.DLL", "programs/Personal/%APPDIR%.DLL"},
                          Case{"%system%\\SmartP11.DLL", "%system%/SmartP11.DLL"}}) {
        SCOPED_TRACE(c.library);
        placeStandIn(c.placed);
        writeIni("[SmartCardDynLoad]\nLibrary1=" + std::string(c.library) + "\n");
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(ModuleLoader, ForwardersBeforeInitialisation) {
    fs::copy_file(card_.libp11Ini, scratch_.path() / "libp11.ini");
    CK_SLOT_INFO info{};
    EXPECT_EQ(C_GetSlotInfo(0, &info), CKR_GENERAL_ERROR);
    EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_GENERAL_ERROR);
    // C_GetSlotList loads the library and forwards: the library itself answers that it is
    // not initialised yet.
    CK_ULONG count = 0;
    EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_FALSE(isPKCS11Initialized());
    CK_FUNCTION_LIST_PTR table = nullptr;
    ASSERT_EQ(C_GetFunctionList(&table), CKR_OK);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->C_GetSlotList, &C_GetSlotList) << "the library's own table, not the module's";
    ASSERT_EQ(table->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2U);
    EXPECT_FALSE(isPKCS11Initialized()) << "only a C_Initialize through the module sets the flag";
}

TEST_F(ModuleLoader, EveryPlainForwarderNeedsALoadedLibrary) {
    fs::copy_file(card_.libp11Ini, scratch_.path() / "libp11.ini");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    // None of them loads the library: each answers 5 before looking at its arguments.
    const CK_RV results[] = {
        C_CloseAllSessions(0),
        C_CloseSession(0),
        C_CreateObject(0, nullptr, 0, nullptr),
        C_DecryptFinal(0, nullptr, nullptr),
        C_DecryptInit(0, nullptr, 0),
        C_DecryptUpdate(0, nullptr, 0, nullptr, nullptr),
        C_DestroyObject(0, 0),
        C_Digest(0, nullptr, 0, nullptr, nullptr),
        C_DigestFinal(0, nullptr, nullptr),
        C_DigestInit(0, nullptr),
        C_DigestUpdate(0, nullptr, 0),
        C_Encrypt(0, nullptr, 0, nullptr, nullptr),
        C_EncryptFinal(0, nullptr, nullptr),
        C_EncryptInit(0, nullptr, 0),
        C_EncryptUpdate(0, nullptr, 0, nullptr, nullptr),
        C_FindObjects(0, nullptr, 0, nullptr),
        C_FindObjectsFinal(0),
        C_FindObjectsInit(0, nullptr, 0),
        C_GenerateKey(0, nullptr, nullptr, 0, nullptr),
        C_GenerateRandom(0, nullptr, 0),
        C_GetAttributeValue(0, 0, nullptr, 0),
        C_GetInfo(nullptr),
        C_GetMechanismList(0, nullptr, nullptr),
        C_GetSessionInfo(0, nullptr),
        C_GetSlotInfo(0, nullptr),
        C_GetTokenInfo(0, nullptr),
        C_InitPIN(0, nullptr, 0),
        C_Login(0, 0, nullptr, 0),
        C_Logout(0),
        C_OpenSession(0, 0, nullptr, nullptr, nullptr),
        C_SeedRandom(0, nullptr, 0),
        C_SetAttributeValue(0, 0, nullptr, 0),
        C_SetPIN(0, nullptr, 0, nullptr, 0),
        C_Sign(0, nullptr, 0, nullptr, nullptr),
        C_SignInit(0, nullptr, 0),
        C_UnblockPIN(0, nullptr, 0, nullptr, 0),
        C_UnwrapKey(0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
        C_Verify(0, nullptr, 0, nullptr, 0),
        C_VerifyInit(0, nullptr, 0),
        C_VerifyRecover(0, nullptr, 0, nullptr, nullptr),
        C_VerifyRecoverInit(0, nullptr, 0),
        C_WaitForSlotEvent(0, nullptr, nullptr),
        C_WrapKey(0, nullptr, 0, 0, nullptr, nullptr),
    };
    ASSERT_EQ(std::size(results), 43U);
    for (std::size_t index = 0; index < std::size(results); ++index) {
        EXPECT_EQ(results[index], CKR_GENERAL_ERROR) << "forwarder " << index;
    }
    EXPECT_FALSE(isPKCS11Initialized());
}

TEST_F(ModuleLoader, InitialiseAndFinaliseSetAndClearTheFlag) {
    fs::copy_file(card_.libp11Ini, scratch_.path() / "libp11.ini");
    EXPECT_FALSE(isPKCS11Initialized());
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_TRUE(isPKCS11Initialized());

    // The library's C_Finalize fails: the module unloads it all the same.
    setenv("QUILMO_CARD_FAULT", "C_Finalize=0x6", 1);
    EXPECT_EQ(C_Finalize(nullptr), static_cast<CK_RV>(CKR_FUNCTION_FAILED));
    EXPECT_FALSE(isPKCS11Initialized());
    CK_SLOT_INFO info{};
    EXPECT_EQ(C_GetSlotInfo(0, &info), CKR_GENERAL_ERROR);
    EXPECT_EQ(C_Finalize(nullptr), CKR_GENERAL_ERROR);
}

TEST_F(ModuleLoader, ASecondInitialiseLoadsAgainAndKeepsTheFlag) {
    fs::copy_file(card_.libp11Ini, scratch_.path() / "libp11.ini");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    // Forwarded a second time: the library answers that it is initialised already.
    EXPECT_EQ(C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_TRUE(isPKCS11Initialized());
    // The ini file is read again on every call.
    writeIni("[SmartCardDynLoad]\nLibrary1=missing.DLL\n");
    EXPECT_EXIT(C_Initialize(nullptr), ::testing::ExitedWithCode(254), missingLibraryBox);
}

TEST_F(ModuleLoader, AFailedInitialiseLeavesTheFlagClear) {
    fs::copy_file(card_.libp11Ini, scratch_.path() / "libp11.ini");
    setenv("QUILMO_CARD_FAULT", "C_Initialize=0x30", 1);
    EXPECT_EQ(C_Initialize(nullptr), static_cast<CK_RV>(CKR_DEVICE_ERROR));
    EXPECT_FALSE(isPKCS11Initialized());
}

TEST_F(ModuleLoader, TheCallersInitialiseArgumentNeverReachesTheLibrary) {
    fs::copy_file(card_.libp11Ini, scratch_.path() / "libp11.ini");
    // The library refuses these arguments (a reserved field that is not null).
    CK_C_INITIALIZE_ARGS arguments{};
    arguments.pReserved = &arguments;
    ASSERT_EQ(C_Initialize(&arguments), CKR_OK);
    EXPECT_EQ(C_Finalize(&arguments), CKR_OK);
}

TEST_F(ModuleLoader, FaultsFromTheStandInsControlFile) {
    fs::copy_file(card_.libp11Ini, scratch_.path() / "libp11.ini");
    std::ofstream(card_.folder / "card.conf", std::ios::app) << "fault = C_GetSlotInfo=0xe0\n";
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slots[2] = {};
    CK_ULONG count = 2;
    ASSERT_EQ(C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    CK_SLOT_INFO info{};
    EXPECT_EQ(C_GetSlotInfo(slots[1], &info), CKR_TOKEN_NOT_PRESENT);
    CK_TOKEN_INFO token{};
    EXPECT_EQ(C_GetTokenInfo(slots[1], &token), CKR_OK) << "other calls are not touched";
}

TEST_F(ModuleLoader, MissingEntryPoints) {
    fs::copy_file(card_.libp11Ini, scratch_.path() / "libp11.ini");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(C_UnblockPIN(0, nullptr, 0, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);

    // A library without any PKCS#11 entry point: the flag keeps the earlier success.
    writeIni("[SmartCardDynLoad]\nLibrary1=libm.so.6\n");
    EXPECT_EQ(C_Initialize(nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_TRUE(isPKCS11Initialized());
    CK_SLOT_INFO info{};
    EXPECT_EQ(C_GetSlotInfo(0, &info), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_Finalize(nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_FALSE(isPKCS11Initialized());
    // Without C_Finalize the library stays loaded.
    EXPECT_EQ(C_GetSlotInfo(0, &info), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_Initialize(nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_FALSE(isPKCS11Initialized());
}

}  // namespace

/*
 * Checks the built PKCS#11 module from the outside: once by listing its dynamic symbols with nm,
 * and once by loading it as the module of a separate pkcs11-tool process. modulePath finds the
 * module file through a symbol this program resolved from it. run executes a shell command and
 * returns its exit code and combined output. sanitizerPrefix makes sanitizer builds of the module
 * loadable in that other program. The tool tests use the CardTest fixture's scratch_ directory and
 * environment_, and that environment reaches the child processes.
 */
#include "card_test_support.h"
#include "smartcard/module/pkcs11_module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace quilmo::testing;
using namespace quilmo::test;

namespace {

// The module file this test program loaded.
std::string modulePath() {
    // dladdr on the address of C_Initialize names the shared object that supplies it; an empty
    // result makes the caller's ASSERT_FALSE fail.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&C_Initialize), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    // Resolving links gives nm and pkcs11-tool the real file rather than a link name.
    return fs::canonical(info.dli_fname).string();
}

struct CommandResult {
    // Stays -1 when popen fails or the command ends by a signal, which no test expects.
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command) {
    CommandResult result;
    // Merging stderr into the pipe lets the tests find error messages such as the missing-library
    // text in output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t count = 0;
    // Reads in 4096-byte pieces until fread returns 0 at end of file or on a read error.
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, count);
    }
    const int status = pclose(pipe);
    // Only the low eight bits of an exit code survive, so a program that exits with -2 shows as
    // 254 here.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A module built with the sanitizers needs their run-times loaded first in a program that
// was built without them; their leak reports about that program are not ours to judge.
std::string sanitizerPrefix() {
#if defined(__SANITIZE_ADDRESS__)
    // Each mapped file's path starts at the first slash of its maps line; the set drops the
    // repeats left by a library mapped several times.
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> runtimes;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        const std::string name = fs::path(path).filename().string();
        // A prefix test, so versioned file names such as libasan.so.8 match as well.
        if (name.rfind("libasan.so", 0) == 0 || name.rfind("libubsan.so", 0) == 0) {
            runtimes.insert(path);
        }
    }
    std::string preload;
    for (const std::string& path : runtimes) {
        preload += (preload.empty() ? "" : ":") + path;
    }
    // The trailing space lets the command follow directly; detect_leaks=0 silences leak reports
    // about pkcs11-tool, and verify_asan_link_order=0 turns off ASan's check of where its runtime
    // sits in the load order.
    return "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#else
    return "";
#endif
}

TEST(ModuleExports, ExactlyTheExportTable) {
    const std::string path = modulePath();
    ASSERT_FALSE(path.empty());
    // --defined-only leaves out the symbols the module imports, so only what it provides is
    // compared.
    const CommandResult symbols = run("nm -D --defined-only '" + path + "'");
    ASSERT_EQ(symbols.status, 0) << symbols.output;
    std::set<std::string> exported;
    std::istringstream lines(symbols.output);
    std::string address, kind, name;
    // Each nm line holds an address, a kind letter and a name, read three tokens at a time.
    while (lines >> address >> kind >> name) {
        exported.insert(name);
    }
    // The first entry is the Itanium-mangled name of the C++ function isPKCS11Initialized(); all
    // the others have C linkage.
    const std::set<std::string> expected = {"_Z19isPKCS11Initializedv",
                                            "C_CloseAllSessions",
                                            "C_CloseSession",
                                            "C_CreateObject",
                                            "C_DecryptFinal",
                                            "C_DecryptInit",
                                            "C_DecryptUpdate",
                                            "C_DestroyObject",
                                            "C_Digest",
                                            "C_DigestFinal",
                                            "C_DigestInit",
                                            "C_DigestUpdate",
                                            "C_Encrypt",
                                            "C_EncryptFinal",
                                            "C_EncryptInit",
                                            "C_EncryptUpdate",
                                            "C_Finalize",
                                            "C_FindObjects",
                                            "C_FindObjectsFinal",
                                            "C_FindObjectsInit",
                                            "C_GenerateKey",
                                            "C_GenerateRandom",
                                            "C_GetAttributeValue",
                                            "C_GetFunctionList",
                                            "C_GetInfo",
                                            "C_GetMechanismList",
                                            "C_GetSessionInfo",
                                            "C_GetSlotInfo",
                                            "C_GetSlotList",
                                            "C_GetTokenInfo",
                                            "C_InitPIN",
                                            "C_Initialize",
                                            "C_Login",
                                            "C_Logout",
                                            "C_OpenSession",
                                            "C_SeedRandom",
                                            "C_SetAttributeValue",
                                            "C_SetPIN",
                                            "C_Sign",
                                            "C_SignInit",
                                            "C_UnblockPIN",
                                            "C_UnwrapKey",
                                            "C_Verify",
                                            "C_VerifyInit",
                                            "C_VerifyRecover",
                                            "C_VerifyRecoverInit",
                                            "C_WaitForSlotEvent",
                                            "C_WrapKey"};
    EXPECT_EQ(exported, expected) << "nothing else may be exported";
    // Checks the list itself: a duplicated entry would collapse in the set and drop the count
    // below 48.
    EXPECT_EQ(expected.size(), 48U);
}

// Another program loads the module as its PKCS#11 module and reaches the card through it.
class ModuleInAnotherProgram : public CardTest {};

TEST_F(ModuleInAnotherProgram, Pkcs11ToolListsTheCardsCertificates) {
    const Card card = makeCardHere(scratch_);
    // The quoted module path keeps the command intact when the path holds spaces.
    const std::string tool = sanitizerPrefix() + "pkcs11-tool --module '" + modulePath() + "' ";
    const CommandResult slots = run(tool + "--list-slots");
    ASSERT_EQ(slots.status, 0) << slots.output;
    EXPECT_NE(slots.output.find("token label        : Quilmo Card PIN2"), std::string::npos) << slots.output;
    EXPECT_NE(slots.output.find("serial num         : " + card.cardNumber), std::string::npos) << slots.output;

    // Slot indexes 0 and 1 each hold one certificate of the same holder under a different label.
    for (int slot = 0; slot < 2; ++slot) {
        const CommandResult objects =
            run(tool + "--slot-index " + std::to_string(slot) + " --list-objects --type cert");
        ASSERT_EQ(objects.status, 0) << objects.output;
        EXPECT_NE(objects.output.find(slot == 0 ? "label:      Digital Signature" : "label:      Non Repudiation"),
                  std::string::npos)
            << objects.output;
        EXPECT_NE(objects.output.find("GN=Ana, SN=Novak"), std::string::npos) << objects.output;
    }
}

TEST_F(ModuleInAnotherProgram, BareCandidateFoundByTheLibrarySearch) {
    CardOptions tokensOnly;
    // With no certificates the card still has its tokens, which is enough for --list-slots.
    tokensOnly.certificates = 0;
    makeCard(scratch_.cardFolder(), tokensOnly);
    fs::create_directories(scratch_.path() / "libraries");
    fs::create_symlink(standInModulePath(), scratch_.path() / "libraries" / "SmartP11.DLL");
    // Both built-in folders point at a path that is never created, so only the bare name remains
    // to be found by the loader's search.
    environment_.set("QUILMO_SYSTEM_DIR", (scratch_.path() / "empty").string());
    environment_.set("QUILMO_PROGRAM_FILES_DIR", (scratch_.path() / "empty").string());
    const std::string tool = sanitizerPrefix() + "pkcs11-tool --module '" + modulePath() + "' --list-slots";

    const CommandResult notFound = run(tool);
    // The first run has no search path that holds the candidate, so the module reports the missing
    // library and exits with 254.
    EXPECT_EQ(notFound.status, 254) << notFound.output;
    EXPECT_NE(notFound.output.find("[pkcs11-tool]\nError: PKCS#11 dynamic link library not found!"), std::string::npos)
        << notFound.output;

    // LD_LIBRARY_PATH comes first so it applies to pkcs11-tool, and the bare SmartP11.DLL link in
    // the libraries folder is then found.
    const CommandResult found = run("LD_LIBRARY_PATH='" + (scratch_.path() / "libraries").string() + "' " + tool);
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_NE(found.output.find("token label        : Quilmo Card PIN1"), std::string::npos) << found.output;
}

}  // namespace

// The program's start-up with a card's own PKCS#11 module named by libp11.ini, as a user with a
// real card has it: OpenSC's module, p11-kit's proxy (alone and behind OpenSC's pkcs11-spy),
// SoftHSM2, a module that calls its own entry points by name. Each start runs in a child process (this
// program, filtered to the child's test), whose script answers every window and notes what it
// saw; the parent checks how the child ended, the windows and the trace.
#include "app/morwick_app.h"

#include "card_fixture.h"
#include "test_support.h"

#include <platform/dialog_driver.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using quilmo::apptest::PrivateEnvironment;
using quilmo::apptest::readFile;
using quilmo::test::ScopedEnvironment;

constexpr const char* kChildVariable = "QUILMO_MODULE_CHILD";
constexpr const char* kOpenSc = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
constexpr const char* kSpy = "/usr/lib/x86_64-linux-gnu/pkcs11-spy.so";
constexpr const char* kProxy = "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so";
constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    return line;
}

// The program's start as its main() runs it, with every window answered: a message box with
// OK, any other window (the main dialog) with Cancel. Ends with the application's exit code;
// a path that ends the process inside a window leaves with its own code.
TEST(CardModuleChild, Run) {
    const char* notesFile = std::getenv(kChildVariable);
    if (notesFile == nullptr) GTEST_SKIP() << "runs only as the child of a card module row";
    std::ofstream notes(notesFile);
    CMorwickApp app;
    int exitCode = -100;
    DialogDriver driver;
    driver.run(
        [&] {
            on_exit(
                [](int status, void*) {
                    std::fflush(nullptr);
                    _exit(status);
                },
                nullptr);
            if (!app.InitInstance()) exitCode = app.ExitInstance();
        },
        [&](DialogDriver& d) {
            // The first window waits for the card module's start.
            for (auto wait = std::chrono::milliseconds(60000);; wait = std::chrono::milliseconds(3000)) {
                ModalWindow w = d.waitForModal(wait);
                if (!w.valid()) return;
                if (w.isMessageBox()) {
                    notes << "box|" << w.caption() << "|" << oneLine(w.messageText()) << "|" << w.messageIcon()
                          << std::endl;
                    w.click(IDOK);
                } else {
                    notes << "window|" << w.caption() << std::endl;
                    w.click(IDCANCEL);
                }
            }
        });
    std::fflush(nullptr);
    _exit(exitCode);
}

struct ModuleRun {
    bool signalled = false;
    int exitCode = -1;  // or the signal's number
    std::vector<std::string> windows;
    std::string trace;
    std::string output;
};

std::string describe(const ModuleRun& run) {
    std::ostringstream out;
    out << (run.signalled ? "signal " : "exit code ") << run.exitCode << "\n";
    for (const std::string& window : run.windows) out << window << "\n";
    out << "trace:\n" << run.trace << "output:\n" << run.output;
    return out.str();
}

class CardModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("LC_ALL", "C");
        fs::create_directories(private_.root / "empty");
        env_.set("QUILMO_SYSTEM_DIR", (private_.root / "empty").string());
        env_.set("QUILMO_PROGRAM_FILES_DIR", (private_.root / "empty").string());
        // No smart-card service: OpenSC finds no reader, whatever runs on this machine.
        env_.set("PCSCLITE_CSOCK_NAME", (private_.root / "no-pcscd.comm").string());
        // SoftHSM2 with no token but its empty one.
        fs::create_directories(private_.root / "no-tokens");
        std::ofstream(private_.root / "empty-softhsm2.conf")
            << "directories.tokendir = " << (private_.root / "no-tokens").string()
            << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        env_.set("SOFTHSM2_CONF", (private_.root / "empty-softhsm2.conf").string());
    }

    // The program started in a child with libp11.ini naming the library.
    ModuleRun start(const std::string& library, const std::string& row) {
        std::ofstream(private_.workFolder() / "libp11.ini") << "[SmartCardDynLoad]\nLibrary1=" << library << "\n";
        std::error_code ignored;
        fs::remove(private_.workFolder() / "log" / "trace.log", ignored);
        const fs::path notes = private_.root / ("notes-" + row);
        const fs::path output = private_.root / ("output-" + row);
        ScopedEnvironment childEnv;
        childEnv.set(kChildVariable, notes.string());
        ModuleRun run;
        const pid_t pid = quilmo::apptest::startThisProgramFor("CardModuleChild.Run", output);
        if (pid < 0) {
            ADD_FAILURE() << "child not started";
            return run;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.signalled = WIFSIGNALED(status);
        run.exitCode = run.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        std::istringstream in(readFile(notes));
        for (std::string line; std::getline(in, line);) run.windows.push_back(line);
        run.trace = private_.traceLog();
        run.output = readFile(output);
        return run;
    }

    PrivateEnvironment private_;
    ScopedEnvironment env_;
};

// What the program does when the card shows no token: the stand-in over an empty SoftHSM2.
TEST_F(CardModuleTest, ModulesThatShowNoTokenEndLikeTheStandInWithoutAToken) {
    const ModuleRun standIn = start(quilmo::testing::standInModulePath(), "standin");
    EXPECT_FALSE(standIn.signalled) << describe(standIn);
    EXPECT_EQ(standIn.exitCode, 0) << describe(standIn);
    ASSERT_EQ(standIn.windows.size(), 1u) << describe(standIn);
    EXPECT_EQ(standIn.windows[0].rfind("box|Sertifikat nije pronađen.|Greška prilikom očitavanja sertifikata.", 0), 0u)
        << standIn.windows[0];

    const fs::path moduleNotes = private_.root / "finalizing-module-notes";
    env_.set("QUILMO_FINALIZING_MODULE_NOTES", moduleNotes.string());
    const struct {
        const char* name;
        std::string library;
    } rows[] = {
        {"opensc_without_a_reader", kOpenSc},
        {"calls_its_own_entry_points_by_name", QUILMO_FINALIZING_MODULE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(fs::exists(row.library)) << row.library << " (scripts/install-deps)";
        const ModuleRun run = start(row.library, row.name);
        EXPECT_FALSE(run.signalled) << describe(run);
        EXPECT_EQ(run.exitCode, standIn.exitCode) << describe(run);
        EXPECT_EQ(run.windows, standIn.windows) << describe(run);
        EXPECT_NE(run.trace.find("0 certificate(s) found"), std::string::npos) << describe(run);
    }
    // The module's C_Initialize reached its own C_Finalize, and returned.
    EXPECT_EQ(readFile(moduleNotes),
              "C_Initialize begins\nC_Finalize inside C_Initialize\nC_Initialize ends\nC_GetSlotList\nC_GetSlotList\n");
}

// The modules the machine registers with p11-kit, through its proxy (which exports
// C_GetFunctionList alone), named directly and behind pkcs11-spy. What they show depends on the
// machine; the start must get past C_Initialize and the slot list, and end without a signal.
TEST_F(CardModuleTest, TheMachinesRegisteredModulesThroughTheProxyStartWithoutASignal) {
    EXPECT_TRUE(fs::exists(kSpy));
    EXPECT_TRUE(fs::exists(kProxy));
    env_.set("PKCS11SPY", kProxy);
    env_.set("PKCS11SPY_OUTPUT", (private_.root / "spy.log").string());
    for (const char* library : {kProxy, kSpy}) {
        SCOPED_TRACE(library);
        const ModuleRun run = start(library, library == kProxy ? "proxy" : "proxy_behind_spy");
        EXPECT_FALSE(run.signalled) << describe(run);
        EXPECT_NE(run.trace.find("Initializing PKCS#11 library with C_Initialize...\n"), std::string::npos)
            << describe(run);
        EXPECT_EQ(run.trace.find("C_Initialize error"), std::string::npos) << describe(run);
        // The calls after it reach the instance it initialised.
        EXPECT_NE(run.trace.find(" slot(s) available\n"), std::string::npos) << describe(run);
        EXPECT_EQ(run.trace.find("C_GetSlotList error"), std::string::npos) << describe(run);
    }
    const std::string spy = readFile(private_.root / "spy.log");
    const std::size_t initialize = spy.find(": C_Initialize\n");
    ASSERT_NE(initialize, std::string::npos) << spy;
    EXPECT_NE(spy.find("Returned:  0 CKR_OK", initialize), std::string::npos) << spy;
}

// A module that does not offer a card's layout, named directly: the program's own report, and no
// signal. SoftHSM2 adds an empty, uninitialised token after the card's.
TEST_F(CardModuleTest, ModulesWithoutTheCardsLayoutEndWithTheirReport) {
    quilmo::testing::makeCard(private_.root / "card");
    const struct {
        const char* name;
        const char* library;
        const char* report;
    } rows[] = {
        {"softhsm2", kSoftHsm, "openSession: C_OpenSession error: 0x00e1 (225)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ModuleRun run = start(row.library, row.name);
        EXPECT_FALSE(run.signalled) << describe(run);
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        EXPECT_EQ(run.windows,
                  std::vector<std::string>{"box|Error|Unexpected system error:\\n" + std::string(row.report) +
                                           "\\n\\nPlease contact your software manufacturer|16"})
            << describe(run);
    }
}

// The program's own module is a file beside the program; without it, or with another library
// in its place, the start ends with a box that names the file, and exit code -2.
TEST_F(CardModuleTest, WithoutTheProgramsOwnModuleTheStartEndsWithMinusTwo) {
    fs::create_directories(private_.root / "other");
    fs::create_symlink(quilmo::testing::standInModulePath(), private_.root / "other" / "libquilmo_pkcs11.so");
    const struct {
        const char* name;
        fs::path folder;
        const char* problem;
    } rows[] = {
        {"missing", private_.root / "empty", "not found"},
        {"another_library", private_.root / "other", "has no entry point _Z19isPKCS11Initializedv"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        env_.set("QUILMO_LIBRARY_DIR", row.folder.string());
        const ModuleRun run = start(quilmo::testing::standInModulePath(), row.name);
        EXPECT_FALSE(run.signalled) << describe(run);
        EXPECT_EQ(run.exitCode, 254) << describe(run);
        const std::string text = "Error: PKCS#11 module " + (row.folder / "libquilmo_pkcs11.so").string() + " " +
                                 row.problem +
                                 "!\\n\\nInstall it beside the program, or name its folder in QUILMO_LIBRARY_DIR."
                                 "\\n\\nApplication will be closed!";
        // The caption is the application's title, the program file's name.
        const std::string title = fs::read_symlink("/proc/self/exe").filename().string();
        EXPECT_EQ(run.windows, std::vector<std::string>{"box|" + title + "|" + text + "|16"}) << describe(run);
        // Nothing was read from a card.
        EXPECT_EQ(run.trace.find("C_GetSlotList"), std::string::npos) << describe(run);
    }
}

}  // namespace

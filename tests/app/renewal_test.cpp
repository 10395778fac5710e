// The renewal's service call and outcome end to end: the main dialog on a SoftHSM2 card, the
// loopback certificate service answering as each row asks, the program's credentials from the
// machine settings. Each row runs the dialog in a child process (the failures end the process),
// whose script answers every window as a user would and notes what it saw; the parent checks
// the exit code, the windows, the card, the temporary folder and what the service received.
#include "app/credentials.h"
#include "app/morwick_app.h"
#include "app/morwick_dlg.h"
#include "app/renewal_end_dlg.h"
#include "app/tls_trust.h"

#include "card_fixture.h"
#include "der_cases.h"
#include "common/diagnostics.h"
#include "common/scrambler.h"
#include "loopback/loopback_service.h"
#include "res/resource.h"
#include "test_support.h"
#include "never_painted.h"
#include "openssl_ptr.h"
#include "raw_listener.h"

#include <platform/dialog_driver.h>
#include <platform/pin_prompt.h>
#include <platform/signal_stack.h>
#include <platform/window_watch.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using quilmo::apptest::PrivateEnvironment;
using quilmo::apptest::readFile;
using quilmo::test::ScopedEnvironment;

constexpr const char* kChildVariable = "QUILMO_RENEWAL_CHILD";
constexpr const char* kMainCaption = "TARVEL BG CA - quilmo sertifikata";

std::string base64Of(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Text of a .reg file string value.
std::string regQuoted(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return "\"" + out + "\"";
}

int temporaryCredentialFiles(const fs::path& folder) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("TMP", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") ++count;
    }
    return count;
}

bool passwordWiped() {
    if (keyPassword[0] != 0 || keyPassword[255] != 0) return false;
    for (int i = 1; i < 255; ++i) {
        if (keyPassword[i] != 'X') return false;
    }
    return keyFileTempPath == nullptr && caFileTempPath == nullptr;
}

// ---------------------------------------------------------------------------------------------
// The child: the main dialog, Start, and every window answered; what it saw goes to a file.

// A line for the parent, from the dialog's own code.
void noteFromTheDialog(const std::string& line) {
    std::ofstream(std::getenv(kChildVariable), std::ios::app) << line << "\n";
}

// Skips the request stage: the call goes out with no request made. Without a lowered transfer
// time the call's own bounds are noted.
class CallOnlyDlg : public CMorwickDlg {
protected:
    void OnOK() override {
        UpdateData(TRUE);
        RenewalRun run;
        run.settings = std::make_unique<CConfiguration>(quilmo::apptest::kKey);
        struct soap soap;
        RenewalMessages messages;
        if (!callService(run, soap, messages)) return;
        if (std::getenv("QUILMO_RENEWAL_TRANSFER_SECONDS") == nullptr) {
            noteFromTheDialog("field|transferTimeout=" + std::to_string(soap.transfer_timeout));
            noteFromTheDialog("field|recvMaxlength=" + std::to_string(soap.recv_maxlength));
        }
        finishRenewal(run, soap, messages);
    }
};

using quilmo::apptest::allocateTheImpossible;
using quilmo::apptest::callWithoutExceptions;
using quilmo::apptest::throwBadAlloc;

// How the child ends while the credential files exist (QUILMO_RENEWAL_END).
std::string endOfTheChild() {
    const char* end = std::getenv("QUILMO_RENEWAL_END");
    return end != nullptr ? end : "";
}

// The call of a digital-signature request for a list position that does not exist: an
// exception leaves the call once the credential files are made.
class ThrowingCallDlg : public CMorwickDlg {
protected:
    void OnOK() override {
        UpdateData(TRUE);
        RenewalRun run;
        run.settings = std::make_unique<CConfiguration>(quilmo::apptest::kKey);
        run.dsRequestMade = true;
        run.dsRequest = {'\0'};
        struct soap soap;
        RenewalMessages messages;
        try {
            callService(run, soap, messages);
            noteFromTheDialog("field|exception=none");
        } catch (const std::out_of_range&) {
            noteFromTheDialog("field|exception=out_of_range");
            noteFromTheDialog(
                "field|afterTheException=tmp=" + std::to_string(temporaryCredentialFiles(fs::path(getenv("TMPDIR")))) +
                "|wiped=" + std::to_string(passwordWiped() ? 1 : 0));
        }
    }
};

// Recursion that no optimiser may turn into a loop, each frame a page: the stack overflows.
__attribute__((noinline)) int overflowTheStack(volatile char* caller) {
    volatile char frame[4096];
    frame[0] = caller != nullptr ? caller[0] : 1;
    // Never true; keeps the recursion conditional, as the compiler wants it.
    if (frame[0] == 0x7f) return frame[1];
    return overflowTheStack(frame) + frame[2];
}

// A page that can be neither read nor written; writing it is a crash by SIGSEGV.
volatile int* inaccessiblePage() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<volatile int*>(page);
}

volatile int* faultAddress = nullptr;

// What the call holds while it runs (the credential files, their guard, the trust store read
// ahead), then the end that QUILMO_RENEWAL_END names, on the application's thread.
class EndingDlg : public CMorwickDlg {
protected:
    void OnOK() override {
        UpdateData(TRUE);
        const RenewalRun run;
        const CredentialFilesGuard guard;
        keyFileTempPath = extractClientKeyFile();
        caFileTempPath = extractCaFile();
        noteFromTheDialog("field|filesMade=" + std::to_string(temporaryCredentialFiles(fs::path(getenv("TMPDIR")))));
        const std::string end = endOfTheChild();
        if (end == "fatal") checkFatal(0, "Ended with the credential files made");
        if (end == "out_of_memory") allocateTheImpossible();
        if (end == "out_of_memory_under_a_lock") runUnderTrustStoreLock(allocateTheImpossible);
        // As Qt's own, which never asks the new-handler, out of code that may not throw.
        if (end == "bad_alloc_thrown") callWithoutExceptions(throwBadAlloc);
        // A stack overflow on the calling thread, or on a thread with the alternate signal stack
        // that the program's own threads have; a crash by SIGSEGV; quick_exit.
        if (end == "crash_stack_overflow") overflowTheStack(nullptr);
        if (end == "crash_stack_overflow_on_a_thread") {
            std::thread([] {
                const platform::AlternateSignalStack signalStack;
                overflowTheStack(nullptr);
            }).join();
        }
        if (end == "crash_fault") *faultAddress = 1;
        if (end == "crash_quick_exit") std::quick_exit(3);
        noteFromTheDialog("field|ended=no");
    }
};

// An earlier handler of SIGSEGV, installed before the call with the flags and mask that
// QUILMO_RENEWAL_EARLIER names. Each run of it adds a line to the notes: which form was called,
// whether the signal, SIGUSR2 and SIGTERM were blocked in it, and whether its disposition was
// already reset to the default; then it returns.
int earlierNotes = -1;

void noteEarlierRun(const char* form, bool addressRight) {
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    char line[128];
    const int length =
        std::snprintf(line, sizeof line, "earlier|form=%s|address=%d|self=%d|usr2=%d|term=%d|reset=%d\n", form,
                      addressRight ? 1 : 0, sigismember(&blocked, SIGSEGV), sigismember(&blocked, SIGUSR2),
                      sigismember(&blocked, SIGTERM), now.sa_handler == SIG_DFL ? 1 : 0);
    if (write(earlierNotes, line, static_cast<std::size_t>(length)) < 0) _exit(20);
}

extern "C" void earlierPlainHandler(int) { noteEarlierRun("plain", true); }

extern "C" void earlierInfoHandler(int, siginfo_t* info, void*) {
    noteEarlierRun("siginfo", info != nullptr && info->si_addr == faultAddress);
}

void installEarlierHandler(const std::string& kind) {
    faultAddress = inaccessiblePage();
    earlierNotes = open(std::getenv(kChildVariable), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct sigaction earlier {};
    sigemptyset(&earlier.sa_mask);
    earlier.sa_handler = earlierPlainHandler;
    if (kind == "resethand") earlier.sa_flags = SA_RESETHAND;
    if (kind == "nodefer") earlier.sa_flags = SA_NODEFER;
    if (kind == "mask") sigaddset(&earlier.sa_mask, SIGUSR2);
    if (kind == "siginfo") {
        earlier.sa_flags = SA_SIGINFO;
        earlier.sa_sigaction = earlierInfoHandler;
    }
    sigaction(SIGSEGV, &earlier, nullptr);
}

// The temporary folder becomes a small file system of this process's own, which QUILMO_RENEWAL_TMP
// makes read-only or full. False, with the reason noted, when that cannot be done.
bool mountTemporaryFolder(const std::string& kind) {
    const std::string failure = quilmo::apptest::mountSmallFileSystem(std::getenv("TMPDIR"), kind);
    if (!failure.empty()) noteFromTheDialog("field|mount=" + failure);
    return failure.empty();
}

// In the child's script: waits until the call has begun (its trace line written and both
// files there).
bool waitForTheCall() {
    for (int i = 0; i < 300; ++i) {
        const std::vector<std::string> entries = quilmo::test::traceEntries(quilmo::test::traceText());
        const bool calling = std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
            return e.rfind("Calling certificate renewal", 0) == 0;
        });
        if (calling && temporaryCredentialFiles(fs::path(getenv("TMPDIR"))) == 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Notes are one a line: line breaks inside a text are written as "\r" and "\n".
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

struct ChildNotes {
    std::ofstream out;
    void window(const ModalWindow& w, const std::string& text) {
        out << "window|" << escaped(w.caption()) << "|" << escaped(text)
            << "|tmp=" << temporaryCredentialFiles(fs::path(getenv("TMPDIR"))) << "|wiped=" << (passwordWiped() ? 1 : 0)
            << "\n";
        out.flush();
    }
    void note(const std::string& line) {
        out << escaped(line) << "\n";
        out.flush();
    }
};

// The expiry text the renewal gave the success dialog that is up: its object found from the
// control that has the focus, on the UI thread.
std::string successDialogExpiryText() {
    std::string text = "<no success dialog>";
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            for (CWnd* window = CWnd::GetFocus(); window != nullptr; window = window->GetParent()) {
                if (auto* end = dynamic_cast<CRenewalEndDlg*>(CWnd::FromHandlePermanent(window->GetSafeHwnd()))) {
                    text = end->expiryText.GetString();
                    return;
                }
            }
        },
        Qt::BlockingQueuedConnection);
    return text;
}

// How often the stand-in middleware has been started, waiting a while for a second start.
std::size_t middlewareStartsSoFar() {
    const char* file = getenv("QUILMO_RENEWAL_MIDDLEWARE_STARTS");
    std::size_t starts = 0;
    for (int i = 0; i < 100 && file != nullptr; ++i) {
        std::istringstream in(readFile(file));
        starts = 0;
        for (std::string line; std::getline(in, line);) ++starts;
        if (starts >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return starts;
}

template <typename Dialog>
void runChild(const fs::path& notesFile, bool expectNoWindow, std::chrono::seconds wait) {
    loadCredentials();
    ChildNotes notes{std::ofstream(notesFile, std::ios::app)};
    DialogDriver driver;
    driver.run(
        [&] {
            // The paths that end the process do so inside a modal loop; the test's own
            // application object must not be torn down under it, so the exit code is taken as is.
            on_exit(
                [](int status, void*) {
                    std::fflush(nullptr);
                    _exit(status);
                },
                nullptr);
            // A window never painted, which the watch must end the process for.
            if (const char* caption = getenv("QUILMO_RENEWAL_UNPAINTED"))
                qApp->installEventFilter(new quilmo::apptest::WindowsNeverPainted(caption));
            Dialog dialog;
            dialog.DoModal();
            notes.note("list=" + std::to_string(certificateList.size()));
            if (certificateList.size() > 2) {
                const PCCERT_CONTEXT last = certificateList.back();
                notes.note("last=" + base64Of(std::string(reinterpret_cast<const char*>(last->pbCertEncoded),
                                                          last->cbCertEncoded)));
            }
        },
        [&](DialogDriver& d) {
            ModalWindow main = d.waitForModal(std::chrono::seconds(30));
            if (!main.valid()) return notes.note("no main dialog");
            if (const char* email = getenv("QUILMO_RENEWAL_EMAIL")) main.type(IDC_EMAIL, email);
            // The PINs to give, in order; "-" cancels the prompt. "+" starts the renewal again.
            std::vector<std::string> answers;
            {
                std::istringstream in(getenv("QUILMO_RENEWAL_PINS") ? getenv("QUILMO_RENEWAL_PINS") : "");
                for (std::string answer; std::getline(in, answer, ',');) answers.push_back(answer);
            }
            std::size_t next = 0;
            main.click(IDOK);
            if (endOfTheChild() == "out_of_memory_on_a_worker") {
                if (!waitForTheCall()) return notes.note("the call did not begin");
                std::thread(allocateTheImpossible).join();
            }
            if (endOfTheChild() == "bad_alloc_thrown_on_a_worker") {
                if (!waitForTheCall()) return notes.note("the call did not begin");
                std::thread(throwBadAlloc).join();
            }
            bool renewed = false;
            bool cancelled = false;
            int windowsSeen = 0;
            for (;;) {
                ModalWindow w = d.waitForModal(expectNoWindow || cancelled ? std::chrono::seconds(3) : wait);
                if (!w.valid()) {
                    if (next < answers.size() && answers[next] == "+") {
                        ++next;
                        cancelled = false;
                        notes.note("restart");
                        main.click(IDOK);
                        continue;
                    }
                    break;
                }
                const std::string caption = w.caption();
                if (const char* unpainted = getenv("QUILMO_RENEWAL_UNPAINTED");
                    unpainted != nullptr && caption == unpainted) {
                    notes.note("unpainted=" + caption);
                    std::this_thread::sleep_for(std::chrono::seconds(60));
                    return notes.note("the process went on");
                }
                if (caption == "Obaveštenje") {
                    w.click(IDOK);
                    continue;
                }
                if (!w.isMessageBox() && w.hasControl(platform::kPinPromptEditId) && !w.hasControl(IDC_END_TEXT) &&
                    !w.hasControl(IDC_ERROR_DETAILS)) {
                    const std::string answer = next < answers.size() ? answers[next++] : "-";
                    notes.note("pin=" + std::to_string(next));
                    if (answer == "-") {
                        cancelled = true;
                        w.click(IDCANCEL);
                    } else {
                        w.type(platform::kPinPromptEditId, answer);
                        w.click(IDOK);
                    }
                    continue;
                }
                std::string text = w.isMessageBox() ? w.messageText() : "";
                if (w.hasControl(IDC_ERROR_DETAILS)) text = w.text(IDC_ERROR_DETAILS);
                if (w.hasControl(IDC_END_TEXT)) text = w.text(IDC_END_TEXT);
                notes.window(w, text);
                if (w.isMessageBox()) {
                    std::string buttons;
                    for (const int id : w.buttons()) buttons += std::to_string(id) + ",";
                    notes.note("style|icon=" + std::to_string(w.messageIcon()) + "|buttons=" + buttons);
                }
                if (w.hasControl(IDC_END_TEXT)) {
                    // Given before it was shown, and the middleware already restarted by then.
                    notes.note("field|expiryText=" + successDialogExpiryText());
                    notes.note("field|middlewareStartsAtSuccess=" + std::to_string(middlewareStartsSoFar()));
                }
                w.screenshot("renewal_" + std::string(getenv("QUILMO_RENEWAL_ROW")) + "_" +
                             std::to_string(static_cast<int>(renewed)));
                if (w.hasControl(IDC_END_TEXT)) renewed = true;
                if (w.isMessageBox() || w.hasControl(IDOK)) {
                    w.click(IDOK);
                } else {
                    w.pressEscape();
                }
                // The renewal ends with the success dialog; nothing follows it.
                if (renewed) break;
                ++windowsSeen;
                if (const char* last = getenv("QUILMO_RENEWAL_WINDOWS");
                    last != nullptr && windowsSeen == std::atoi(last))
                    break;
                // Back in the dialog after the window: a "+" starts again at once.
                if (next < answers.size() && answers[next] == "+") {
                    ++next;
                    notes.note("restart");
                    main.click(IDOK);
                }
            }
            if (!main.valid()) return;
            notes.note("state|tmp=" + std::to_string(temporaryCredentialFiles(fs::path(getenv("TMPDIR")))) +
                       "|wiped=" + std::to_string(passwordWiped() ? 1 : 0));
            notes.note("field|start=" + std::to_string(main.enabled(IDOK)));
            notes.note("field|emailReadOnly=" + std::to_string(main.readOnly(IDC_EMAIL)));
            for (const int id : {IDC_RENEWED_GROUP, IDC_RENEWED_USER_LABEL, IDC_RENEWED_ISSUER_LABEL,
                                 IDC_RENEWED_SERIAL_LABEL, IDC_RENEWED_VALID_TO_LABEL, IDC_RENEWED_USER,
                                 IDC_RENEWED_ISSUER, IDC_RENEWED_SERIAL, IDC_RENEWED_VALID_TO, IDC_PREVIEW_RENEWED}) {
                notes.note("enabled|" + std::to_string(id) + "=" + std::to_string(main.enabled(id)));
            }
            notes.note("field|validToOld=" + main.text(IDC_VALID_TO));
            notes.note("field|user=" + main.text(IDC_RENEWED_USER));
            notes.note("field|serial=" + main.text(IDC_RENEWED_SERIAL));
            notes.note("field|issuer=" + main.text(IDC_RENEWED_ISSUER));
            notes.note("field|validTo=" + main.text(IDC_RENEWED_VALID_TO));
            if (renewed) main.screenshot("renewal_main_renewed");
            main.click(IDCANCEL);
        });
}

TEST(RenewalChild, Run) {
    const char* notes = std::getenv(kChildVariable);
    if (notes == nullptr) GTEST_SKIP() << "runs only as the child of a renewal row";
    // As the program starts: no core dump, and the end on a failed allocation.
    protectProcess();
    if (const char* milliseconds = std::getenv("QUILMO_RENEWAL_WINDOW_MS"))
        platform::setWindowTime(std::chrono::milliseconds(std::atoi(milliseconds)));
    const bool noWindow = std::getenv("QUILMO_RENEWAL_NO_WINDOW") != nullptr;
    const auto wait = std::chrono::seconds(std::atoi(std::getenv("QUILMO_RENEWAL_WAIT")));
    if (const char* seconds = std::getenv("QUILMO_RENEWAL_TRANSFER_SECONDS"))
        serviceTransferSeconds = std::atoi(seconds);
    const std::string end = endOfTheChild();
    if (const char* kind = std::getenv("QUILMO_RENEWAL_EARLIER")) installEarlierHandler(kind);
    if (const char* kind = std::getenv("QUILMO_RENEWAL_TMP"); kind != nullptr && !mountTemporaryFolder(kind)) return;
    if (end.rfind("crash_", 0) == 0) {
        runChild<EndingDlg>(notes, noWindow, wait);
    } else if (end == "exception") {
        runChild<ThrowingCallDlg>(notes, noWindow, wait);
    } else if (end == "fatal" || end == "out_of_memory" || end == "out_of_memory_under_a_lock" ||
               end == "bad_alloc_thrown") {
        runChild<EndingDlg>(notes, noWindow, wait);
    } else if (std::getenv("QUILMO_RENEWAL_PINS") != nullptr) {
        runChild<CMorwickDlg>(notes, noWindow, wait);
    } else {
        runChild<CallOnlyDlg>(notes, noWindow, wait);
    }
}

// ---------------------------------------------------------------------------------------------
// The parent.

struct ChildResult {
    int exitCode = -1;
    std::vector<std::string> windows;  // "caption|text" of each window after Start
    std::vector<std::string> states;   // the "tmp=..|wiped=.." part of each window, then the final state
    std::map<std::string, std::string> fields;
    std::vector<std::string> prompts;  // "pin=<n>" for each PIN prompt, "restart" for a second Start
    std::vector<std::string> styles;   // "icon=<MB_ICON*>|buttons=<ids>," of each message box
    std::string output;
};

struct FullRow;

class RenewalTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        env_.set("LC_ALL", "C");
        memory_ = private_.root / "mem";
        fs::create_directories(memory_);
        card_ = quilmo::testing::makeCard(memory_ / "card");
        fs::copy_file(card_.libp11Ini, private_.workFolder() / "libp11.ini");
        fs::create_directories(private_.root / "empty");
        env_.set("QUILMO_SYSTEM_DIR", (private_.root / "empty").string());
        env_.set("QUILMO_PROGRAM_FILES_DIR", (private_.root / "empty").string());
        fs::create_directories(private_.root / "tmp");
        env_.set("TMPDIR", (private_.root / "tmp").string());
        writeMachineSettings(true, true, true);
        writeUserSettings(service_.endpoint());
        startMiddleware();
        env_.set("QUILMO_RENEWAL_MIDDLEWARE_STARTS", (middlewareFolder() / "starts").string());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(memory_, ignored);
        stopMiddleware();
    }

    // The machine hive: the credentials (each present or not) and the stand-in middleware's
    // install folder.
    void writeMachineSettings(bool ca, bool clientKey, bool password, const loopback::LoopbackService* from = nullptr) {
        const loopback::LoopbackService& service = from != nullptr ? *from : service_;
        const std::string scrambled = [&] {
            std::string phrase = service.password();
            while (!phrase.empty() && (phrase.back() == '\n' || phrase.back() == '\r')) phrase.pop_back();
            return scrambleToHex(reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size());
        }();
        std::ostringstream reg;
        reg << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Tarvel\\Quilmo]\n";
        if (ca) reg << "\"CaText\"=" << regQuoted(base64Of(readFile(service.caFile()))) << "\n";
        if (clientKey) reg << "\"ClientKeyText\"=" << regQuoted(base64Of(readFile(service.clientKeyFile()))) << "\n";
        if (password) reg << "\"PasswordText\"=" << regQuoted(base64Of(scrambled)) << "\n";
        reg << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Personal CSP]\n"
            << "\"Image Path\"=" << regQuoted(quilmo::testing::standInModulePath()) << "\n\"Type\"=dword:00000001\n";
        reg << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n\"CurrentVersion\"=\"4.10.2\"\n\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2]\n\"PersonalInstall\"="
            << regQuoted(middlewareFolder().string()) << "\n\n";
        std::ofstream(private_.root / "hklm.reg") << reg.str();
    }

    void writeUserSettings(const std::string& server, const std::string& proxyLines = "") {
        std::ofstream(private_.root / "hkcu.reg")
            << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tarvel\\Quilmo]\n"
            << "\"HTTPSServer\"=" << regQuoted(server) << "\n"
            << proxyLines << "\n";
    }

    // A stand-in for the card middleware's resident program: notes each start, then waits.
    fs::path middlewareFolder() const { return private_.root / "personal"; }
    void startMiddleware() {
        fs::create_directories(middlewareFolder());
        const fs::path program = middlewareFolder() / "Personal";
        std::ofstream(program) << "#!/bin/sh\necho started $$ >> '" << (middlewareFolder() / "starts").string()
                               << "'\nwhile :; do sleep 1; done\n";
        fs::permissions(program, fs::perms::owner_all);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&middlewarePid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
        for (int i = 0; i < 100 && middlewareStarts().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> middlewareStarts() const {
        std::vector<std::string> starts;
        std::istringstream in(readFile(middlewareFolder() / "starts"));
        for (std::string line; std::getline(in, line);) starts.push_back(line);
        return starts;
    }
    bool middlewareRunning() {
        int status = 0;
        return middlewarePid_ > 0 && waitpid(middlewarePid_, &status, WNOHANG) == 0;
    }
    void stopMiddleware() {
        if (middlewarePid_ > 0) {
            kill(middlewarePid_, SIGKILL);
            int status = 0;
            waitpid(middlewarePid_, &status, 0);
            middlewarePid_ = -1;
        }
        // A restarted one is not our child: end it by the number it noted.
        for (const std::string& line : middlewareStarts()) {
            const pid_t pid = std::atoi(line.c_str() + std::string("started ").size());
            if (pid > 0 && readFile("/proc/" + std::to_string(pid) + "/comm").rfind("Personal", 0) == 0)
                kill(pid, SIGKILL);
        }
    }

    // Makes the card anew with other options.
    void remakeCard(const quilmo::testing::CardOptions& options) {
        std::error_code ignored;
        fs::remove_all(memory_ / "card", ignored);
        fs::remove(private_.workFolder() / "libp11.ini", ignored);
        card_ = quilmo::testing::makeCard(memory_ / "card", options);
        fs::copy_file(card_.libp11Ini, private_.workFolder() / "libp11.ini");
    }

    // A row through the real Start: the requests signed on the card with the given PINs.
    ChildResult runFullRow(const std::string& row, const std::string& pins, int waitSeconds = 45) {
        ScopedEnvironment childEnv;
        childEnv.set("QUILMO_RENEWAL_PINS", pins);
        return runRow(row, false, waitSeconds);
    }

    // A child that has not ended after limitSeconds (0: no limit) is killed (exit code 137).
    ChildResult runRow(const std::string& row, bool noWindow = false, int waitSeconds = 45, int limitSeconds = 0) {
        const fs::path notes = private_.root / ("notes-" + row);
        ScopedEnvironment childEnv;
        childEnv.set(kChildVariable, notes.string());
        childEnv.set("QUILMO_RENEWAL_ROW", row);
        childEnv.set("QUILMO_RENEWAL_WAIT", std::to_string(waitSeconds));
        if (noWindow) childEnv.set("QUILMO_RENEWAL_NO_WINDOW", "1");
        const fs::path output = private_.root / ("output-" + row);
        ChildResult result;
        const pid_t pid = quilmo::apptest::startThisProgramFor("RenewalChild.Run", output);
        if (pid < 0) {
            ADD_FAILURE() << "child not started";
            return result;
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        while (waitpid(pid, &status, limitSeconds != 0 ? WNOHANG : 0) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << row << ": the child did not end within " << limitSeconds << " s";
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.output = readFile(output);
        std::istringstream in(readFile(notes));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("window|", 0) == 0) {
                const std::size_t tmp = line.rfind("|tmp=");
                result.windows.push_back(unescaped(line.substr(7, tmp - 7)));
                result.states.push_back(line.substr(tmp + 1));
            } else if (line.rfind("pin=", 0) == 0 || line == "restart") {
                result.prompts.push_back(line);
            } else if (line.rfind("style|", 0) == 0) {
                result.styles.push_back(line.substr(6));
            } else if (line.rfind("state|", 0) == 0) {
                result.states.push_back(line.substr(6));
            } else if (line.rfind("field|", 0) == 0 || line.rfind("enabled|", 0) == 0) {
                const std::size_t eq = line.find('=');
                result.fields[line.substr(0, eq)] = unescaped(line.substr(eq + 1));
            } else {
                const std::size_t eq = line.find('=');
                if (eq != std::string::npos) result.fields[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return result;
    }

    // What a failed row left in the temporary folder goes, so that the next row starts clean.
    void clearTemporaryFolder() {
        for (const auto& entry : fs::directory_iterator(private_.root / "tmp")) fs::remove_all(entry.path());
    }

    // After every call: no credential file left and the pass phrase wiped, in each window the
    // child saw and when it ended.
    void expectCredentialsGone(const ChildResult& result) {
        for (const std::string& state : result.states) {
            EXPECT_EQ(state, "tmp=0|wiped=1") << result.output;
        }
        EXPECT_EQ(temporaryCredentialFiles(private_.root / "tmp"), 0);
    }

    // A failed call: the server-error dialog alone, exit code 1, the credentials gone.
    void expectServerError(const ChildResult& result) {
        EXPECT_EQ(result.exitCode, 1) << result.output;
        ASSERT_EQ(result.windows.size(), 1u) << result.output;
        EXPECT_NE(result.windows.front().find(" fault"), std::string::npos) << result.windows.front();
        expectCredentialsGone(result);
        EXPECT_NE(private_.traceLog().find("Received SOAP fault: "), std::string::npos);
    }

    // A TLS handshake the program refused: no renewal reached the service.
    static void expectNoRenewalReached(const loopback::LoopbackService& service) {
        for (const std::string& request : service.requests()) {
            EXPECT_EQ(request.find("renewCertificate"), std::string::npos);
        }
    }

    std::vector<std::string> serviceBodies(std::size_t atLeast = 0) {
        std::vector<std::string> bodies;
        for (const std::string& request : service_.requests(atLeast)) {
            const std::size_t body = request.find("\r\n\r\n");
            bodies.push_back(body == std::string::npos ? request : request.substr(body + 4));
        }
        return bodies;
    }

    // The CA certificates the program trusts become those of another service.
    void provisionCaOf(const loopback::LoopbackService& other) {
        std::string reg = readFile(private_.root / "hklm.reg");
        const std::string ours = regQuoted(base64Of(readFile(service_.caFile())));
        reg.replace(reg.find(ours), ours.size(), regQuoted(base64Of(readFile(other.caFile()))));
        std::ofstream(private_.root / "hklm.reg") << reg;
    }

    std::size_t cardCertificates(int slotIndex) { return quilmo::testing::readCertificates(slotIndex).size(); }

    // A row through the real Start on a card made anew, its outcome checked against the row.
    void checkFullRow(const FullRow& row, const fs::path& journal);
    // The rows of der_cases.h that are stored, or those that are refused.
    void checkDerCases(bool stored);

    // A behaviour line with "{card dsig}" standing for the card's digital-signature
    // certificate in Base64.
    std::string withCardCertificate(std::string behaviour) const {
        const std::string mark = "{card dsig}";
        if (const std::size_t at = behaviour.find(mark); at != std::string::npos) {
            const std::vector<unsigned char>& der = card_.certificates.at(0).der;
            behaviour.replace(at, mark.size(), base64Of(std::string(der.begin(), der.end())));
        }
        return behaviour;
    }

    PrivateEnvironment private_;
    ScopedEnvironment env_;
    loopback::LoopbackService service_;
    fs::path memory_;
    quilmo::testing::Card card_;
    pid_t middlewarePid_ = -1;
};

// The renewal's outcome for each answer of the service, the call made without requests.
struct OutcomeRow {
    const char* name;
    const char* behaviour;
    const char* caption;       // of the one window shown after Start
    const char* textFragment;  // in its text (message box) or details (server-error dialog)
    const char* trace;         // the line this run writes about the outcome
};

const OutcomeRow kOutcomes[] = {
    {"status_minus3", "status -3 refused", "Greška", "Zahtev za sertifikat nije validan.",
     "Certificate renewal status: -3 (refused)"},
    {"status_minus5", "status -5 no order", "Greška", "Narudžbenica za sertifikat nije pronađena.",
     "Certificate renewal status: -5 (no order)"},
    {"status_7", "status 7 seven", "", "Error code: 7\r\nDetails:\r\nseven", "Certificate renewal status: 7 (seven)"},
    {"status_none", "empty", "", "Error code: -1\r\nDetails:\r\n[no message]",
     "Certificate renewal status: -1 ([no message])"},
    // A status in which no digit can be read, or whose number lies outside int, is -1; any
    // other reads as atoi reads it.
    {"status_not_a_number", "status abc letters", "", "Error code: -1\r\nDetails:\r\nletters",
     "Certificate renewal status: -1 (letters)"},
    {"status_blanks_only", "properties status=   |message=blanks", "", "Error code: -1\r\nDetails:\r\nblanks",
     "Certificate renewal status: -1 (blanks)"},
    {"status_empty", "properties status=|message=nothing", "", "Error code: -1\r\nDetails:\r\nnothing",
     "Certificate renewal status: -1 (nothing)"},
    {"status_plus_alone", "status + plus", "", "Error code: -1\r\nDetails:\r\nplus",
     "Certificate renewal status: -1 (plus)"},
    {"status_minus_alone", "status - minus", "", "Error code: -1\r\nDetails:\r\nminus",
     "Certificate renewal status: -1 (minus)"},
    {"status_above_int", "status 2147483648 big", "", "Error code: -1\r\nDetails:\r\nbig",
     "Certificate renewal status: -1 (big)"},
    {"status_below_int", "status -2147483649 small", "", "Error code: -1\r\nDetails:\r\nsmall",
     "Certificate renewal status: -1 (small)"},
    {"status_int_max", "status 2147483647 largest", "", "Error code: 2147483647\r\nDetails:\r\nlargest",
     "Certificate renewal status: 2147483647 (largest)"},
    {"status_minus5_then_letters", "status -5x no order", "Greška", "Narudžbenica za sertifikat nije pronađena.",
     "Certificate renewal status: -5 (no order)"},
    {"status_12_then_letters", "status 12abc twelve", "", "Error code: 12\r\nDetails:\r\ntwelve",
     "Certificate renewal status: 12 (twelve)"},
    {"status_between_blanks", "properties status= -5 |message=no order", "Greška",
     "Narudžbenica za sertifikat nije pronađena.", "Certificate renewal status: -5 (no order)"},
    // The service's text arrives as the UTF-8 it was sent in.
    {"status_message_not_ascii", "status 7 Neuspešna obnova: čćžšđ", "",
     "Error code: 7\r\nDetails:\r\nNeuspešna obnova: čćžšđ", "Certificate renewal status: 7 (Neuspešna obnova: čćžšđ)"},
    // Names are compared whole and case-sensitively, and a name that comes again overwrites.
    {"status_last_counts_case_matters", "properties status=0|message=m|status=-3|Status=0|STATUS=0", "Greška",
     "Zahtev za sertifikat nije validan.", "Certificate renewal status: -3 (m)"},
    {"nil_property_skipped", "nil", "Greška", "Narudžbenica za sertifikat nije pronađena.",
     "Certificate renewal status: -5 (no order)"},
    {"soap11_fault", "fault11", "", "Request refused by the loopback service",
     "Received SOAP fault: SOAP 1.1 fault: SOAP-ENV:Client [no subcode]\n\"Request refused by the loopback service\"\n"
     "Detail: *"},
    {"soap12_fault", "fault12", "", "Request refused by the loopback service",
     "Received SOAP fault: SOAP 1.2 fault: *"},
    {"http500", "http500", "", "", "Received SOAP fault: *"},
    {"malformed", "malformed", "", "", "Received SOAP fault: *"},
    {"truncated", "truncated", "", "", "Received SOAP fault: *"},
    {"dsig_missing", "status 0 fine", "",
     "CertCreateCertificateContext(): ", "Unexpected system error:\nCertCreateCertificateContext(): *"},
    // "0x" reads as 0: a success without certificates.
    {"status_zero_then_letters", "status 0x ok", "",
     "CertCreateCertificateContext(): ", "Unexpected system error:\nCertCreateCertificateContext(): *"},
    // The card's own certificate, but no request was signed for it.
    {"dsig_without_request", "properties status=0|dsig={card dsig}", "",
     "The new digital signature certificate was not requested",
     "Unexpected system error:\nThe new digital signature certificate was not requested*"},
};

// A trace entry as expected: the text itself, or a prefix followed by "*".
bool traceMatches(const std::string& entry, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*')
        return entry.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
    return entry == expected;
}

TEST_F(RenewalTest, OutcomeTableWithoutRequests) {
    const fs::path journal = private_.root / "journal";
    env_.set("QUILMO_CARD_JOURNAL", journal.string());
    for (const OutcomeRow& row : kOutcomes) {
        SCOPED_TRACE(row.name);
        service_.behave(withCardCertificate(row.behaviour));
        const std::size_t before = serviceBodies().size();
        const std::size_t traceBefore = quilmo::test::traceEntries(private_.traceLog()).size();
        const ChildResult result = runRow(row.name);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        ASSERT_EQ(result.windows.size(), 1u) << result.output;
        const std::string& window = result.windows.front();
        const std::string caption = window.substr(0, window.find('|'));
        const std::string text = window.substr(window.find('|') + 1);
        if (*row.caption != 0) {
            EXPECT_EQ(caption, row.caption);
            // The service's refusal: an exclamation box with OK alone.
            EXPECT_EQ(result.styles, std::vector<std::string>{"icon=" + std::to_string(MB_ICONEXCLAMATION) +
                                                              "|buttons=" + std::to_string(IDOK) + ","});
        }
        EXPECT_NE(text.find(row.textFragment), std::string::npos) << text;
        if (std::string(row.trace).rfind("Unexpected system error", 0) != 0 && *row.caption == 0) {
            // The server-error dialog; a fault text's line feeds come as line breaks.
            EXPECT_EQ(text.find('\n') == std::string::npos || text.find("\r\n") != std::string::npos, true) << text;
        }
        // The outcome's line is the last of the run.
        const std::vector<std::string> entries = quilmo::test::traceEntries(private_.traceLog());
        ASSERT_GT(entries.size(), traceBefore);
        EXPECT_TRUE(traceMatches(entries.back(), row.trace)) << entries.back();
        expectCredentialsGone(result);
        EXPECT_EQ(serviceBodies(before + 1).size(), before + 1);
        // Nothing was written to the card, nor offered to it.
        EXPECT_EQ(cardCertificates(0), 1u);
        EXPECT_EQ(cardCertificates(1), 1u);
        EXPECT_EQ(readFile(journal), "");
    }
}

TEST_F(RenewalTest, TheCallWithoutRequestsSendsFivePropertiesInOrder) {
    service_.behave("status -3 refused");
    const ChildResult result = runRow("five_properties");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    expectCredentialsGone(result);
    const std::vector<std::string> bodies = serviceBodies(1);
    ASSERT_EQ(bodies.size(), 1u);
    const std::string& body = bodies.front();
    std::vector<std::string> names;
    for (std::size_t at = body.find("name=\""); at != std::string::npos; at = body.find("name=\"", at + 1)) {
        names.push_back(body.substr(at + 6, body.find('"', at + 6) - at - 6));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"req_nrep", "req_dsig", "email", "cert_dsig", "cert_nrep"}));
    for (const char* empty : {"req_nrep", "req_dsig", "cert_dsig", "cert_nrep"}) {
        EXPECT_NE(body.find(std::string("name=\"") + empty + "\"></"), std::string::npos) << empty << "\n" << body;
    }
    EXPECT_NE(body.find("name=\"email\">ana.novak@example.com</"), std::string::npos) << body;
    EXPECT_NE(body.find("<ns2:version></ns2:version>"), std::string::npos) << body;
}

TEST_F(RenewalTest, ANonAsciiEmailArrivesAsUtf8) {
    service_.behave("status -3 refused");
    const std::string email =
        "ana.\xc5\xa1"
        "ekularac@example.com";  // "š"
    ScopedEnvironment guard;
    guard.set("QUILMO_RENEWAL_EMAIL", email);
    const ChildResult result = runRow("utf8_email");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    const std::vector<std::string> bodies = serviceBodies(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies.front().find("name=\"email\">" + email + "</"), std::string::npos) << bodies.front();
}

// What the call's TLS set-up is given: two new files in the temporary folder, named with the
// "TMP" prefix, private to the user, each holding its decoded text byte for byte, and both
// registered for removal; and the pass phrase's stored form as provisioned.
TEST_F(RenewalTest, CredentialFilesHoldTheDecodedTextsUnderTheTmpPrefix) {
    loadCredentials();
    const fs::path folder = private_.root / "tmp";
    const std::unique_ptr<char[]> key(extractClientKeyFile());
    const std::unique_ptr<char[]> ca(extractCaFile());
    ASSERT_TRUE(key && ca);
    EXPECT_NE(std::string(key.get()), std::string(ca.get()));
    EXPECT_EQ(temporaryCredentialFiles(folder), 2);
    for (const auto& [path, source] : {std::pair{key.get(), service_.clientKeyFile()}, {ca.get(), service_.caFile()}}) {
        SCOPED_TRACE(path);
        const fs::path file(path);
        EXPECT_TRUE(fs::equivalent(file.parent_path(), folder));
        EXPECT_EQ(file.filename().string().rfind("TMP", 0), 0u);
        EXPECT_EQ(file.extension(), ".tmp");
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(readFile(file), readFile(source));
    }
    removeCredentialFiles();
    EXPECT_EQ(temporaryCredentialFiles(folder), 0);
    std::string phrase = service_.password();
    while (!phrase.empty() && (phrase.back() == '\n' || phrase.back() == '\r')) phrase.pop_back();
    std::unique_ptr<char[]> stored(extractKeyPassword());
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored.get()),
              scrambleToHex(reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size()));
}

// Start, both PINs, then the error box; after it the dialog is back with Start enabled and
// nothing was sent, no credential file left. A second Start signs again (with the token's login
// kept it may ask no PIN) and stops the same way.
void expectStoppedWithTheBox(const ChildResult& result, const std::string& text) {
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.windows, (std::vector<std::string>{"Error|" + text, "Error|" + text})) << result.output;
    for (const std::string& style : result.styles) {
        EXPECT_EQ(style, "icon=" + std::to_string(MB_ICONERROR) + "|buttons=" + std::to_string(IDOK) + ",");
    }
    ASSERT_GE(result.prompts.size(), 3u) << result.output;
    EXPECT_EQ(std::vector<std::string>(result.prompts.begin(), result.prompts.begin() + 3),
              (std::vector<std::string>{"pin=1", "pin=2", "restart"}));
    EXPECT_EQ(result.fields.at("field|start"), "1");
    for (const std::string& state : result.states) EXPECT_EQ(state, "tmp=0|wiped=1") << result.output;
}

TEST_F(RenewalTest, AMissingCredentialStopsBeforeTheCall) {
    ScopedEnvironment windows;
    windows.set("QUILMO_RENEWAL_WINDOWS", "2");
    windows.set("QUILMO_RENEWAL_PINS", "1111,2222,+,1111,2222");
    for (const char* missing : {"CaText", "ClientKeyText", "PasswordText"}) {
        SCOPED_TRACE(missing);
        writeMachineSettings(std::string(missing) != "CaText", std::string(missing) != "ClientKeyText",
                             std::string(missing) != "PasswordText");
        const std::size_t before = service_.requests().size();
        const std::string text =
            std::string("TLS credential ") + missing + " is missing from HKEY_LOCAL_MACHINE\\Software\\Tarvel\\Quilmo";
        const ChildResult result = runRow(std::string("missing_") + missing);
        expectStoppedWithTheBox(result, text);
        EXPECT_EQ(temporaryCredentialFiles(private_.root / "tmp"), 0);
        EXPECT_EQ(service_.requests().size(), before);
        EXPECT_NE(private_.traceLog().find(text), std::string::npos);
    }
}

// The temporary folder missing, not a folder, read-only or full: the client key file, made
// first, cannot be written, and nothing of it is left.
struct UnwritableRow {
    const char* name;
    const char* mount;  // QUILMO_RENEWAL_TMP: the child's own file system there, or none
    const char* reason;
};

const UnwritableRow kUnwritableRows[] = {
    {"no_such_folder", nullptr, "No such file or directory"},
    {"a_file_for_a_folder", nullptr, "Not a directory"},
    {"read_only", "read_only", "Read-only file system"},
    {"full", "full", "No space left on device"},
};

TEST_F(RenewalTest, ACredentialFileThatCannotBeWrittenStopsBeforeTheCall) {
    ScopedEnvironment windows;
    windows.set("QUILMO_RENEWAL_WINDOWS", "2");
    windows.set("QUILMO_RENEWAL_PINS", "1111,2222,+,1111,2222");
    for (const UnwritableRow& row : kUnwritableRows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = private_.root / (std::string("tmp-") + row.name);
        if (std::string(row.name) == "a_file_for_a_folder") std::ofstream(folder) << "a file";
        if (row.mount != nullptr) fs::create_directories(folder);
        ScopedEnvironment temporary;
        temporary.set("TMPDIR", folder.string());
        if (row.mount != nullptr) temporary.set("QUILMO_RENEWAL_TMP", row.mount);
        const std::size_t before = service_.requests().size();
        const std::string text = "Cannot write the TLS client key file in " + folder.string() + ": " + row.reason;
        ChildResult result = runRow(std::string("unwritable_") + row.name);
        EXPECT_EQ(result.fields.count("field|mount"), 0u) << result.fields["field|mount"];
        expectStoppedWithTheBox(result, text);
        EXPECT_EQ(service_.requests().size(), before);
        EXPECT_NE(private_.traceLog().find(text), std::string::npos);
    }
}

TEST_F(RenewalTest, ServiceNotRunningIsAServerError) {
    writeUserSettings("https://localhost:1/caTEST/Norvane/services/velmarkSOAP");
    expectServerError(runRow("not_running"));
}

TEST_F(RenewalTest, ServerCertificateForAnotherHostIsRefused) {
    // A service whose certificate names another host; the program trusts its CA and holds
    // its client credentials, so only the host name is wrong.
    const loopback::LoopbackService other("elsewhere.example");
    writeMachineSettings(true, true, true, &other);
    writeUserSettings(other.endpoint());
    expectServerError(runRow("wrong_host"));
    expectNoRenewalReached(other);
    // The handshake failed before the program sent its certificate.
    ASSERT_EQ(other.requests(1).size(), 1u);
    EXPECT_EQ(other.handshakes(), std::vector<std::string>{"no client certificate"});
}

TEST_F(RenewalTest, UntrustedServerIsRefused) {
    // The service's own credentials, but the trusted CA of another service.
    const loopback::LoopbackService other;
    provisionCaOf(other);
    expectServerError(runRow("untrusted"));
    expectNoRenewalReached(service_);
}

TEST_F(RenewalTest, TheSystemTrustStoreStillCounts) {
    // The provisioned CA is another service's; a scratch system store decides. With the CA that
    // signed the service the call goes through; with neither CA it is refused before the
    // program sends its certificate.
    const loopback::LoopbackService other;
    provisionCaOf(other);
    const fs::path empty = private_.root / "empty";
    service_.behave("status -3 refused");
    for (const auto& [root, accepted] : {std::pair{service_.caFile(), true}, std::pair{std::string(), false}}) {
        SCOPED_TRACE(accepted);
        ScopedEnvironment system;
        system.set("SSL_CERT_FILE", root.empty() ? (empty / "none.pem").string() : root);
        system.set("SSL_CERT_DIR", empty.string());
        const std::size_t before = service_.requests().size();
        const ChildResult result = runRow(accepted ? "system_root" : "no_root");
        EXPECT_EQ(result.exitCode, 1) << result.output;
        ASSERT_EQ(service_.requests(before + 1).size(), before + 1);
        EXPECT_EQ(service_.handshakes().back(), accepted ? "client certificate" : "no client certificate");
        EXPECT_EQ(service_.requests().back().find("renewCertificate") != std::string::npos, accepted);
    }
}

TEST_F(RenewalTest, AReplySlowerThanTheTimeOutIsAServerError) {
    service_.behave("delay 33000");
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = runRow("slow", false, 60);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    expectServerError(result);
    ASSERT_FALSE(result.windows.empty());
    EXPECT_NE(result.windows.front().find("timed out"), std::string::npos) << result.windows.front();
    EXPECT_GE(seconds.count(), 29);
    EXPECT_LT(seconds.count(), 45);
}

// A reply that stalls after its header ends at its time-out as a server error that says so,
// never as the header's status, and the card stays as it was.
class StalledReplyTest : public RenewalTest {
protected:
    // Seconds from the trace line of the call to the line of its return (the clock of one day).
    int callSeconds() {
        static const std::regex stamp(R"(^\d+-\d\d-\d\d (\d\d):(\d\d):(\d\d) )");
        int called = -1, returned = -1;
        std::istringstream in(private_.traceLog());
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, stamp)) continue;
            const int time = std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
            if (line.find("Calling certificate renewal service at ") != std::string::npos) called = time;
            if (line.find("Certificate renewal service returned") != std::string::npos) returned = time;
        }
        return called < 0 || returned < 0 ? -1 : (returned - called + 86400) % 86400;
    }

    void expectEndsAtItsTimeOut(const char* behaviour, int atLeast, int below, const char* detail) {
        remakeCard({});
        service_.behave(behaviour);
        const ChildResult result = runFullRow("stalled", "1111,2222", below + 30);
        expectServerError(result);
        ASSERT_FALSE(result.windows.empty());
        EXPECT_NE(result.windows.front().find(detail), std::string::npos) << result.windows.front();
        EXPECT_EQ(result.windows.front().find("HTTP 200"), std::string::npos) << result.windows.front();
        const int seconds = callSeconds();
        EXPECT_GE(seconds, atLeast);
        EXPECT_LT(seconds, below);
        EXPECT_EQ(cardCertificates(0), 1u);
        EXPECT_EQ(cardCertificates(1), 1u);
    }
};

TEST_F(StalledReplyTest, HeaderThenSilence) { expectEndsAtItsTimeOut("silence", 29, 45, "timed out"); }

TEST_F(StalledReplyTest, OneByteEveryTwentySeconds) {
    expectEndsAtItsTimeOut("drip 20000", 119, 130, "(120 sec max transfer time)");
}

}  // namespace

namespace {

// A free loopback port (taken by the kernel, then released for the proxy to bind).
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// tinyproxy on a loopback port, with Basic authentication, for the length of a test.
class Tinyproxy {
public:
    Tinyproxy(const fs::path& folder, int servicePort) : port_(freePort()) {
        fs::create_directories(folder);
        const fs::path conf = folder / "tinyproxy.conf";
        std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\n"
                            << "BasicAuth quilmo s3cret\nAllow 127.0.0.1\nConnectPort " << servicePort << "\n"
                            << "LogLevel Info\nLogFile \"" << (folder / "tinyproxy.log").string() << "\"\n";
        std::string program = "/usr/bin/tinyproxy", foreground = "-d", config = "-c", path = conf.string();
        char* argv[] = {program.data(), foreground.data(), config.data(), path.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        for (int i = 0; i < 100 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Tinyproxy() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    bool listening() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }
    int port() const { return port_; }

private:
    int port_;
    pid_t pid_ = -1;
};

std::string proxySettings(int port, const std::string& user, const std::string& password) {
    return "\"EnableProxy\"=dword:00000001\n\"ProxyName\"=\"127.0.0.1\"\n\"ProxyPort\"=dword:" +
           [&] {
               char hex[16];
               std::snprintf(hex, sizeof hex, "%08x", port);
               return std::string(hex);
           }() +
           "\n\"ProxyUsername\"=" + regQuoted(user) + "\n\"ProxyPassword\"=" + regQuoted(password) + "\n";
}

TEST_F(RenewalTest, ThroughAnHttpProxyWithBasicAuthentication) {
    if (!fs::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps)";
    const Tinyproxy proxy(private_.root / "proxy", service_.port());
    ASSERT_TRUE(proxy.listening());
    // Right credentials: the renewal goes through the proxy.
    writeUserSettings(service_.endpoint(), proxySettings(proxy.port(), "quilmo", "s3cret"));
    ChildResult result = runFullRow("proxy_right", "1111,2222");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    ASSERT_EQ(result.windows.size(), 1u) << result.output;
    EXPECT_EQ(result.windows.front().substr(0, result.windows.front().find('|')), "Uspešno ste obnovili sertifikat");
    expectCredentialsGone(result);
    EXPECT_EQ(serviceBodies(1).size(), 1u);
    EXPECT_EQ(cardCertificates(1), 3u);
    EXPECT_NE(readFile(private_.root / "proxy" / "tinyproxy.log").find("CONNECT"), std::string::npos);
    EXPECT_NE(private_.traceLog().find("Using proxy server: 127.0.0.1:" + std::to_string(proxy.port())),
              std::string::npos);
    EXPECT_NE(private_.traceLog().find("Using proxy username: quilmo"), std::string::npos);
    EXPECT_EQ(private_.traceLog().find("s3cret"), std::string::npos);

    // Wrong credentials: the proxy refuses, shown as a server error.
    writeUserSettings(service_.endpoint(), proxySettings(proxy.port(), "quilmo", "wrong"));
    result = runRow("proxy_wrong");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    ASSERT_EQ(result.windows.size(), 1u) << result.output;
    // tinyproxy answers a refused Basic login with 401.
    EXPECT_NE(result.windows.front().find("HTTP 401 Unauthorized"), std::string::npos) << result.windows.front();
    EXPECT_EQ(result.windows.front().find("Zahtev za sertifikat"), std::string::npos);
    expectCredentialsGone(result);
    EXPECT_EQ(service_.requests().size(), 1u);
}

// What a proxy receives of the call: a raw listener stands for it and refuses every request.
struct ProxyRow {
    const char* name;
    bool serverSet;  // HTTPSServer holds the loopback service's address, else it is empty
    const char* user;
    const char* password;
    const char* authorization;  // the Proxy-Authorization header received
};

const ProxyRow kProxyRows[] = {
    // An empty HTTPSServer falls back to the plain HTTP address of the string table.
    {"empty_server_address", false, "quilmo", "s3cret", "Basic cXVpbG1vOnMzY3JldA=="},
    // With a proxy host, the user name and password go to the runtime even when empty.
    {"empty_proxy_user", true, "", "", "Basic Og=="},
};

TEST_F(RenewalTest, WhatTheProxyReceives) {
    CString plain;
    plain.LoadString(IDS_SERVER_URL_HTTP);
    for (const ProxyRow& row : kProxyRows) {
        SCOPED_TRACE(row.name);
        RawListener proxy(httpReply("", "407 Proxy Authentication Required"));
        const std::string address = row.serverSet ? service_.endpoint() : std::string(plain.GetString());
        writeUserSettings(row.serverSet ? address : "", proxySettings(proxy.port(), row.user, row.password));
        const std::size_t traceBefore = quilmo::test::traceEntries(private_.traceLog()).size();
        const ChildResult result = runRow(row.name);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(result.windows.size(), 1u) << result.output;
        expectCredentialsGone(result);
        const std::vector<std::string> entries = quilmo::test::traceEntries(private_.traceLog());
        EXPECT_TRUE(std::find(entries.begin() + static_cast<std::ptrdiff_t>(traceBefore), entries.end(),
                              "Using server address: " + address) != entries.end())
            << "no trace of the address " << address;
        ASSERT_TRUE(proxy.waitFor(1));
        const std::string request = proxy.requests().front();
        const std::string line =
            row.serverSet ? "CONNECT localhost:" + std::to_string(service_.port()) + " " : "POST " + address + " ";
        EXPECT_EQ(request.rfind(line, 0), 0u) << request;
        EXPECT_NE(request.find(std::string("\r\nProxy-Authorization: ") + row.authorization + "\r\n"),
                  std::string::npos)
            << request;
    }
}

}  // namespace

namespace {

using Bytes = std::vector<unsigned char>;

quilmo::test::ssl::Cert parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return quilmo::test::ssl::Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

Bytes fromBase64(const std::string& text) {
    std::string compact;
    for (const char c : text) {
        if (c != '\n' && c != '\r') compact += c;
    }
    Bytes out(compact.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                  static_cast<int>(compact.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n) - (compact.size() >= 2 && compact.substr(compact.size() - 2) == "==" ? 2
                                              : !compact.empty() && compact.back() == '='                       ? 1
                                                                                                                : 0));
    return out;
}

// The properties of a request body, by name, in the order they came.
std::vector<std::pair<std::string, std::string>> properties(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = body.find("name=\""); at != std::string::npos; at = body.find("name=\"", at + 1)) {
        const std::size_t nameEnd = body.find('"', at + 6);
        const std::size_t valueStart = body.find('>', nameEnd) + 1;
        const std::size_t valueEnd = body.find("</", valueStart);
        out.emplace_back(body.substr(at + 6, nameEnd - at - 6), body.substr(valueStart, valueEnd - valueStart));
    }
    return out;
}

// Base64 text as the program's encoder writes it: lines of 76 characters but the last.
bool linesOf76(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() < 2) return false;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].size() != 76) return false;
    }
    return !lines.back().empty() && lines.back().size() <= 76;
}

bool requestVerifies(const std::string& base64) {
    const Bytes der = fromBase64(base64);
    const unsigned char* p = der.data();
    quilmo::test::ssl::Request request(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    if (!request) return false;
    EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
    return key != nullptr && X509_REQ_verify(request.get(), key) == 1;
}

std::string issuerCommonName(const X509* cert) {
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_issuer_name(cert), NID_commonName, text, sizeof text);
    return text;
}

std::string serialHex(const X509* cert) {
    unsigned char* encoded = nullptr;
    const int length = i2d_ASN1_INTEGER(X509_get_serialNumber(const_cast<X509*>(cert)), &encoded);
    const int header = (encoded[1] & 0x80) ? 2 + (encoded[1] & 0x7f) : 2;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = header; i < length; ++i) {
        hex += digits[encoded[i] >> 4];
        hex += digits[encoded[i] & 0x0f];
    }
    OPENSSL_free(encoded);
    return hex;
}

TEST_F(RenewalTest, BothCertificatesRenewed) {
    // The card's certificates and the renewed ones are valid for the same time from when they
    // are made: a second between the two keeps their valid-to texts apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The e-mail as the user corrected it before Start is the one sent.
    ScopedEnvironment typed;
    typed.set("QUILMO_RENEWAL_EMAIL", "ana.novak@posta.example");
    const ChildResult result = runFullRow("both", "1111,2222");
    ASSERT_EQ(result.exitCode, 0) << result.output << private_.traceLog();
    EXPECT_EQ(result.prompts, (std::vector<std::string>{"pin=1", "pin=2"}));
    ASSERT_EQ(result.windows.size(), 1u) << result.output;
    const std::string& end = result.windows.front();
    EXPECT_EQ(end.substr(0, end.find('|')), "Uspešno ste obnovili sertifikat");
    EXPECT_NE(end.find("Novi, obnovljeni sertifikat je dodat"), std::string::npos) << end;
    expectCredentialsGone(result);

    // The card: both new certificates on slot index 1 beside the old ones.
    EXPECT_EQ(cardCertificates(0), 1u);
    const std::vector<quilmo::testing::StoredCertificate> stored = quilmo::testing::readCertificates(1);
    ASSERT_EQ(stored.size(), 3u);
    std::vector<Bytes> fresh;
    for (const auto& object : stored) {
        if (object.value == card_.certificates.at(1).der) continue;
        fresh.push_back(object.value);
        // Each new certificate goes under the key identifier of the certificate it renews.
        quilmo::test::ssl::Cert cert = parse(object.value);
        ASSERT_TRUE(cert);
        const bool digitalSignature = (X509_get_key_usage(cert.get()) & KU_DIGITAL_SIGNATURE) != 0;
        EXPECT_EQ(object.id, card_.certificates.at(digitalSignature ? 0 : 1).id) << object.label;
    }
    ASSERT_EQ(fresh.size(), 2u);
    quilmo::test::ssl::Cert newDs;
    for (const Bytes& der : fresh) {
        quilmo::test::ssl::Cert cert = parse(der);
        ASSERT_TRUE(cert);
        if ((X509_get_key_usage(cert.get()) & KU_DIGITAL_SIGNATURE) != 0) newDs = std::move(cert);
    }
    ASSERT_TRUE(newDs);
    // The renewed fields show the new digital-signature certificate, and the list ends with it.
    EXPECT_EQ(result.fields.at("field|serial"), serialHex(newDs.get()));
    EXPECT_EQ(result.fields.at("field|issuer"), issuerCommonName(newDs.get()));
    EXPECT_NE(result.fields.at("field|user").find("Ana"), std::string::npos);
    EXPECT_FALSE(result.fields.at("field|validTo").empty());
    EXPECT_EQ(result.fields.at("list"), "3");
    unsigned char* der = nullptr;
    const int length = i2d_X509(newDs.get(), &der);
    EXPECT_EQ(result.fields.at("last"),
              base64Of(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length))));
    OPENSSL_free(der);
    // The dialog's renewed state.
    EXPECT_EQ(result.fields.at("field|start"), "0");
    EXPECT_EQ(result.fields.at("field|emailReadOnly"), "1");
    for (const int id : {IDC_RENEWED_GROUP, IDC_RENEWED_USER_LABEL, IDC_RENEWED_ISSUER_LABEL, IDC_RENEWED_SERIAL_LABEL,
                         IDC_RENEWED_VALID_TO_LABEL, IDC_RENEWED_USER, IDC_RENEWED_ISSUER, IDC_RENEWED_SERIAL,
                         IDC_RENEWED_VALID_TO, IDC_PREVIEW_RENEWED}) {
        EXPECT_EQ(result.fields.at("enabled|" + std::to_string(id)), "1") << id;
    }

    // What the service received.
    const std::vector<std::string> bodies = serviceBodies(1);
    ASSERT_EQ(bodies.size(), 1u);
    const auto sent = properties(bodies.front());
    ASSERT_EQ(sent.size(), 5u);
    const std::vector<std::string> order = {"req_nrep", "req_dsig", "email", "cert_dsig", "cert_nrep"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sent[i].first, order[i]);
    EXPECT_EQ(sent[2].second, "ana.novak@posta.example");
    for (const std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_TRUE(linesOf76(sent[i].second)) << sent[i].first;
    EXPECT_TRUE(requestVerifies(sent[0].second));
    EXPECT_TRUE(requestVerifies(sent[1].second));
    EXPECT_EQ(fromBase64(sent[3].second), card_.certificates.at(0).der);
    EXPECT_EQ(fromBase64(sent[4].second), card_.certificates.at(1).der);

    // The middleware was ended and started again from its install folder, before the success
    // dialog came up; that dialog was given the expiry of the certificate current at start-up.
    EXPECT_FALSE(middlewareRunning());
    EXPECT_EQ(middlewareStarts().size(), 2u);
    EXPECT_EQ(result.fields.at("field|middlewareStartsAtSuccess"), "2");
    EXPECT_FALSE(result.fields.at("field|validToOld").empty());
    EXPECT_NE(result.fields.at("field|validToOld"), result.fields.at("field|validTo"));
    EXPECT_EQ(result.fields.at("field|expiryText"), result.fields.at("field|validToOld"));

    // The trace from the service address to the first write, entry by entry: the credentials
    // are gone before anything is said about the outcome, and the digital-signature
    // certificate goes to the card before the non-repudiation one.
    const std::vector<std::string> entries = quilmo::test::traceEntries(private_.traceLog());
    const auto from = std::find_if(entries.begin(), entries.end(),
                                   [](const std::string& e) { return e.rfind("Using server address: ", 0) == 0; });
    const std::vector<std::string> expected = {
        "Using server address: " + service_.endpoint(),
        "Preparing certificate renewal request...",
        "appending digital signature " + sent[3].second + " from slot 0",
        "appending non repudiation " + sent[4].second + " from slot 1",
        "Calling certificate renewal service at " + service_.endpoint(),
        "Certificate renewal service returned",
        "Response property: status = 0",
        "Response property: message = Certificates issued by the loopback service",
        "Response property: dsig = *",
        "Response property: nrep = *",
        "Decoding digital signature certificate from base64...",
        "Decoding non repudiation certificate from base64...",
        "Parsing digital signature certificate with CertCreateCertificateContext...",
        "Parsing non repudiation certificate with CertCreateCertificateContext...",
        "Writing digital signature certificate to smart card..."};
    ASSERT_GE(entries.end() - from, static_cast<std::ptrdiff_t>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(traceMatches(from[static_cast<std::ptrdiff_t>(i)], expected[i]))
            << "entry " << i << ": " << from[static_cast<std::ptrdiff_t>(i)] << "\nexpected: " << expected[i];
    }
    EXPECT_NE(std::find(from + static_cast<std::ptrdiff_t>(expected.size()), entries.end(),
                        "Writing non repudiation certificate to smart card..."),
              entries.end());
}

}  // namespace

namespace {

// Rows through the real Start: the requests signed on the card.
enum class CardKind {
    usual,
    onlyDigitalSignature,  // the second certificate is no non-repudiation certificate
    caCertificateFirst,    // the card lists its CA's certificate before its own two
    nonRepudiationFirst,   // the card lists its non-repudiation certificate first, both on slot index 0
};

struct FullRow {
    const char* name;
    const char* pins;
    const char* behaviour;
    const char* cardFault;  // QUILMO_CARD_FAULT for the child, or ""
    CardKind card;
    int exitCode;
    const char* textFragment;  // of the one window after Start ("" for none)
    std::size_t slot1Objects;  // certificates on slot index 1 afterwards
    int requestsSent;
    int objectsOffered;  // C_CreateObject calls that reached the card
};

constexpr const char* kRenewed = "Novi, obnovljeni sertifikat";
constexpr const char* kParseFailed = "CertCreateCertificateContext(): ";
constexpr const char* kNotDer = "CertCreateCertificateContext(): -2146881277";   // CRYPT_E_ASN1_CORRUPT
constexpr const char* kNotRead = "CertCreateCertificateContext(): -2146881269";  // CRYPT_E_ASN1_BADTAG
constexpr const char* kOtherDsKey = "The new digital signature certificate does not match the key on the card";
constexpr const char* kOtherNrKey = "The new non repudiation certificate does not match the key on the card";
constexpr const char* kNrNotRequested = "The new non repudiation certificate was not requested";
constexpr const char* kDsExpired = "The new digital signature certificate has already expired";
constexpr const char* kNrExpired = "The new non repudiation certificate has already expired";

const FullRow kFullRows[] = {
    {"only_digital_signature", "1111", "", "", CardKind::onlyDigitalSignature, 0, kRenewed, 2, 1, 1},
    {"pin_cancelled_then_again", "-,+,1111,2222", "", "", CardKind::usual, 0, kRenewed, 3, 1, 2},
    {"dsig_not_a_certificate", "1111,2222", "baddsig", "", CardKind::usual, 1, kParseFailed, 1, 1, 0},
    // A "nrep" that was given is never taken for an absent one.
    {"nrep_not_base64", "1111,2222", "nrep @@@@", "", CardKind::usual, 1, kParseFailed, 1, 1, 0},
    {"nrep_not_a_certificate", "1111,2222", "nrep bm8gY2VydGlmaWNhdGUgaGVyZQ==", "", CardKind::usual, 1, kParseFailed,
     1, 1, 0},
    {"nrep_decodes_to_nothing", "1111,2222", "nrep ====", "", CardKind::usual, 1, kParseFailed, 1, 1, 0},
    {"nrep_blanks", "1111,2222", "nrep    ", "", CardKind::usual, 1, kParseFailed, 1, 1, 0},
    // A value is a certificate only when it is exactly one DER certificate.
    {"dsig_bytes_after", "1111,2222", "trailing dsig", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"nrep_bytes_after", "1111,2222", "trailing nrep", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"dsig_long_form_length", "1111,2222", "longform dsig", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"nrep_long_form_length", "1111,2222", "longform nrep", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"dsig_inner_length_in_long_form", "1111,2222", "shortinlong dsig", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    // DER throughout, in the signed part, the signature and inside each extension's value.
    {"dsig_critical_true_as_01", "1111,2222", "der critical01 dsig", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"nrep_critical_true_as_01", "1111,2222", "der critical01 nrep", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"dsig_long_form_inside_extension", "1111,2222", "der innerlongform dsig", "", CardKind::usual, 1, kNotDer, 1, 1,
     0},
    {"nrep_long_form_inside_extension", "1111,2222", "der innerlongform nrep", "", CardKind::usual, 1, kNotDer, 1, 1,
     0},
    {"dsig_critical_false_written", "1111,2222", "der criticalfalse dsig", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"nrep_constructed_subject_text", "1111,2222", "der subjectconstructed nrep", "", CardKind::usual, 1, kNotDer, 1, 1,
     0},
    {"dsig_constructed_signature", "1111,2222", "der signatureconstructed dsig", "", CardKind::usual, 1, kNotDer, 1, 1,
     0},
    {"nrep_low_tag_in_two_octets", "1111,2222", "der multibytetag nrep", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"dsig_bytes_after_extension_value", "1111,2222", "der extension:30000500 dsig", "", CardKind::usual, 1, kNotDer, 1,
     1, 0},
    {"nrep_key_usage_unused_bit_set", "1111,2222", "der unusedbits nrep", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    // Forms OpenSSL's read of the certificate refuses itself, before the DER check.
    {"dsig_serial_not_shortest", "1111,2222", "der serialpadded dsig", "", CardKind::usual, 1, kNotRead, 1, 1, 0},
    {"nrep_signature_algorithm_oid_not_shortest", "1111,2222",
     "der signaturealgorithm:300e060a2a864886f70d8001010b0500 nrep", "", CardKind::usual, 1, kNotRead, 1, 1, 0},
    {"dsig_visible_string_in_name", "1111,2222", "der subjectrdn:550403:1a:416e61 dsig", "", CardKind::usual, 1,
     kNotRead, 1, 1, 0},
    {"nrep_utf8_string_not_utf8_in_name", "1111,2222", "der subjectrdn:550403:0c:416eff nrep", "", CardKind::usual, 1,
     kNotRead, 1, 1, 0},
    {"nrep_ca_false_written", "1111,2222", "der cafalse nrep", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"nrep_version_1_written", "1111,2222", "der v1 nrep", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"dsig_indefinite_length", "1111,2222", "der indefinite dsig", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    // An extension of a type nobody decodes has the rules that do not depend on its type.
    {"nrep_boolean_01_in_unknown_extension", "1111,2222", "der extension:3003010101 nrep", "", CardKind::usual, 1,
     kNotDer, 1, 1, 0},
    {"dsig_integer_not_shortest_in_unknown_extension", "1111,2222", "der extension:300402020001 dsig", "",
     CardKind::usual, 1, kNotDer, 1, 1, 0},
    {"nrep_constructed_string_in_unknown_extension", "1111,2222", "der extension:24030401aa nrep", "", CardKind::usual,
     1, kNotDer, 1, 1, 0},
    {"dsig_low_tag_in_two_octets_in_unknown_extension", "1111,2222", "der extension:1f0c0161 dsig", "", CardKind::usual,
     1, kNotDer, 1, 1, 0},
    {"nrep_unused_bit_set_in_unknown_extension", "1111,2222", "der extension:03020781 nrep", "", CardKind::usual, 1,
     kNotDer, 1, 1, 0},
    {"dsig_long_form_in_unknown_extension", "1111,2222", "der extension:308103020101 dsig", "", CardKind::usual, 1,
     kNotDer, 1, 1, 0},
    {"nrep_unused_bits_count_8_in_unknown_extension", "1111,2222", "der extension:03020800 nrep", "", CardKind::usual,
     1, kNotDer, 1, 1, 0},
    // There a FALSE written out is no DEFAULT anyone knows of.
    {"unknown_extension_in_der", "1111,2222", "der extension:3006010100020101 dsig", "", CardKind::usual, 0, kRenewed,
     3, 1, 2},
    // Refused when expired, after the key check, both before the first write; a validity that
    // starts in the future is taken (the client's clock may run behind).
    {"dsig_expired", "1111,2222", "der expired dsig", "", CardKind::usual, 1, kDsExpired, 1, 1, 0},
    {"nrep_expired", "1111,2222", "der expired nrep", "", CardKind::usual, 1, kNrExpired, 1, 1, 0},
    {"nrep_valid_from_tomorrow", "1111,2222", "der notyetvalid nrep", "", CardKind::usual, 0, kRenewed, 3, 1, 2},
    {"dsig_expired_nrep_for_another_key", "1111,2222", "der expired dsig + otherkey nrep", "", CardKind::usual, 1,
     kOtherNrKey, 1, 1, 0},
    // Only certificates for the keys the requests were signed for reach the card; both are
    // checked before the first write.
    {"dsig_for_another_key", "1111,2222", "otherkey dsig", "", CardKind::usual, 1, kOtherDsKey, 1, 1, 0},
    {"nrep_for_another_key", "1111,2222", "otherkey nrep", "", CardKind::usual, 1, kOtherNrKey, 1, 1, 0},
    {"dsig_self_signed", "1111,2222", "selfsigned dsig", "", CardKind::usual, 1, kOtherDsKey, 1, 1, 0},
    {"nrep_self_signed", "1111,2222", "selfsigned nrep", "", CardKind::usual, 1, kOtherNrKey, 1, 1, 0},
    // The same key bits under another algorithm, with or without its parameters, are another key.
    {"dsig_key_as_rsassa_pss", "1111,2222", "pss dsig", "", CardKind::usual, 1, kOtherDsKey, 1, 1, 0},
    {"nrep_key_as_rsassa_pss_with_parameters", "1111,2222", "pssparams nrep", "", CardKind::usual, 1, kOtherNrKey, 1, 1,
     0},
    // An rsaEncryption key without its NULL parameters is no certificate in the check's rules
    // (Go's reader refuses it) before it could be another key.
    {"nrep_key_without_parameters", "1111,2222", "noparams nrep", "", CardKind::usual, 1, kNotDer, 1, 1, 0},
    // A certificate no request was made for fails the whole reply, the valid "dsig" too.
    {"nrep_not_asked_for", "1111", "dsig-as-nrep", "", CardKind::onlyDigitalSignature, 1, kNrNotRequested, 1, 1, 0},
    // The renewed certificate is the second the card lists: its key identifier, not the CA's.
    {"ca_certificate_first", "1111", "", "", CardKind::caCertificateFirst, 0, kRenewed, 2, 1, 1},
    // The renewed non-repudiation certificate is the first the card lists.
    {"non_repudiation_first", "1111,1111", "", "", CardKind::nonRepudiationFirst, 0, kRenewed, 2, 1, 2},
    {"card_refuses_the_write", "1111,2222", "", "C_CreateObject=0x101", CardKind::usual, 1,
     "writeCertificate(Digital Signature): C_CreateObject() error: 0x0101", 1, 1, 1},
    // The first new certificate is taken off the card again.
    {"card_refuses_the_second_write", "1111,2222", "", "C_CreateObject=0x101@2", CardKind::usual, 1,
     "C_CreateObject() error: 0x0101", 1, 1, 2},
};

// The C_CreateObject calls the card journal holds.
int objectsOffered(const fs::path& journal) {
    std::istringstream in(readFile(journal));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind("C_CreateObject ", 0) == 0 ? 1 : 0;
    return count;
}

void RenewalTest::checkFullRow(const FullRow& row, const fs::path& journal) {
    SCOPED_TRACE(row.name);
    quilmo::testing::CardOptions options;
    if (row.card == CardKind::onlyDigitalSignature) options.keyUsages = {"", "critical,keyEncipherment"};
    options.caCertificateFirst = row.card == CardKind::caCertificateFirst;
    options.nonRepudiationFirst = row.card == CardKind::nonRepudiationFirst;
    remakeCard(options);
    std::error_code ignored;
    fs::remove(journal, ignored);
    service_.behave(row.behaviour);
    const std::size_t before = service_.requests().size();
    ScopedEnvironment fault;
    if (*row.cardFault != 0) fault.set("QUILMO_CARD_FAULT", row.cardFault);
    ChildResult result = runFullRow(row.name, row.pins);
    fault.set("QUILMO_CARD_FAULT", "");
    EXPECT_EQ(result.exitCode, row.exitCode) << result.output;
    ASSERT_EQ(result.windows.size(), 1u) << result.output;
    EXPECT_NE(result.windows.front().find(row.textFragment), std::string::npos) << result.windows.front();
    expectCredentialsGone(result);
    EXPECT_EQ(cardCertificates(0), row.card == CardKind::usual || row.card == CardKind::onlyDigitalSignature ? 1u : 2u);
    EXPECT_EQ(cardCertificates(1), row.slot1Objects);
    EXPECT_EQ(objectsOffered(journal), row.objectsOffered) << readFile(journal);
    // Each new certificate stands under the key identifier of the certificate it renews.
    int written = 0;
    for (const quilmo::testing::StoredCertificate& stored : quilmo::testing::readCertificates(1)) {
        const std::size_t suffix = stored.label.rfind(" - 2");
        if (suffix == std::string::npos) continue;
        ++written;
        const auto renewed = std::find_if(card_.certificates.begin(), card_.certificates.end(),
                                          [&](const auto& c) { return c.label == stored.label.substr(0, suffix); });
        ASSERT_NE(renewed, card_.certificates.end()) << stored.label;
        EXPECT_EQ(stored.id, renewed->id) << stored.label;
    }
    if (row.exitCode == 0) {
        EXPECT_EQ(written, row.objectsOffered);
    }
    EXPECT_EQ(serviceBodies(before + row.requestsSent).size(), before + row.requestsSent);
    if (std::string(row.pins).find('+') != std::string::npos) {
        EXPECT_EQ(result.prompts, (std::vector<std::string>{"pin=1", "restart", "pin=3", "pin=4"}));
    }
    if (row.card == CardKind::onlyDigitalSignature) {
        const auto sent = properties(serviceBodies(1).back());
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(sent[0].second, "");  // req_nrep
        EXPECT_TRUE(requestVerifies(sent[1].second));
        EXPECT_EQ(sent[4].second, "");  // cert_nrep
    }
}

TEST_F(RenewalTest, OutcomeTableThroughStart) {
    const fs::path journal = private_.root / "journal";
    env_.set("QUILMO_CARD_JOURNAL", journal.string());
    for (const FullRow& row : kFullRows) checkFullRow(row, journal);
}

// Certificates a hostile authority could issue (der_cases.h), each in a whole renewal: one that
// breaks DER or X.509's structure fails the reply before the first write, as a value that is
// no certificate does; one close to a rule, or that only a path validator or a character-set
// check would refuse, is written as issued. Two tests, so that they run beside each other.
void RenewalTest::checkDerCases(bool stored) {
    const fs::path journal = private_.root / "journal";
    env_.set("QUILMO_CARD_JOURNAL", journal.string());
    int rows = 0;
    for (const quilmo::apptest::DerCase& derCase : quilmo::apptest::kDerCases) {
        if (derCase.stored != stored) continue;
        ++rows;
        const std::string behaviour = std::string("der ") + derCase.change + " " + derCase.which;
        checkFullRow(
            stored ? FullRow{derCase.name, "1111,2222", behaviour.c_str(), "", CardKind::usual, 0, kRenewed, 3, 1, 2}
                   : FullRow{derCase.name, "1111,2222", behaviour.c_str(), "", CardKind::usual, 1, kNotDer, 1, 1, 0},
            journal);
    }
    EXPECT_GT(rows, 20);
}

TEST_F(RenewalTest, CertificatesBreakingDerOrX509AreRefusedThroughStart) { checkDerCases(false); }

TEST_F(RenewalTest, CertificatesCloseToTheRulesAreStoredThroughStart) { checkDerCases(true); }

// OpenSC's pkcs11-spy as the card module, in front of the stand-in: a module that exports every
// entry point and calls the library behind it through its function table. The whole renewal
// passes through it.
TEST_F(RenewalTest, AWholeRenewalPassesThroughPkcs11Spy) {
    const fs::path spy = "/usr/lib/x86_64-linux-gnu/pkcs11-spy.so";
    ASSERT_TRUE(fs::exists(spy)) << "opensc-pkcs11 is not installed (scripts/install-deps)";
    std::ofstream(private_.workFolder() / "libp11.ini") << "[SmartCardDynLoad]\nLibrary1=" << spy.string() << "\n";
    const fs::path spyLog = private_.root / "spy.log";
    ScopedEnvironment through;
    through.set("PKCS11SPY", quilmo::testing::standInModulePath());
    through.set("PKCS11SPY_OUTPUT", spyLog.string());
    const ChildResult result = runFullRow("through_pkcs11_spy", "1111,2222");
    EXPECT_EQ(result.exitCode, 0) << result.output << private_.traceLog();
    ASSERT_EQ(result.windows.size(), 1u) << result.output;
    EXPECT_NE(result.windows.front().find(kRenewed), std::string::npos) << result.windows.front();
    expectCredentialsGone(result);
    EXPECT_EQ(cardCertificates(0), 1u);
    EXPECT_EQ(cardCertificates(1), 3u);
    // Both new certificates went through the spy, each created with CKR_OK.
    std::istringstream log(readFile(spyLog));
    std::vector<std::string> created;
    bool inCreate = false;
    for (std::string line; std::getline(log, line);) {
        if (line.find(": C_CreateObject") != std::string::npos) inCreate = true;
        if (inCreate && line.rfind("Returned:", 0) == 0) {
            created.push_back(line);
            inCreate = false;
        }
    }
    EXPECT_EQ(created, (std::vector<std::string>{"Returned:  0 CKR_OK", "Returned:  0 CKR_OK"}));
}

// Without the card middleware's registry keys (its versions, its install folder) the renewal
// still succeeds: they only name the version in the trace and the program to restart.
TEST_F(RenewalTest, WithoutTheMiddlewareKeysTheRenewalStillSucceeds) {
    std::string reg = readFile(private_.root / "hklm.reg");
    const std::size_t middleware = reg.find("\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]");
    ASSERT_NE(middleware, std::string::npos) << reg;
    reg.resize(middleware + 1);
    std::ofstream(private_.root / "hklm.reg") << reg;
    const ChildResult result = runFullRow("without_middleware_keys", "1111,2222");
    EXPECT_EQ(result.exitCode, 0) << result.output << private_.traceLog();
    ASSERT_EQ(result.windows.size(), 1u) << result.output;
    EXPECT_NE(result.windows.front().find(kRenewed), std::string::npos) << result.windows.front();
    EXPECT_EQ(cardCertificates(1), 3u);
    EXPECT_NE(private_.traceLog().find("Using Personal version \n"), std::string::npos) << private_.traceLog();
    // The stand-in middleware was not started again: its folder was nowhere registered.
    EXPECT_EQ(middlewareStarts().size(), 1u);
}

// A card write that fails once the reply was accepted loses nothing: the issued certificates
// are saved first, a first new certificate already written is taken off the card, and the
// report says where they are. A card that takes objects only from a logged-in token still
// takes them, the provider having kept the login of the token the certificates go to.
struct CardWriteRow {
    const char* name;
    const char* pins;
    const char* behaviour;
    const char* cardFault;
    bool onlyDigitalSignature;
    bool writeNeedsLogin;
    bool dataUnusable;  // XDG_DATA_HOME is a file
    int exitCode;
    std::string report;  // the fatal report's message and added lines; "{folder}" and "{data}" filled in
    std::size_t slot1Objects;
    std::vector<std::string> saved;
};

const CardWriteRow kCardWriteRows[] = {
    {"kept_login_writes", "1111,2222", "", "", false, true, false, 0, "", 3, {}},
    {"second_write_refused",
     "1111,2222",
     "",
     "C_CreateObject=0x101@2",
     false,
     false,
     false,
     1,
     "writeCertificate(Non Repudiation): C_CreateObject() error: 0x0101 (257)\n"
     "The issued certificates are saved in {folder}",
     1,
     {"dsig.der", "nrep.der"}},
    {"first_write_refused",
     "1111,2222",
     "",
     "C_CreateObject=0xa2",
     false,
     false,
     false,
     1,
     "writeCertificate(Digital Signature): C_CreateObject() error: 0x00a2 (162)\n"
     "The issued certificates are saved in {folder}",
     1,
     {"dsig.der", "nrep.der"}},
    {"removal_refused",
     "1111,2222",
     "",
     "C_CreateObject=0x101@2,C_DestroyObject=0x5",
     false,
     false,
     false,
     1,
     "writeCertificate(Non Repudiation): C_CreateObject() error: 0x0101 (257)\n"
     "The issued certificates are saved in {folder}\n"
     "The new digital signature certificate remains on the card",
     2,
     {"dsig.der", "nrep.der"}},
    // Unsaved, the new digital-signature certificate is kept where it is.
    {"save_fails",
     "1111,2222",
     "",
     "C_CreateObject=0x101@2",
     false,
     false,
     true,
     1,
     "writeCertificate(Non Repudiation): C_CreateObject() error: 0x0101 (257)\n"
     "The new digital signature certificate remains on the card\n"
     "The issued certificates could not be saved: {data}/quilmo: Not a directory",
     2,
     {}},
    // No request signed on the token written to: its PIN was never given, so it is not logged in.
    {"written_token_not_logged_in",
     "1111",
     "",
     "",
     true,
     true,
     false,
     1,
     "writeCertificate(Digital Signature): C_CreateObject() error: 0x0101 (257)\n"
     "The issued certificates are saved in {folder}",
     1,
     {"dsig.der"}},
    {"reply_refused_before_the_write",
     "1111,2222",
     "otherkey dsig",
     "",
     false,
     false,
     false,
     1,
     "The new digital signature certificate does not match the key on the card",
     1,
     {}},
};

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(RenewalTest, ACardWriteThatFailsLosesNothing) {
    for (const CardWriteRow& row : kCardWriteRows) {
        SCOPED_TRACE(row.name);
        quilmo::testing::CardOptions options;
        if (row.onlyDigitalSignature) options.keyUsages = {"", "critical,keyEncipherment"};
        options.writeNeedsLogin = row.writeNeedsLogin;
        remakeCard(options);
        service_.behave(row.behaviour);
        const fs::path data = private_.root / (row.dataUnusable ? "data-file" : "data");
        if (row.dataUnusable) std::ofstream(data) << "not a folder";
        ScopedEnvironment rowEnv;
        rowEnv.set("XDG_DATA_HOME", data.string());
        if (*row.cardFault != 0) rowEnv.set("QUILMO_CARD_FAULT", row.cardFault);
        const std::size_t traceBefore = quilmo::test::traceEntries(private_.traceLog()).size();
        const ChildResult result = runFullRow(row.name, row.pins);
        rowEnv.set("QUILMO_CARD_FAULT", "");
        EXPECT_EQ(result.exitCode, row.exitCode) << result.output;
        EXPECT_EQ(cardCertificates(0), 1u);
        EXPECT_EQ(cardCertificates(1), row.slot1Objects);
        std::vector<fs::path> folders;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(private_.root / "data" / "quilmo", ignored))
            folders.push_back(entry.path());
        EXPECT_EQ(folders.size(), row.saved.empty() ? 0u : 1u);
        const std::vector<std::string> entries = quilmo::test::traceEntries(private_.traceLog());
        const std::vector<std::string> run(entries.begin() + static_cast<std::ptrdiff_t>(traceBefore), entries.end());
        if (row.exitCode == 0) {
            EXPECT_EQ(result.windows.size(), 1u) << result.output;
            if (!result.windows.empty()) {
                EXPECT_NE(result.windows.front().find(kRenewed), std::string::npos) << result.windows.front();
            }
        } else {
            std::string report = row.report;
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"{folder}", folders.empty() ? "" : folders.front().string()},
                  {"{data}", data.string()}}) {
                if (const std::size_t at = report.find(mark); at != std::string::npos)
                    report.replace(at, mark.size(), value);
            }
            EXPECT_EQ(result.windows, std::vector<std::string>{"Error|Unexpected system error:\n" + report +
                                                               "\n\nPlease contact your software manufacturer"});
        }
        if (!folders.empty()) {
            const fs::path& folder = folders.front();
            EXPECT_EQ(modeOf(folder), 0700u);
            const auto savedAt = std::find(run.begin(), run.end(), "Issued certificates saved in " + folder.string());
            EXPECT_NE(savedAt, run.end());
            // Saved before anything on the card is undone.
            const auto removedAt = std::find_if(run.begin(), run.end(), [](const std::string& entry) {
                return entry.rfind("Removing object ", 0) == 0;
            });
            EXPECT_LT(savedAt, removedAt);
            std::vector<std::string> files;
            for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, row.saved);
            // Each exactly as the authority issued it.
            for (const std::string& file : row.saved) {
                EXPECT_EQ(modeOf(folder / file), 0600u) << file;
                const std::string property = "Response property: " + file.substr(0, 4) + " = ";
                const auto issued = std::find_if(
                    run.begin(), run.end(), [&](const std::string& entry) { return entry.rfind(property, 0) == 0; });
                EXPECT_NE(issued, run.end()) << property;
                if (issued == run.end()) continue;
                const Bytes bytes = fromBase64(issued->substr(property.size()));
                EXPECT_FALSE(bytes.empty());
                const std::string saved = readFile(folder / file);
                EXPECT_EQ(Bytes(saved.begin(), saved.end()), bytes) << file;
            }
        }
        fs::remove_all(private_.root / "data", ignored);
        fs::remove(private_.root / "data-file", ignored);
    }
}

// A state of the card the user can act on, wherever in the two signings it shows (a PIN
// locked at the login or before the prompt, a PIN expired, the card taken out or its token
// gone): the provider names the token in the state's box, then the renewal ends with its
// report; nothing reached the service or the card.
TEST_F(RenewalTest, AStateTheUserCanActOnIsNamedBeforeTheReport) {
    const std::string locked = "The PIN of \"Quilmo Card PIN1\" is locked.\nThe card's issuer can unlock it.";
    const std::string expired =
        "The PIN of \"Quilmo Card PIN1\" has expired.\nChange it with the card's tools, then start again.";
    const auto removed = [](const std::string& label) {
        return "The card of \"" + label + "\" was removed.\nPut the card back and start again.";
    };
    struct Row {
        const char* name;
        const char* pins;
        const char* variable;  // how the stand-in tells the state
        const char* value;
        std::vector<std::string> prompts;
        std::string text;  // the box's
        const char* code;  // in the report
    };
    const Row rows[] = {
        {"pin_locked_at_the_login", "1111", "QUILMO_CARD_FAULT", "C_Login=0xa4", {"pin=1"}, locked, "-2146434964"},
        {"pin_locked_before_the_prompt", "", "QUILMO_CARD_TOKEN_FLAGS", "0x40000", {}, locked, "-2146434964"},
        {"pin_expired_at_the_login", "1111", "QUILMO_CARD_FAULT", "C_Login=0xa3", {"pin=1"}, expired, "-2146893792"},
        {"pin_expired_at_the_signing",
         "1111",
         "QUILMO_CARD_FAULT",
         "C_SignInit=0xa3",
         {"pin=1"},
         expired,
         "-2146893792"},
        {"card_removed_at_the_login",
         "1111",
         "QUILMO_CARD_FAULT",
         "C_Login=0x32",
         {"pin=1"},
         removed("Quilmo Card PIN1"),
         "-2146434967"},
        // The start-up read opens a session on each of the two tokens; the length query is third.
        {"token_gone_at_the_length_query",
         "",
         "QUILMO_CARD_FAULT",
         "C_OpenSession=0xe0@3",
         {},
         removed("Quilmo Card PIN1"),
         "-2146434967"},
        {"token_gone_at_the_signing",
         "1111",
         "QUILMO_CARD_FAULT",
         "C_Sign=0xe0",
         {"pin=1"},
         removed("Quilmo Card PIN1"),
         "-2146434967"},
        {"card_removed_at_the_second_signing",
         "1111,2222",
         "QUILMO_CARD_FAULT",
         "C_Sign=0x32@2",
         {"pin=1", "pin=2"},
         removed("Quilmo Card PIN2"),
         "-2146434967"},
        // The first token signed and stayed logged in; the second signing's check of its kept
        // session (the first was at that login) answers that the card went away.
        {"kept_session_gone_at_the_second_signing",
         "1111,2222",
         "QUILMO_CARD_FAULT",
         "C_GetSessionInfo=0x32@2",
         {"pin=1"},
         removed("Quilmo Card PIN1"),
         "-2146434967"},
    };
    const fs::path journal = private_.root / "journal";
    env_.set("QUILMO_CARD_JOURNAL", journal.string());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remakeCard({});
        const std::size_t before = service_.requests().size();
        ChildResult result;
        {
            ScopedEnvironment state;
            state.set(row.variable, row.value);
            result = runFullRow(row.name, row.pins);
        }
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(result.prompts, row.prompts);
        // The box is captioned with the label its text names.
        const std::size_t quote = row.text.find('"');
        const std::string label = row.text.substr(quote + 1, row.text.find('"', quote + 1) - quote - 1);
        EXPECT_EQ(result.windows, (std::vector<std::string>{
                                      "PIN - " + label + "|" + row.text,
                                      "Error|Unexpected system error:\nCryptSignAndEncodeCertificate(): " +
                                          std::string(row.code) + "\n\nPlease contact your software manufacturer"}))
            << result.output;
        EXPECT_EQ(result.styles, (std::vector<std::string>{"icon=16|buttons=1,", "icon=16|buttons=1,"}));
        // The call was never reached: no credential file was written.
        for (const std::string& state : result.states) EXPECT_EQ(state.rfind("tmp=0|", 0), 0u) << state;
        EXPECT_EQ(temporaryCredentialFiles(private_.root / "tmp"), 0);
        EXPECT_EQ(service_.requests().size(), before);
        EXPECT_EQ(cardCertificates(0), 1u);
        EXPECT_EQ(cardCertificates(1), 1u);
        EXPECT_EQ(objectsOffered(journal), 0) << readFile(journal);
    }
}

// A window of the renewal that is not on screen in time ends the program with its caption and
// where the renewal stands (the card, and the service, as the user must know them), without the
// credential files, exit code 1. The notice runs the program's own 10 seconds.
TEST_F(RenewalTest, AWindowNotOnScreenInTimeEndsSayingWhereTheRenewalStands) {
    struct Row {
        const char* name;
        const char* caption;  // of the window never painted
        int milliseconds;     // 0: the program's own time
        const char* behaviour;
        const char* cardFault;
        bool dataUnusable;  // the issued certificates cannot be saved
        const char* renewal;
        std::size_t slot1Objects;  // certificates in slot 1 afterwards
        bool requestSent;
    };
    const Row rows[] = {
        {"notice", "Obaveštenje", 0, "", "", false, "Renewal: nothing sent, nothing written to the card.", 1, false},
        {"pin_prompt", "PIN - Quilmo Card PIN1", 1000, "", "", false,
         "Renewal: nothing sent, nothing written to the card.", 1, false},
        {"server_error_dialog", "Dialog", 1000, "status -7 refused", "", false,
         "Renewal: requests sent, nothing written to the card.", 1, true},
        {"success_dialog", "Uspešno ste obnovili sertifikat", 1000, "", "", false,
         "Renewal: both new certificates written to the card.", 3, true},
        {"report_after_the_second_write_failed_unsaved", "Error", 1000, "", "C_CreateObject=0x101@2", true,
         "Renewal: the new digital signature certificate written to the card.", 2, true},
        {"report_after_the_second_write_failed_saved", "Error", 1000, "", "C_CreateObject=0x101@2", false,
         "Renewal: the issued certificates are saved in {folder}.", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remakeCard({});
        service_.behave(row.behaviour);
        const std::size_t before = service_.requests().size();
        const fs::path data = private_.root / (row.dataUnusable ? "data-file" : "data");
        if (row.dataUnusable) std::ofstream(data) << "not a folder";
        ScopedEnvironment rowEnv;
        rowEnv.set("XDG_DATA_HOME", data.string());
        rowEnv.set("QUILMO_RENEWAL_UNPAINTED", row.caption);
        if (row.milliseconds != 0) rowEnv.set("QUILMO_RENEWAL_WINDOW_MS", std::to_string(row.milliseconds));
        if (*row.cardFault != 0) rowEnv.set("QUILMO_CARD_FAULT", row.cardFault);
        const auto start = std::chrono::steady_clock::now();
        const ChildResult result = runFullRow(row.name, "1111,2222");
        const auto took = std::chrono::steady_clock::now() - start;
        rowEnv.set("QUILMO_CARD_FAULT", "");
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(result.fields.count("unpainted"), 1u) << result.output;
        if (row.milliseconds == 0) {
            EXPECT_GE(took, std::chrono::seconds(10));
        }
        std::string renewal = row.renewal;
        std::error_code ignored;
        if (const std::size_t at = renewal.find("{folder}"); at != std::string::npos) {
            std::vector<fs::path> folders;
            for (const auto& entry : fs::directory_iterator(private_.root / "data" / "quilmo", ignored))
                folders.push_back(entry.path());
            ASSERT_EQ(folders.size(), 1u);
            renewal.replace(at, 8, folders.front().string());
        }
        const std::string lines =
            std::string("Window not on screen within 10 seconds: \"") + row.caption + "\"\n" + renewal + "\n";
        EXPECT_NE(result.output.find(lines), std::string::npos) << result.output;
        const std::vector<std::string> trace = quilmo::test::traceEntries(private_.traceLog());
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[trace.size() - 2] + "\n" + trace.back() + "\n", lines);
        EXPECT_EQ(temporaryCredentialFiles(private_.root / "tmp"), 0);
        EXPECT_EQ(service_.requests().size() > before, row.requestSent);
        EXPECT_EQ(cardCertificates(0), 1u);
        EXPECT_EQ(cardCertificates(1), row.slot1Objects);
        fs::remove_all(private_.root / "data", ignored);
        fs::remove(private_.root / "data-file", ignored);
        clearTemporaryFolder();
    }
}

}  // namespace

namespace {

// The reply is bounded: at most 1 MiB of message, inflated bytes counted, and the whole
// exchange within its time-out (two seconds here, two minutes in the program). A reply within
// both renews; beyond either it fails as a broken connection does, and the card stays as it was.
struct BoundsRow {
    const char* name;
    const char* behaviour;
    int transferSeconds;  // 0: the program's own
    const char* refusal;  // in the server-error dialog; null when the reply renews
};

const BoundsRow kBoundsRows[] = {
    {"whole_reply_of_1MiB", "length 1048576", 0, nullptr},
    {"whole_reply_a_byte_longer", "length 1048577", 0, "max message length exceeded"},
    {"gzip_within_the_cap", "gzip 1000000", 0, nullptr},
    // 100 KB on the wire, 16 MiB inflated.
    {"gzip_bomb", "gzip 16777216", 0, "max message length exceeded"},
    {"trickled_past_the_transfer_time_out", "trickle 10", 2, "timed out"},
};

TEST_F(RenewalTest, TheReplyIsBoundedInSizeAndTime) {
    for (const BoundsRow& row : kBoundsRows) {
        SCOPED_TRACE(row.name);
        remakeCard({});
        service_.behave(row.behaviour);
        ScopedEnvironment limit;
        if (row.transferSeconds != 0) limit.set("QUILMO_RENEWAL_TRANSFER_SECONDS", std::to_string(row.transferSeconds));
        const auto start = std::chrono::steady_clock::now();
        const ChildResult result = runFullRow(row.name, "1111,2222");
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(result.windows.size(), 1u) << result.output;
        expectCredentialsGone(result);
        if (row.refusal == nullptr) {
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_NE(result.windows.front().find("Novi, obnovljeni sertifikat"), std::string::npos)
                << result.windows.front();
            EXPECT_EQ(cardCertificates(1), 3u);
            continue;
        }
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.windows.front().find(row.refusal), std::string::npos) << result.windows.front();
        EXPECT_NE(private_.traceLog().find("Received SOAP fault: "), std::string::npos);
        EXPECT_EQ(cardCertificates(0), 1u);
        EXPECT_EQ(cardCertificates(1), 1u);
        // Well before the 30-second stall of a socket read could end it.
        if (row.transferSeconds != 0) {
            EXPECT_GE(seconds, row.transferSeconds);
            EXPECT_LT(seconds, row.transferSeconds + 15);
        }
    }
}

// The renewal child of this process (started by runRow), or 0 while there is none.
pid_t renewalChild() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(entry.path() / "stat");
        int parent = 0;
        if (std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d", &parent) != 1 || parent != getpid()) continue;
        if (readFile(entry.path() / "cmdline").find("RenewalChild.Run") != std::string::npos) return std::stoi(name);
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A signal that ends the program during the call takes the credential files with it, and the
// program still ends by that signal. The address sanitizer keeps its own handler for the crash
// signals it reports (SIGSEGV, SIGBUS): after the removal it reports the signal and ends with
// its exit code 1.
struct SignalRow {
    int signal;
    bool sanitizerReports;
};

const SignalRow kSignalRows[] = {
    {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false},  {SIGQUIT, false}, {SIGABRT, false},
    {SIGSEGV, true},  {SIGBUS, true},  {SIGUSR1, false}, {SIGUSR2, false}, {SIGALRM, false},
    {SIGXCPU, false}, {SIGSYS, false}, {SIGPWR, false},  {0, false},  // 0: SIGRTMIN
};

TEST_F(RenewalTest, ASignalDuringTheCallRemovesTheCredentialFiles) {
    service_.behave("delay 4000");
    for (const SignalRow& row : kSignalRows) {
        const int signal = row.signal != 0 ? row.signal : SIGRTMIN;
        SCOPED_TRACE(strsignal(signal));
        // The child gets the default disposition, whatever this process was started with.
        struct sigaction inherited {};
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, &inherited);
        const std::size_t callsBefore = quilmo::test::traceEntries(private_.traceLog()).size();
        ChildResult result;
        std::thread child([&] { result = runRow(std::string("signal_") + std::to_string(signal), false, 45, 60); });
        // In the call: its trace line written and the two files there.
        pid_t pid = 0;
        for (int i = 0; i < 300; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::vector<std::string> entries = quilmo::test::traceEntries(private_.traceLog());
            const bool calling =
                entries.size() > callsBefore &&
                std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(callsBefore), entries.end(),
                            [](const std::string& e) { return e.rfind("Calling certificate renewal", 0) == 0; });
            if (calling && temporaryCredentialFiles(private_.root / "tmp") == 2 && (pid = renewalChild()) != 0) break;
        }
        EXPECT_NE(pid, 0) << "the call did not begin";
        if (pid != 0) kill(pid, signal);
        child.join();
        sigaction(signal, &inherited, nullptr);
        EXPECT_EQ(result.exitCode, kAddressSanitizer && row.sanitizerReports ? 1 : 128 + signal) << result.output;
        EXPECT_EQ(temporaryCredentialFiles(private_.root / "tmp"), 0);
        clearTemporaryFolder();
    }
}

// Every other end of the process while the credential files exist removes them first, within
// a time limit: the fatal-error reporter's exit, an allocation that cannot be met or a
// std::bad_alloc that nothing catches (on the application's thread with no lock of ours held:
// the box; under the lock that an exit handler takes, or on another thread: no box, at once),
// and an exception that leaves the call. The
// address sanitizer's allocator reports such an allocation itself: no report of ours, no box,
// its exit code 1, the files removed all the same.
struct EndRow {
    const char* name;
    const char* end;     // QUILMO_RENEWAL_END of the child
    int exitCode;        // 0: the exception was caught, the dialog went on
    const char* report;  // the message of the fatal report in the trace log (null: none)
    bool box;            // the report also shown in the fatal box
    bool allocation;     // reported by the address sanitizer in its build
};

const EndRow kEndRows[] = {
    {"exception_out_of_the_call", "exception", 0, nullptr, false, false},
    {"fatal_error", "fatal", 1, "Ended with the credential files made", true, false},
    {"out_of_memory", "out_of_memory", 1, "Out of memory", true, true},
    {"out_of_memory_under_a_lock", "out_of_memory_under_a_lock", 1, "Out of memory", false, true},
    {"out_of_memory_on_a_worker", "out_of_memory_on_a_worker", 1, "Out of memory", false, true},
    {"bad_alloc_thrown", "bad_alloc_thrown", 1, "Out of memory", true, false},
    {"bad_alloc_thrown_on_a_worker", "bad_alloc_thrown_on_a_worker", 1, "Out of memory", false, false},
};

TEST_F(RenewalTest, EveryEndWhileTheCredentialFilesExistRemovesThem) {
    service_.behave("delay 4000");
    constexpr int kLimitSeconds = 30;
    for (const EndRow& row : kEndRows) {
        SCOPED_TRACE(row.name);
        ScopedEnvironment end;
        end.set("QUILMO_RENEWAL_END", row.end);
        const std::size_t traceBefore = quilmo::test::traceEntries(private_.traceLog()).size();
        const auto start = std::chrono::steady_clock::now();
        const ChildResult result = runRow(row.name, true, 45, kLimitSeconds);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, kLimitSeconds);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.output;
        EXPECT_EQ(temporaryCredentialFiles(private_.root / "tmp"), 0);
        clearTemporaryFolder();
        if (row.exitCode == 0) {
            EXPECT_EQ(result.fields.at("field|exception"), "out_of_range");
            EXPECT_EQ(result.fields.at("field|afterTheException"), "tmp=0|wiped=1");
            continue;
        }
        const bool onAWorker = std::string(row.end).find("on_a_worker") != std::string::npos;
        if (!onAWorker) {
            EXPECT_EQ(result.fields.at("field|filesMade"), "2");
        }
        EXPECT_EQ(result.fields.count("field|ended"), 0u);
        const bool ours = !(kAddressSanitizer && row.allocation);
        const std::string report =
            std::string("Unexpected system error:\n") + row.report + "\n\nPlease contact your software manufacturer";
        const std::vector<std::string> entries = quilmo::test::traceEntries(private_.traceLog());
        EXPECT_EQ(std::count(entries.begin() + static_cast<std::ptrdiff_t>(traceBefore), entries.end(), report),
                  ours ? 1 : 0)
            << private_.traceLog();
        if (ours && row.box) {
            EXPECT_EQ(result.windows, std::vector<std::string>{"Error|" + report}) << result.output;
        } else {
            EXPECT_TRUE(result.windows.empty()) << result.output;
        }
        if (ours && !row.box) {
            EXPECT_NE(result.output.find(report + "\n"), std::string::npos) << result.output;
        }
    }
}

// The program's own bounds of the exchange, as the call sets them when no test lowers them.
TEST_F(RenewalTest, TheCallRunsWithinTheProgramsOwnBounds) {
    service_.behave("status -3 refused");
    const ChildResult result = runRow("own_bounds");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(result.fields.at("field|transferTimeout"), "120");
    EXPECT_EQ(result.fields.at("field|recvMaxlength"), std::to_string(1024 * 1024));
}

// A stack overflow during the call, on the calling thread or on a thread with the alternate
// signal stack that the program's threads have, and quick_exit: the credential files go first.
// A stack overflow ends by SIGSEGV (the address sanitizer reports it: its exit code 1).
struct CrashRow {
    const char* end;
    int exitCode;
    bool sanitizerReports;
};

const CrashRow kCrashRows[] = {
    {"crash_stack_overflow", 128 + SIGSEGV, true},
    {"crash_stack_overflow_on_a_thread", 128 + SIGSEGV, true},
    {"crash_quick_exit", 3, false},
};

TEST_F(RenewalTest, AStackOverflowOrQuickExitDuringTheCallRemovesTheCredentialFiles) {
    for (const CrashRow& row : kCrashRows) {
        SCOPED_TRACE(row.end);
        ScopedEnvironment end;
        end.set("QUILMO_RENEWAL_END", row.end);
        ChildResult result = runRow(row.end, true, 45, 60);
        EXPECT_EQ(result.exitCode, kAddressSanitizer && row.sanitizerReports ? 1 : row.exitCode) << result.output;
        EXPECT_EQ(result.fields["field|filesMade"], "2") << result.output;
        EXPECT_EQ(result.fields.count("field|ended"), 0u);
        EXPECT_EQ(temporaryCredentialFiles(private_.root / "tmp"), 0);
        clearTemporaryFolder();
    }
}

// A crash passed on to a handler that was there before the call reaches it once, as the
// system would have called it (its form, its mask, the signal blocked unless SA_NODEFER, its
// disposition reset with SA_RESETHAND); when it returns, the program ends by the signal with
// the credential files gone, instead of running the faulting instruction again for ever.
struct EarlierRow {
    const char* kind;
    const char* note;  // the handler's line in the notes
};

const EarlierRow kEarlierRows[] = {
    {"resethand", "form=plain|address=1|self=1|usr2=0|term=0|reset=1"},
    {"plain", "form=plain|address=1|self=1|usr2=0|term=0|reset=0"},
    {"siginfo", "form=siginfo|address=1|self=1|usr2=0|term=0|reset=0"},
    {"nodefer", "form=plain|address=1|self=0|usr2=0|term=0|reset=0"},
    {"mask", "form=plain|address=1|self=1|usr2=1|term=0|reset=0"},
};

TEST_F(RenewalTest, ACrashPassedToAnEarlierHandlerEndsByTheSignal) {
    for (const EarlierRow& row : kEarlierRows) {
        SCOPED_TRACE(row.kind);
        ScopedEnvironment end;
        end.set("QUILMO_RENEWAL_END", "crash_fault");
        end.set("QUILMO_RENEWAL_EARLIER", row.kind);
        ChildResult result = runRow(std::string("earlier_") + row.kind, true, 45, 30);
        EXPECT_EQ(result.exitCode, 128 + SIGSEGV) << result.output;
        EXPECT_EQ(result.fields["field|filesMade"], "2") << result.output;
        EXPECT_EQ(result.fields.count("field|ended"), 0u);
        EXPECT_EQ(temporaryCredentialFiles(private_.root / "tmp"), 0);
        clearTemporaryFolder();
        std::vector<std::string> runs;
        std::istringstream notes(readFile(private_.root / (std::string("notes-earlier_") + row.kind)));
        for (std::string line; std::getline(notes, line);) {
            if (line.rfind("earlier|", 0) == 0) runs.push_back(line.substr(8));
        }
        EXPECT_EQ(runs, std::vector<std::string>{row.note});
    }
}

}  // namespace

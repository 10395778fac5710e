#include "app/morwick_app.h"

#include "app/credentials.h"
#include "app/morwick_dlg.h"
#include "app/renewal_state.h"
#include "common/diagnostics.h"

#include <platform/framework.h>
#include <platform/own_lock.h>
#include <platform/pin_prompt.h>
#include <platform/window_watch.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>

namespace {

// Held from the start and given back before the report, so that the box can still be made
// and painted when memory has run out.
constexpr std::size_t kEmergencyReserve = 8 * 1024 * 1024;
std::atomic<void*> emergencyReserve{nullptr};

std::terminate_handler previousTerminate = nullptr;

// A std::bad_alloc that nothing caught (thrown by a library without the new-handler, on any
// thread, or out of a function that may not throw) ends as a failed operator new does; so
// does a thread that could not be created (std::thread says so with EAGAIN).
[[noreturn]] void endOnUncaughtException() {
    if (const std::exception_ptr uncaught = std::current_exception()) {
        try {
            std::rethrow_exception(uncaught);
        } catch (const std::bad_alloc&) {
            reportOutOfMemory();
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::resource_unavailable_try_again) reportOutOfMemory();
        } catch (...) {
        }
    }
    if (previousTerminate != nullptr) previousTerminate();
    std::abort();
}

#if !defined(__SANITIZE_ADDRESS__)
// (In the asan build the sanitizer's allocator never gives null: it reports and ends the
// process, and its own crash handler stays.)

// With less address space left than this, a crash is taken for a library's own failed
// allocation: the largest that the program's libraries ask for are a few MiB (a window's image,
// the reply), and a failed one leaves less than that.
constexpr std::size_t kShortOfMemory = 16 * 1024 * 1024;

bool shortOfMemory() noexcept {
    void* const probe = mmap(nullptr, kShortOfMemory, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return true;
    munmap(probe, kShortOfMemory);
    return false;
}

// Libraries that use what malloc gives without looking at it (Qt's own containers among them)
// crash where memory has run out, and glib aborts: before anything was reported. Such an end is
// that of out of memory, without a box (the code that crashed may hold any lock): the
// credential files removed, the report written, exit code 1. A crash of another cause ends as
// it would have.
void endCrashForLackOfMemory(int signal) {
    if (shortOfMemory()) {
        removeCredentialFilesAtEnd();
        writeFatalReport("Out of memory");
        _exit(1);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void endCrashesForLackOfMemory() {
    struct sigaction crash {};
    crash.sa_handler = endCrashForLackOfMemory;
    crash.sa_flags = SA_ONSTACK;
    sigemptyset(&crash.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT}) sigaction(signal, &crash, nullptr);
}
#endif

}  // namespace

void protectProcess() {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::set_new_handler([] { reportOutOfMemory(); });
    static std::once_flag once;
    std::call_once(once, [] {
        previousTerminate = std::set_terminate(endOnUncaughtException);
        emergencyReserve = std::malloc(kEmergencyReserve);
#if !defined(__SANITIZE_ADDRESS__)
        endCrashesForLackOfMemory();
#endif
        // Made now, while there is memory for its thread: a window the program waits on that
        // never reaches the screen then ends the process, saying where the renewal stands.
        setRenewalState(RenewalState::NothingSent);
        if (!platform::startWindowWatch(&writeTraceAndStandardError)) reportOutOfMemory();
    });
}

void reportOutOfMemory() {
    // The credential files go first, whatever follows.
    removeCredentialFilesAtEnd();
    // A report is under way (this one's own box, or another's, ran out of memory): no second box.
    if (!beginFatalReport()) endDuringFatalReport("Out of memory");
    // A library that ends the process when its own allocation fails (glib aborts) or crashes
    // on it may do so on another thread while the report is under way: the same end. (On the
    // thread's alternate signal stack where it has one, so that a full stack is no exception.)
    struct sigaction sameEnd {};
    sameEnd.sa_handler = [](int) { _exit(1); };
    sameEnd.sa_flags = SA_ONSTACK;
    sigemptyset(&sameEnd.sa_mask);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS}) sigaction(signal, &sameEnd, nullptr);
    std::free(emergencyReserve.exchange(nullptr));
    writeFatalReport("Out of memory");
    // The box needs the application's thread; and a lock of ours that this thread holds could
    // be waited for by the box or by the exit handlers after it.
    if (platform::onApplicationThread() && !platform::holdsOwnLock()) showFatalBox("Out of memory");
    _exit(1);
}

void endUnlessTheKeyboardWorks() {
    if (platform::keyboardUsable()) return;
    showFatalReport(
        "The keyboard cannot be used: the system could not make its keyboard map, most likely for lack of "
        "memory. Close other programs, then start Quilmo again.");
}

BEGIN_MESSAGE_MAP(CMorwickApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CMorwickApp::CMorwickApp() = default;

void CMorwickApp::ProtectProcess() { protectProcess(); }

BOOL CMorwickApp::InitInstance() {
    try {
        traceLog("---------- Application entry ---------");
        endUnlessTheKeyboardWorks();
        AfxEnableControlContainer();
        AfxInitRichEdit();
        loadCredentials();
        CMorwickDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        // The dialog is gone once this returns; the framework must not reach it through here.
        m_pMainWnd = nullptr;
        platform::closeProviderSessions();
        releaseCertificateList();
    } catch (const std::bad_alloc&) {
        m_pMainWnd = nullptr;
        reportOutOfMemory();
    }
    return FALSE;
}

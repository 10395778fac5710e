#include <QApplication>
#include <QWidget>
#include <QInputDevice>
#include <QPointingDevice>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include <xcb/xcb.h>

#include "internal.h"
#include "platform/framework.h"
#include "platform/own_lock.h"
#include "platform/pin_prompt.h"
#include "platform/window_watch.h"

namespace {

CWinApp* currentApp = nullptr;

// The thread of the application's windows. QThread::currentThread() would make an object for a
// thread that Qt did not start; its id needs none.
std::atomic<Qt::HANDLE> applicationThread{nullptr};

void noteApplicationThread() {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        applicationThread = QThread::currentThreadId();
    }
}

HWND mainWindowHandle() {
    CWnd* main = AfxGetMainWnd();
    return main != nullptr ? main->m_hWnd : nullptr;
}

}  // namespace

namespace platform::ui {
namespace {

QtMessageHandler previousHandler = nullptr;

// Whether a window's worth of memory can still be had.
bool memoryLeft() {
    void* const probe = std::malloc(std::size_t{4} << 20);
    std::free(probe);
    return probe != nullptr;
}

// Where memory (or the room for a thread) has run out, Qt says so and goes on: it then waits
// for ever for a thread it could not create, shows a window it cannot paint, or ends without a
// word of why when its display connection could not allocate. (Qt says the same of a paint on
// an empty picture, with memory to spare.)
bool saysMemoryRanOut(QtMsgType type, const QString& message) {
    return (type == QtWarningMsg || type == QtCriticalMsg) &&
           (message.startsWith(QStringLiteral("QThread::start: Thread creation error")) ||
            (message.contains(QStringLiteral("Paint device returned engine == 0")) && !memoryLeft()) ||
            message.startsWith(QStringLiteral("The X11 connection broke: Out of memory")) ||
            message.startsWith(QStringLiteral("The X11 connection broke (error 3)")));
}

// Ends as an allocation that cannot be met does: through the new-handler, where the program
// set one. Qt says so while it holds locks of its own (a thread's while starting it) or in
// the middle of a paint, so the end shows no box.
void endAsWithoutMemory() {
    const platform::ForeignLock held;
    if (const std::new_handler handler = std::get_new_handler()) handler();
}

// When one of libxcb's own allocations fails, it closes the display connection; a thread that
// waits in it for a reply (the application's, showing or closing a window) then waits for ever,
// and Qt, whose own reader of the connection ends there, never learns of it. The window watch
// looks at the connection each second: its thread is there from the start, where a thread of
// our own made now could not be made once memory is short.
class DisplayConnectionWatch {
public:
    void start() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr) return;
        platform::watchDisplayConnection(&connectionError, x11->connection());
    }
    void stop() { platform::watchDisplayConnection(nullptr, nullptr); }

private:
    static int connectionError(void* connection) noexcept {
        return xcb_connection_has_error(static_cast<xcb_connection_t*>(connection));
    }
};

DisplayConnectionWatch displayConnectionWatch;

// Qt's word that it could not allocate a picture: a window that waits for its first paint then
// may never have one, which is the window watch's evidence. (Of its own it ends nothing: the
// picture may be another's, and the window may still come.)
bool saysNoPicture(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && message.startsWith(QStringLiteral("QImage: out of memory"));
}

// Qt could not make its keyboard map (memory was short as its X connection started): every key
// is then dropped, and a window that waits for one waits for ever.
std::atomic<bool> keyboardMapMissing{false};

bool saysNoKeyboardMap(const QMessageLogContext& context, const QString& message) {
    return context.category != nullptr && std::strcmp(context.category, "qt.qpa.xkeyboard") == 0 &&
           message.contains(QStringLiteral("failed to compile a keymap"));
}

void handleMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The offscreen platform notes on every fixed-size dialog that it cannot pass size hints
    // on; that says nothing about the program.
    if (message.contains(QStringLiteral("propagateSizeHints"))) {
        return;
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
    if (saysMemoryRanOut(type, message)) {
        endAsWithoutMemory();
    }
    if (saysNoPicture(type, message)) platform::noteWindowEvidence(platform::WindowEvidence::QtNoPicture);
    if (saysNoKeyboardMap(context, message)) keyboardMapMissing = true;
    if (type == QtFatalMsg) {
        // Qt would abort once this returns. Its message (a display that cannot be opened, a
        // platform plug-in that cannot be loaded) is on standard error already.
        std::quick_exit(1);
    }
}

// Before the Qt application is made: its start's fatal errors come here too.
void handleToolkitMessages() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        previousHandler = qInstallMessageHandler(&handleMessages);
    }
}

// Deletes the application at the process's end (offscreen only), unless a window is still
// shown: then exit() was called from a handler (a fatal report), Qt's per-thread state is
// partly gone already and deleting the windows would crash. The application is then left to the process's end,
// as the program's own start does (its application is a local of runApplication).
QApplication* leftToTheEnd = nullptr;

struct ApplicationOwner {
    void operator()(QApplication* application) const {
        // A windowing system's plug-in (xcb) tears its connection down in a post routine that
        // reaches globals already gone at this point of the process's end.
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            leftToTheEnd = application;
            return;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                leftToTheEnd = application;
                return;
            }
        }
        delete application;
    }
};

}  // namespace

void ensureApplication() {
    handleToolkitMessages();
    if (QApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "quilmo";
        static char* argv[] = {name, nullptr};
        auto application = std::make_unique<QApplication>(argc, argv);
        // Qt makes some of its globals on first use (the input-device registry on the first
        // key or mouse event) and the application's destructor reaches them. Making them now,
        // before the owner below comes into being, makes the owner go first at exit while
        // they still exist; destroying the application also frees what it holds (font
        // caches), which a leak check would otherwise report.
        QInputDevice::primaryKeyboard();
        QPointingDevice::primaryPointingDevice();
        static std::unique_ptr<QApplication, ApplicationOwner> owner;
        owner.reset(application.release());
        // An application on a display is left to the process's end, its connection with it.
        displayConnectionWatch.start();
    }
    prepareReportBox();
    noteApplicationThread();
    platform::setMessageBoxBackend(&qtMessageBox);
    platform::setPinPromptBackend(&qtPinBackend);
    platform::setMainWindowProvider(&mainWindowHandle);
    offerRunModal();
}

int runApplication(int argc, char** argv) {
    handleToolkitMessages();
    std::unique_ptr<QApplication> application;
    if (QApplication::instance() == nullptr) {
        application = std::make_unique<QApplication>(argc, argv);
    }
    prepareReportBox();
    displayConnectionWatch.start();
    // Declared after the application, so it goes first: the connection goes with the application.
    const std::unique_ptr<DisplayConnectionWatch, void (*)(DisplayConnectionWatch*)> watching(
        &displayConnectionWatch, [](DisplayConnectionWatch* watch) { watch->stop(); });
    noteApplicationThread();
    platform::setMessageBoxBackend(&qtMessageBox);
    platform::setPinPromptBackend(&qtPinBackend);
    platform::setMainWindowProvider(&mainWindowHandle);
    offerRunModal();
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return 1;
    }
    if (app->m_pszAppName == nullptr) {
        app->m_pszAppName = platform::res::applicationTitle();
    }
    // No application display name: Qt would add it to every window title under X, and a
    // caption is exactly the template's or the caller's text.
    int result = 0;
    if (!app->InitInstance()) {
        result = app->ExitInstance();
    } else {
        result = app->Run();
    }
    platform::setMessageBoxBackend(nullptr);
    platform::setPinPromptBackend(nullptr);
    return result;
}

}  // namespace platform::ui

bool platform::keyboardUsable() { return !platform::ui::keyboardMapMissing.load(); }

bool platform::onApplicationThread() {
    return QCoreApplication::instance() != nullptr && applicationThread.load() == QThread::currentThreadId();
}

BOOL CWinThread::InitInstance() { return FALSE; }
int CWinThread::ExitInstance() { return 0; }

int CWinThread::Run() {
    int result = QApplication::instance() != nullptr ? QApplication::exec() : 0;
    int exitCode = ExitInstance();
    return exitCode != 0 ? exitCode : result;
}

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR appName) {
    currentApp = this;
    if (appName != nullptr) {
        appNameStorage = appName;
        m_pszAppName = appNameStorage.c_str();
        platform::res::setApplicationTitle(appName);
    }
}

CWinApp::~CWinApp() {
    if (currentApp == this) {
        currentApp = nullptr;
    }
}

void CWinApp::ProtectProcess() {}
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
HICON CWinApp::LoadIconA(UINT id) const { return ::LoadIconA(m_hInstance, MAKEINTRESOURCEA(id)); }
HICON CWinApp::LoadIconA(LPCSTR name) const { return ::LoadIconA(m_hInstance, name); }
HICON CWinApp::LoadStandardIcon(LPCSTR name) const { return ::LoadIconA(nullptr, name); }
void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return currentApp; }

CWnd* AfxGetMainWnd() { return currentApp != nullptr ? currentApp->GetMainWnd() : nullptr; }

LPCSTR AfxGetAppName() {
    if (currentApp != nullptr && currentApp->m_pszAppName != nullptr) {
        return currentApp->m_pszAppName;
    }
    return platform::res::applicationTitle();
}

HINSTANCE AfxGetInstanceHandle() { return currentApp != nullptr ? currentApp->m_hInstance : nullptr; }
HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }
void AfxEnableControlContainer() {}
BOOL AfxInitRichEdit() { return TRUE; }
BOOL AfxInitRichEdit2() { return TRUE; }

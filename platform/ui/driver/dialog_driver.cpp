/*
 * Drives modal windows from a script thread while the code under test runs on the UI thread.
 * DialogDriver::run starts the script on its own thread, runs the body on the calling thread, then
 * pumps events until the script ends; a watchdog closes any modal window still open three seconds
 * after that. The script calls waitForModal, which wakes on each modal show counted by ShowWatcher
 * and returns a ModalWindow for a window it has not returned before. ModalWindow's queries run
 * synchronously on the UI thread through onUi, while its actions are queued with later and return
 * before they take effect. Controls are found by the object name id_<n>.
 */
#include "platform/dialog_driver.h"
#include "platform/signal_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "../src/internal.h"

namespace platform::testing {
namespace {

using platform::ui::fromUtf8;
using platform::ui::toUtf8;

// Runs f on the UI thread and waits for it.
template <typename F>
void onUi(F&& f) {
    // With no application there is nothing to queue on, and a blocking queued call from the UI
    // thread to itself would deadlock, so in both cases f runs in place.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    // The calling thread blocks until the UI thread has run f, which is why callers' lambdas may
    // capture their locals by reference.
    QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

// Queues f on the UI thread.
template <typename F>
void later(F&& f) {
    // Returns at once and f runs on a later pass of the UI event loop, so everything f uses must
    // be captured by value.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::QueuedConnection);
}

// Looks for the control named id_<id>, e.g. id 7 gives id_7. findChildren searches recursively, so
// a match inside a nested top-level window such as a child dialog is skipped: only a child whose
// window() is this window counts. The first such match is returned, or null when there is none.
QWidget* controlOf(QWidget* window, int id) {
    if (window == nullptr) {
        return nullptr;
    }
    const QString name = QStringLiteral("id_%1").arg(id);
    const auto children = window->findChildren<QWidget*>(name);
    for (QWidget* child : children) {
        if (child->window() == window) {
            return child;
        }
    }
    return nullptr;
}

}  // namespace

// Shared by every copy of a ModalWindow. The QPointer turns null once the widget is destroyed, so
// queries and actions on a closed window find nothing rather than touching freed memory.
struct ModalWindow::State {
    QPointer<QWidget> widget;
    std::chrono::steady_clock::time_point shownAt;
};

ModalWindow::ModalWindow() : state(std::make_shared<State>()) {}
ModalWindow::~ModalWindow() = default;
// Copies share one State through the shared_ptr, so all of them see the same widget.
ModalWindow::ModalWindow(const ModalWindow&) = default;
ModalWindow& ModalWindow::operator=(const ModalWindow&) = default;

// The time ShowWatcher recorded at the Show event, or the time waitForModal picked the window up
// when it had no record.
std::chrono::steady_clock::time_point ModalWindow::shownAt() const { return state->shownAt; }

// False once the window is hidden or destroyed, so a script can poll this to see a dialog close.
bool ModalWindow::valid() const {
    bool result = false;
    onUi([&] { result = state->widget != nullptr && state->widget->isVisible(); });
    return result;
}

std::string ModalWindow::caption() const {
    std::string result;
    onUi([&] {
        if (state->widget) result = toUtf8(state->widget->windowTitle());
    });
    return result;
}

bool ModalWindow::isMessageBox() const {
    bool result = false;
    onUi([&] { result = qobject_cast<QMessageBox*>(state->widget.data()) != nullptr; });
    return result;
}

std::string ModalWindow::messageText() const {
    std::string result;
    onUi([&] {
        if (auto* box = qobject_cast<QMessageBox*>(state->widget.data())) result = toUtf8(box->text());
    });
    return result;
}

// Keeps only bits 0xF0 of the type stored in the box's quilmo_type property, the icon-style bits
// that AfxMessageBox tests; 0 for any window that is not a message box.
unsigned ModalWindow::messageIcon() const {
    unsigned result = 0;
    onUi([&] {
        if (auto* box = qobject_cast<QMessageBox*>(state->widget.data()))
            result = box->property("quilmo_type").toUInt() & 0xF0;
    });
    return result;
}

// Each button's id is its object name after the three-character id_ prefix, e.g. id_6 gives 6.
// Sorting makes the list independent of Qt's button order; it is empty for a window that is not a
// message box.
std::vector<int> ModalWindow::buttons() const {
    std::vector<int> result;
    onUi([&] {
        if (auto* box = qobject_cast<QMessageBox*>(state->widget.data())) {
            for (QAbstractButton* button : box->buttons()) {
                result.push_back(button->objectName().mid(3).toInt());
            }
            std::sort(result.begin(), result.end());
        }
    });
    return result;
}

bool ModalWindow::hasControl(int id) const {
    bool result = false;
    onUi([&] { result = controlOf(state->widget, id) != nullptr; });
    return result;
}

std::string ModalWindow::text(int id) const {
    std::string result;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        if (control == nullptr) return;
        // In a message box only button texts are read.
        if (qobject_cast<QMessageBox*>(state->widget.data()) != nullptr) {
            if (auto* button = qobject_cast<QAbstractButton*>(control)) result = toUtf8(button->text());
            return;
        }
        // Controls without window data are read by widget type; any other control is read through
        // its window handle, as the layer's Win32 text calls see it.
        if (ui::windowData(control) == nullptr) {
            // A window of another part of the layer (the certificate manager, the PIN prompt), made
            // with Qt alone.
            if (auto* label = qobject_cast<QLabel*>(control))
                result = toUtf8(label->text());
            else if (auto* line = qobject_cast<QLineEdit*>(control))
                result = toUtf8(line->text());
            else if (auto* button = qobject_cast<QAbstractButton*>(control))
                result = toUtf8(button->text());
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
                result = toUtf8(plain->toPlainText());
            return;
        }
        // The buffer is one byte longer than the length for the terminator GetWindowTextA writes,
        // and that byte is trimmed afterwards: a length of 5 gives a 6-byte buffer resized to 5.
        int length = GetWindowTextLengthA(ui::handleOf(control));
        std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
        GetWindowTextA(ui::handleOf(control), buffer.data(), length + 1);
        buffer.resize(static_cast<std::size_t>(length));
        result = buffer;
    });
    return result;
}

bool ModalWindow::enabled(int id) const {
    bool result = false;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        result = control != nullptr && control->isEnabled();
    });
    return result;
}

bool ModalWindow::visible(int id) const {
    bool result = false;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        // isVisibleTo is relative to the window, so a control counts as visible while the window
        // itself is hidden, but not when it or a widget between it and the window is hidden.
        result = control != nullptr && control->isVisibleTo(state->widget);
    });
    return result;
}

// False for a missing control and for any control that is not one of the three text editor types.
bool ModalWindow::readOnly(int id) const {
    bool result = false;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        if (auto* line = qobject_cast<QLineEdit*>(control))
            result = line->isReadOnly();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
            result = plain->isReadOnly();
        else if (auto* rich = qobject_cast<QTextEdit*>(control))
            result = rich->isReadOnly();
    });
    return result;
}

// Any echo mode other than Normal counts as masked.
bool ModalWindow::masked(int id) const {
    bool result = false;
    onUi([&] {
        auto* line = qobject_cast<QLineEdit*>(controlOf(state->widget, id));
        result = line != nullptr && line->echoMode() != QLineEdit::Normal;
    });
    return result;
}

bool ModalWindow::flat(int id) const {
    bool result = false;
    onUi([&] {
        if (auto* button = qobject_cast<QPushButton*>(controlOf(state->widget, id))) result = button->isFlat();
    });
    return result;
}

// Reads the check state through BM_GETCHECK on the control's handle, as Win32 code would; 0 when
// the control is missing.
int ModalWindow::checked(int id) const {
    int result = 0;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        if (control != nullptr) result = static_cast<int>(SendMessageA(ui::handleOf(control), BM_GETCHECK, 0, 0));
    });
    return result;
}

// 0 when nothing has focus or the focus widget has no id_ name; the id is the name after its first
// three characters, as in buttons().
int ModalWindow::focusedControl() const {
    int result = 0;
    onUi([&] {
        QWidget* focus = state->widget ? state->widget->focusWidget() : nullptr;
        if (focus != nullptr && focus->objectName().startsWith(QStringLiteral("id_")))
            result = focus->objectName().mid(3).toInt();
    });
    return result;
}

std::string ModalWindow::selectedText(int id) const {
    std::string result;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        if (auto* line = qobject_cast<QLineEdit*>(control))
            result = toUtf8(line->selectedText());
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
            result = toUtf8(plain->textCursor().selectedText());
        else if (auto* rich = qobject_cast<QTextEdit*>(control))
            result = toUtf8(rich->textCursor().selectedText());
    });
    return result;
}

// One inner vector per top-level item with one string per column; child items are not listed.
std::vector<std::vector<std::string>> ModalWindow::rows(int id) const {
    std::vector<std::vector<std::string>> result;
    onUi([&] {
        if (auto* tree = qobject_cast<QTreeWidget*>(controlOf(state->widget, id))) {
            for (int row = 0; row < tree->topLevelItemCount(); ++row) {
                std::vector<std::string> cells;
                for (int column = 0; column < tree->columnCount(); ++column)
                    cells.push_back(toUtf8(tree->topLevelItem(row)->text(column)));
                result.push_back(std::move(cells));
            }
        }
    });
    return result;
}

// Position is relative to the control's parent widget, which need not be the window; a default
// Rect when the control is missing.
ModalWindow::Rect ModalWindow::geometry(int id) const {
    Rect result;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        if (control != nullptr) result = Rect{control->x(), control->y(), control->width(), control->height()};
    });
    return result;
}

ModalWindow::Rect ModalWindow::clientSize() const {
    Rect result;
    onUi([&] {
        if (state->widget) result = Rect{0, 0, state->widget->width(), state->widget->height()};
    });
    return result;
}

unsigned ModalWindow::textColour(int id) const {
    unsigned result = 0;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        if (control != nullptr) result = ui::colourRefOf(control->palette().color(control->foregroundRole()));
    });
    return result;
}

unsigned ModalWindow::backgroundColour(int id) const {
    unsigned result = 0;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        // For scrolling controls the visible background is the viewport's Base colour, not the
        // frame's background role.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) {
            result = ui::colourRefOf(area->viewport()->palette().color(QPalette::Base));
        } else if (control != nullptr) {
            result = ui::colourRefOf(control->palette().color(control->backgroundRole()));
        }
    });
    return result;
}

bool ModalWindow::fontBold(int id) const {
    bool result = false;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        // Any weight from Bold upwards counts as bold.
        result = control != nullptr && control->font().weight() >= QFont::Bold;
    });
    return result;
}

int ModalWindow::fontPixelSize(int id) const {
    int result = 0;
    onUi([&] {
        QWidget* control = controlOf(state->widget, id);
        // QFontInfo reports the pixel size of the font actually resolved, so this is set even when
        // the font was given in points.
        if (control != nullptr) result = QFontInfo(control->font()).pixelSize();
    });
    return result;
}

// Selecting everything first makes the insert replace the whole text. Queued, so the text has not
// changed when this returns; other control types are ignored.
void ModalWindow::type(int id, const std::string& text) const {
    QPointer<QWidget> window = state->widget;
    later([window, id, text] {
        QWidget* control = controlOf(window, id);
        if (auto* line = qobject_cast<QLineEdit*>(control)) {
            line->setFocus();
            line->selectAll();
            line->insert(fromUtf8(text));
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
            plain->setFocus();
            plain->selectAll();
            plain->insertPlainText(fromUtf8(text));
        }
    });
}

// Unlike type(), sends a press and release per character, so the control's key handlers run; a
// line edit's cursor goes to the end first, so text is appended. The key code is that of the
// upper-case character: 'a' sends the code of 'A' (65) with the text "a".
void ModalWindow::typeKeys(int id, const std::string& text) const {
    QPointer<QWidget> window = state->widget;
    later([window, id, text] {
        QPointer<QWidget> control = controlOf(window, id);
        if (!control) return;
        control->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(control.data())) line->end(false);
        for (const QChar ch : fromUtf8(text)) {
            const int key = ch.toUpper().unicode();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
            // A key may close the window and destroy the control, so the QPointer is checked after
            // each event.
            QCoreApplication::sendEvent(control, &press);
            if (!control) return;
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(control, &release);
            if (!control) return;
        }
    });
}

void ModalWindow::click(int id) const {
    QPointer<QWidget> window = state->widget;
    later([window, id] {
        if (auto* button = qobject_cast<QAbstractButton*>(controlOf(window, id))) {
            // QAbstractButton::click emits the same signals a mouse click would and does nothing
            // on a disabled button.
            button->click();
        }
    });
}

// Clicks only when the state differs, so asking for the current state changes nothing and runs no
// handler.
void ModalWindow::setChecked(int id, bool value) const {
    QPointer<QWidget> window = state->widget;
    later([window, id, value] {
        if (auto* button = qobject_cast<QAbstractButton*>(controlOf(window, id));
            button != nullptr && button->isChecked() != value) {
            button->click();
        }
    });
}

void ModalWindow::selectRow(int id, int row) const {
    QPointer<QWidget> window = state->widget;
    later([window, id, row] {
        auto* tree = qobject_cast<QTreeWidget*>(controlOf(window, id));
        // Rows outside 0 to count-1 are ignored.
        if (tree == nullptr || row < 0 || row >= tree->topLevelItemCount()) return;
        // Walks up from the tree towards the window; wherever a widget is a page of a tab widget
        // (its parent a QStackedWidget inside a QTabWidget), that tab is made current, so the tree
        // is showing before its row is selected.
        for (QWidget* page = tree; page != nullptr && page != window; page = page->parentWidget()) {
            auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
            if (auto* tabs = stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr)
                tabs->setCurrentWidget(page);
        }
        tree->setCurrentItem(tree->topLevelItem(row));
    });
}

// position is a character position in the text, turned into a viewport point by richEditPointOf;
// press and release go to the viewport, where the editor's own mouse handling reads them.
void ModalWindow::clickText(int id, long position) const {
    QPointer<QWidget> window = state->widget;
    later([window, id, position] {
        auto* edit = qobject_cast<QTextEdit*>(controlOf(window, id));
        if (edit == nullptr) return;
        QPoint point = ui::richEditPointOf(edit, position);
        QWidget* viewport = edit->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, point, viewport->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, viewport->mapToGlobal(point), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &release);
    });
}

namespace {
// Sends the key to the window's focus widget, or to the window when nothing has focus. The press
// may close the window, so the release is sent only while the window still exists, and to whatever
// has focus then.
void sendKey(QPointer<QWidget> window, int key) {
    later([window, key] {
        if (!window) return;
        QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window.data();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        if (window) {
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(window->focusWidget() != nullptr ? window->focusWidget() : window.data(),
                                        &release);
        }
    });
}
}  // namespace

void ModalWindow::pressEscape() const { sendKey(state->widget, Qt::Key_Escape); }
void ModalWindow::pressEnter() const { sendKey(state->widget, Qt::Key_Return); }

void ModalWindow::closeBox() const {
    QPointer<QWidget> window = state->widget;
    later([window] {
        // close() goes through the window's close handling, as the title-bar button does.
        if (window) window->close();
    });
}

// Saves a grab of the window as <directory>/<name>.png, creating the directory first; returns the
// path written, or an empty string when the window is gone or saving fails.
std::string ModalWindow::screenshot(const std::string& name) const {
    std::string result;
    onUi([&] {
        if (!state->widget) return;
        QDir().mkpath(fromUtf8(DialogDriver::screenshotDirectory()));
        QString path =
            fromUtf8(DialogDriver::screenshotDirectory()) + QLatin1Char('/') + fromUtf8(name) + QStringLiteral(".png");
        if (state->widget->grab().save(path, "PNG")) result = toUtf8(path);
    });
    return result;
}

// ---------------------------------------------------------------------------------------
namespace {

// Tells the script when a modal window shows, so that it wakes at once rather than looking
// at intervals. Lives on the UI thread; the script waits on the condition.
class ShowWatcher : public QObject {
public:
    // Installed on the application, so it sees every object's events; it records Show events of
    // top-level windows with any modality. Returning false lets the event still reach the window.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (widget->isWindow() && widget->windowModality() != Qt::NonModal) {
                // The window takes its place among the modal ones only after this event.
                if (shownAt.insert_or_assign(widget, std::chrono::steady_clock::now()).second)
                    QObject::connect(widget, &QObject::destroyed, this, [this, widget] { shownAt.erase(widget); });
                // Lets waitForModal find the window before activeModalWidget reports it.
                latest = widget;
                // The count changes under the mutex, so a waiter cannot miss it between reading
                // the count and starting to wait.
                std::lock_guard lock(mutex);
                ++shows;
                shown.notify_all();
            }
        }
        return false;
    }

    // UI thread only.
    std::map<QWidget*, std::chrono::steady_clock::time_point> shownAt;
    QPointer<QWidget> latest;
    // Shared with the script's thread.
    std::mutex mutex;
    std::condition_variable shown;
    // Number of modal shows so far; waitForModal wakes when it differs from the value it read.
    std::uint64_t shows = 0;
};

}  // namespace

struct DialogDriver::State {
    // Every modal window already returned to the script, so waitForModal returns each window once
    // for as long as it exists.
    std::set<QWidget*> seen;
    std::atomic<bool> bodyRunning{false};
    ShowWatcher watcher;
};

DialogDriver::DialogDriver() : state(std::make_unique<State>()) {
    ui::ensureApplication();
    // ensureApplication runs first, so there is an application to install the watcher on.
    QCoreApplication::instance()->installEventFilter(&state->watcher);
}

DialogDriver::~DialogDriver() {
    // The application may outlive the driver, so the filter is removed before the watcher is
    // destroyed.
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(&state->watcher);
}

bool DialogDriver::bodyRunning() const { return state->bodyRunning; }

std::string DialogDriver::screenshotDirectory() {
    // A non-empty environment variable wins over the build-time directory, which wins over
    // screenshots relative to the working directory.
    if (const char* dir = std::getenv("QUILMO_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
#ifdef QUILMO_SCREENSHOT_DIR
    return QUILMO_SCREENSHOT_DIR;
#else
    return "screenshots";
#endif
}

// Called from the script thread. Returns a ModalWindow whose valid() is false when the timeout
// passes with no new window.
ModalWindow DialogDriver::waitForModal(std::chrono::milliseconds timeout) {
    ModalWindow window;
    ShowWatcher& watcher = state->watcher;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::uint64_t shows = 0;
        {
            std::lock_guard lock(watcher.mutex);
            // The count is read before looking, so a window shown after the look changes it and
            // the wait below returns at once rather than missing that show.
            shows = watcher.shows;
        }
        bool found = false;
        onUi([&] {
            // The topmost modal window; or one that has just shown and is not yet counted
            // among the modal ones.
            for (QWidget* modal : {QApplication::activeModalWidget(), watcher.latest.data()}) {
                if (modal != nullptr && modal->isVisible() && state->seen.count(modal) == 0) {
                    state->seen.insert(modal);
                    // Erasing on destruction keeps a later window at the same address from being
                    // taken as already returned.
                    QObject::connect(modal, &QObject::destroyed, [this, modal] { state->seen.erase(modal); });
                    window.state->widget = modal;
                    const auto shownAt = watcher.shownAt.find(modal);
                    window.state->shownAt =
                        shownAt != watcher.shownAt.end() ? shownAt->second : std::chrono::steady_clock::now();
                    found = true;
                    return;
                }
            }
        });
        if (found) {
            return window;
        }
        std::unique_lock lock(watcher.mutex);
        // Sleeps until another modal show or the deadline; at the deadline the empty window is
        // returned.
        if (!watcher.shown.wait_until(lock, deadline, [&] { return watcher.shows != shows; })) {
            return window;
        }
    }
}

// Must be called on the UI thread, where body runs while the script drives its windows from
// another thread. Returns false when the watchdog had to close a window.
bool DialogDriver::run(const std::function<void()>& body, const std::function<void(DialogDriver&)>& script) {
    std::atomic<bool> scriptDone{false};
    state->bodyRunning = true;
    bool clean = true;

    // Closes what is left open once the script has ended, so that a test cannot hang.
    QElapsedTimer sinceScriptEnd;
    QTimer watchdog;
    watchdog.setInterval(50);
    // The clock starts on the first tick after the script ends; from three seconds later, each 50
    // ms tick closes the active modal window until none is left.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (!scriptDone) return;
        if (!sinceScriptEnd.isValid()) sinceScriptEnd.start();
        if (sinceScriptEnd.elapsed() < 3000) return;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            clean = false;
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                // Calls QDialog::done directly, past any override, so the dialog ends with
                // IDCANCEL as its result.
                dialog->QDialog::done(IDCANCEL);
            } else {
                modal->close();
            }
        }
    });
    watchdog.start();

    std::thread scriptThread([&] {
        const platform::AlternateSignalStack signalStack;
        script(*this);
        scriptDone = true;
    });
    body();
    // Cleared once body returns, so the script can tell through bodyRunning() that it has ended.
    state->bodyRunning = false;
    // The script may still be in an onUi call, which blocks until this thread runs it; pumping
    // events keeps those calls and the watchdog going until the script ends.
    while (!scriptDone) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    scriptThread.join();
    watchdog.stop();
    // Runs what the script's last later calls queued.
    QCoreApplication::processEvents();
    return clean;
}

}  // namespace platform::testing

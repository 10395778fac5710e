// Test driver for the dialogs: runs the code under test on the UI thread while a script on
// a thread of its own waits for the modal windows it opens (dialogs and message boxes),
// reads their controls and answers them. Runs without a display (QT_QPA_PLATFORM=offscreen).
//
//   platform::testing::DialogDriver driver;
//   bool clean = driver.run([&] { result = dialog.DoModal(); },
//                           [&](platform::testing::DialogDriver& d) {
//                               auto window = d.waitForModal();
//                               EXPECT_EQ(window.caption(), "Settings");
//                               window.type(IDC_NAME, "proxy");
//                               window.click(IDOK);
//                           });
//
// or, for one dialog that opens at once, through runModal:
//
//   auto run = driver.runModal(dialog, [&](platform::testing::DialogDriver&, platform::testing::ModalWindow& window) {
//       window.click(IDOK);
//   });
//   EXPECT_TRUE(run.opened && run.clean);
//   EXPECT_EQ(run.result, IDOK);
//
// Every call of a ModalWindow is carried out on the UI thread; actions that may open
// another window (click, type, key presses) are queued and return at once, so the script
// can go on to wait for that window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

class ModalWindow {
public:
    ModalWindow();
    ~ModalWindow();
    ModalWindow(const ModalWindow&);
    ModalWindow& operator=(const ModalWindow&);

    // False when no window was found in time, or the window has closed since.
    bool valid() const;
    // When the window showed (when the script found it, for a window that showed before the
    // driver was made).
    std::chrono::steady_clock::time_point shownAt() const;
    explicit operator bool() const { return valid(); }

    std::string caption() const;
    bool isMessageBox() const;
    // A message box's text, its MB_ICON* style and the ids of its buttons (IDOK, IDYES ...).
    std::string messageText() const;
    unsigned messageIcon() const;
    std::vector<int> buttons() const;

    // Controls by id (-1 finds the first control without one).
    bool hasControl(int id) const;
    std::string text(int id) const;
    bool enabled(int id) const;
    bool visible(int id) const;
    bool readOnly(int id) const;
    bool masked(int id) const;   // an edit that shows its text as bullets
    bool flat(int id) const;     // a push button drawn flat, without a raised edge
    int checked(int id) const;   // BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE
    int focusedControl() const;  // id of the control with the focus, 0 when none
    std::string selectedText(int id) const;
    // The rows of a list or tree control, each its column texts.
    std::vector<std::vector<std::string>> rows(int id) const;
    // Position and size of a control in the dialog, in pixels.
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    Rect geometry(int id) const;
    Rect clientSize() const;
    // The colour (0x00BBGGRR) a control paints its text with, and a rich edit's background.
    unsigned textColour(int id) const;
    unsigned backgroundColour(int id) const;
    // A control's font as the user sees it.
    bool fontBold(int id) const;
    int fontPixelSize(int id) const;

    // Replaces the text of an edit as if the user had typed it.
    void type(int id, const std::string& text) const;
    // Types text into an edit key by key, at the end of what it holds, as from the keyboard
    // (type() puts text in as a paste does).
    void typeKeys(int id, const std::string& text) const;
    // Clicks a button (also the buttons of a message box), or checks/unchecks a check box.
    void click(int id) const;
    void setChecked(int id, bool checked) const;
    // Makes a row of a list or tree control the current one, as a click on it does (a list
    // on a tab page brings its page to the front).
    void selectRow(int id, int row) const;
    // A left click on the given character position of a rich edit (the positions of its
    // messages: bytes of the window text with line breaks as CR LF).
    void clickText(int id, long position) const;
    void pressEscape() const;
    void pressEnter() const;
    void closeBox() const;  // the window's close box

    // Saves a PNG of the window below the build tree's screenshot folder; returns its path
    // (empty on failure).
    std::string screenshot(const std::string& name) const;

private:
    friend class DialogDriver;
    struct State;
    std::shared_ptr<State> state;
};

class DialogDriver {
public:
    using Script = std::function<void(DialogDriver&, ModalWindow&)>;

    // What runModal saw: DoModal's result, whether a window opened in time (only then did the
    // script run) and whether no window was left open at the end (as run() returns).
    struct ModalRun {
        std::intptr_t result = -100;
        bool opened = false;
        bool clean = false;
    };

    DialogDriver();
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // Runs `body` on the calling (UI) thread and `script` on a thread of its own, and
    // returns when both have finished. When windows are still open some seconds after the
    // script has finished, the driver closes them and run() returns false.
    bool run(const std::function<void()>& body, const std::function<void(DialogDriver&)>& script);

    // From the script: the next modal window that has not been returned before (the
    // topmost one); an invalid window when none opens within the time-out. The script wakes
    // when a modal window shows, not at intervals.
    ModalWindow waitForModal(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs `body`, which opens a modal window (a dialog, a message box) and returns its result;
    // the script gets the driver and the first modal window.
    ModalRun runModal(const std::function<std::intptr_t()>& body, const Script& script,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        ModalRun outcome;
        outcome.clean = run([&] { outcome.result = body(); },
                            [&](DialogDriver& driver) {
                                ModalWindow window = driver.waitForModal(timeout);
                                outcome.opened = window.valid();
                                if (outcome.opened) {
                                    script(driver, window);
                                }
                            });
        return outcome;
    }
    // The same with dialog.DoModal() as the body.
    template <typename Dialog>
    requires requires(Dialog& dialog) { dialog.DoModal(); }
    ModalRun runModal(Dialog& dialog, const Script& script,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return runModal([&]() -> std::intptr_t { return dialog.DoModal(); }, script, timeout);
    }
    // The same for a dialog of that class made with no arguments.
    template <typename Dialog>
    ModalRun runModal(const Script& script, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        Dialog dialog;
        return runModal(dialog, script, timeout);
    }

    // True while `body` is still running.
    bool bodyRunning() const;

    static std::string screenshotDirectory();

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace platform::testing

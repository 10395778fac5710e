// The watch over every window the program waits on. A modal window is made and waited on where
// memory may have run out, and one that can never reach the screen (its picture could not be
// allocated) would leave the process waiting for ever, unseen, with the main window frozen. A
// window that is only slow to come, on a display that is slow or stopped (a remote desktop over
// a slow link, a loaded desktop), is a different thing, and time alone cannot tell the two
// apart. So the watch ends the process only on evidence that the window cannot be painted:
// a paint into no picture, Qt saying it could not allocate a picture while the window waits,
// a failed allocation of the program's own. With evidence the window still has a short grace
// to come; without it, a window is waited for as long as the display takes. A window that is on
// screen waits for the user as long as the user takes.
#pragma once

#include <chrono>
#include <cstddef>

namespace platform {

// How long a window still not on screen may take to come once there is evidence that it cannot.
inline constexpr std::chrono::milliseconds kGraceAfterEvidence = std::chrono::seconds(5);

// What the watch takes for evidence that a window cannot reach the screen; each is named in the
// end's first line.
enum class WindowEvidence {
    NoPicture = 1,    // the window's first paint went into no picture (it could not be allocated)
    QtNoPicture = 2,  // Qt said it could not allocate a picture ("QImage: out of memory, ...")
    OutOfMemory = 3,  // an allocation of the program's own failed (the out-of-memory report)
};

// Writes one line of the watch's end where the user and the trace see it. Called on the watch's
// thread: it may use no heap and no lock that another thread could hold.
using WatchLineWriter = void (*)(const char* line, std::size_t length) noexcept;

// Starts the watch's thread, made at start-up while there is memory for it; it then waits on a
// futex, so that arming it needs no memory and no lock. Its end's lines go to the writer
// (standard error alone without one). False when the thread cannot be made. Once started,
// later calls do nothing.
bool startWindowWatch(WatchLineWriter writer = nullptr);

// Tests only: the grace after evidence from the next evidence on.
void setGraceAfterEvidence(std::chrono::milliseconds time) noexcept;

// Where the program's work stands: the end's second line, copied (cut to what fits). Written by
// one thread at a time.
void setWatchedWork(const char* line) noexcept;

// The display connection's check: the connection's error, 0 while it works (libxcb's
// xcb_connection_has_error). It must need no memory and no lock.
using DisplayConnectionCheck = int (*)(void* connection) noexcept;
// The error a connection closed for want of memory has (XCB_CONN_CLOSED_MEM_INSUFFICIENT).
inline constexpr int kDisplayOutOfMemory = 3;

// Has the watch check the display connection each second: once it has failed, no window can
// come any more, and a thread waiting in it for a reply would wait for ever, so the watch writes
// "Out of memory" (a connection closed for want of memory) or "Display connection closed (error
// <n>)", then the work line, and ends the process as below. The watch's thread exists from the
// start, so this needs no thread made where memory may be short. A null check stops it and
// returns once the watch no longer reads the connection, which may then go.
void watchDisplayConnection(DisplayConnectionCheck check, void* connection) noexcept;

// Evidence that concerns no one window (Qt's word that a picture could not be allocated): every
// watched window not yet on screen now ends the process unless it is on screen within the
// grace. Windows watched from later on are not concerned. No memory, no lock; any thread.
void noteWindowEvidence(WindowEvidence evidence) noexcept;

// The watch over one modal window, made on the thread that makes the window, before the window
// is made or just before its modal loop starts. The window is waited for until it is on screen;
// once there is evidence that it cannot be (above, or noPicture()), unless it is on screen
// within the grace, the end's two lines are written ("Window not on screen, <evidence>:
// "<caption>"", then the work line) and the process ends with exit code 1 (quick_exit, so that
// the credential files go with it). Of several windows, the one whose grace ends first ends the
// process. Windows over windows each have their own watch, up to 16 at once; a window beyond
// them is not watched and waits as an unwatched window does. No memory, no lock. Without a
// started watch it does nothing.
class WatchedWindow {
public:
    explicit WatchedWindow(const char* caption) noexcept;
    ~WatchedWindow();
    WatchedWindow(const WatchedWindow&) = delete;
    WatchedWindow& operator=(const WatchedWindow&) = delete;

    // The window's first paint has gone out to the screen: this watch ends.
    void onScreen() noexcept;
    // The window painted into no picture: evidence for this window.
    void noPicture() noexcept;
    // Whether the watch holds the window (false beyond the watch's windows, or without a watch).
    bool watched() const noexcept { return slot_ >= 0; }

private:
    int slot_;
};

// Called by a fatal report just before it makes its box, so that the watch runs from before the
// box is made: the next WatchedWindow made on this thread takes this watch over (with the
// caption given here). The out-of-memory report gives its evidence here, and the grace runs
// from now: unless that window is on screen in time, the process ends as above, also when the
// box never comes to be watched (a backend without a window).
void watchReportBox(const char* caption) noexcept;
void watchReportBox(const char* caption, WindowEvidence evidence) noexcept;

// The name of the application's property that carries the layer's entry for running a modal
// window watched (an int (*)(QDialog&), as a quintptr), for a library with a copy of the layer of
// its own: its windows are the program's too.
inline constexpr const char* kRunModalProperty = "quilmo_run_modal";

}  // namespace platform

#include <platform/window_watch.h>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// A watched window: its state and its caption, copied when it is armed. The state is one atomic
// word, so that evidence, the window's coming on screen and the watch's end never see half of a
// change: free, being set up, waiting without evidence, or, once there is evidence, the end of
// its grace (monotonic milliseconds) times 4 plus the evidence.
constexpr int kSlots = 16;
constexpr std::size_t kCaptionSize = 400;
constexpr std::size_t kLineSize = 512;
struct Slot {
    std::atomic<long long> state{0};
    char caption[kCaptionSize];
};
Slot slots[kSlots];
constexpr long long kFree = 0;
constexpr long long kSettingUp = -1;
constexpr long long kWaiting = -2;

long long withEvidence(long long graceEnd, WindowEvidence evidence) {
    return graceEnd * 4 + static_cast<long long>(evidence);
}
long long graceEndOf(long long state) { return state / 4; }
WindowEvidence evidenceOf(long long state) { return static_cast<WindowEvidence>(state % 4); }

// The futex word: counts every change of the slots; the thread waits on it.
std::atomic<std::int32_t> changes{0};
static_assert(sizeof changes == sizeof(std::int32_t) && std::atomic<std::int32_t>::is_always_lock_free);

// Where the work stands: two buffers, the current one named by the index, so that a line being
// written never is the one the end reads.
char workLines[2][kLineSize];
std::atomic<int> currentWork{0};

std::atomic<long long> graceMilliseconds{kGraceAfterEvidence.count()};
std::atomic<bool> watchStarted{false};
WatchLineWriter lineWriter = nullptr;

// The report's watch, armed on its thread and waiting for the window made there next.
thread_local int reportSlot = -1;

void writeToStandardError(const char* line, std::size_t length) noexcept {
    char newline = '\n';
    if (::write(STDERR_FILENO, line, length) >= 0) (void)!::write(STDERR_FILENO, &newline, 1);
}

void changed() {
    changes.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&changes), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

long long monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long graceEndFromNow() { return monotonicMilliseconds() + std::max(graceMilliseconds.load(), 1LL); }

const char* evidenceText(WindowEvidence evidence) {
    switch (evidence) {
    case WindowEvidence::NoPicture:
        return "its picture could not be made";
    case WindowEvidence::QtNoPicture:
        return "Qt could not allocate a picture";
    case WindowEvidence::OutOfMemory:
        return "memory has run out";
    }
    return "";
}

// Appends text to the line, cut to what fits; no heap.
void append(char (&line)[kLineSize], std::size_t& length, const char* text) {
    const std::size_t size = std::min(std::strlen(text), kLineSize - 1 - length);
    std::memcpy(line + length, text, size);
    length += size;
    line[length] = '\0';
}

// The window's line, then where the work stands; then the process's end.
[[noreturn]] void endFor(const char* line, std::size_t length) {
    const WatchLineWriter write = lineWriter != nullptr ? lineWriter : &writeToStandardError;
    write(line, length);
    const char* work = workLines[currentWork.load()];
    if (*work != '\0') write(work, std::strlen(work));
    std::quick_exit(1);
}

// The display connection's check, made each second while one is set, and whether the watch is
// inside it (so that the connection is not let go while it is read).
std::atomic<DisplayConnectionCheck> displayCheck{nullptr};
std::atomic<void*> displayConnection{nullptr};
std::atomic<bool> checkingDisplay{false};
constexpr long long kDisplayCheckMilliseconds = 1000;

// Ends the process when the display connection has failed: no window can come any more, and a
// thread waiting in it for a reply would wait for ever (libxcb closes the connection when one of
// its own allocations fails, and the reply is lost with it).
void checkDisplayConnection(char (&line)[kLineSize]) {
    checkingDisplay.store(true);
    const DisplayConnectionCheck check = displayCheck.load();
    const int error = check != nullptr ? check(displayConnection.load()) : 0;
    checkingDisplay.store(false);
    if (error == 0) return;
    if (error == kDisplayOutOfMemory) {
        std::snprintf(line, kLineSize, "Out of memory");
    } else {
        std::snprintf(line, kLineSize, "Display connection closed (error %d)", error);
    }
    endFor(line, std::strlen(line));
}

void* watch(void*) {
    static char caption[kCaptionSize];
    static char line[kLineSize];
    for (;;) {
        checkDisplayConnection(line);
        const std::int32_t seen = changes.load();
        long long due = 0;
        int dueSlot = -1;
        for (int index = 0; index < kSlots; ++index) {
            const long long state = slots[index].state.load();
            if (state > 0 && (dueSlot < 0 || graceEndOf(state) < graceEndOf(due))) {
                due = state;
                dueSlot = index;
            }
        }
        const bool displayWatched = displayCheck.load() != nullptr;
        // Without evidence no window ends the process, however long it takes.
        if (dueSlot < 0) {
            const timespec second{kDisplayCheckMilliseconds / 1000, 0};
            syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&changes), FUTEX_WAIT_PRIVATE, seen,
                    displayWatched ? &second : nullptr, nullptr, 0);
            continue;
        }
        long long left = graceEndOf(due) - monotonicMilliseconds();
        if (left <= 0) {
            std::memcpy(caption, slots[dueSlot].caption, kCaptionSize);
            // Still the same window (not on screen at this very moment, its slot not taken again).
            if (slots[dueSlot].state.load() != due) continue;
            std::size_t length = 0;
            line[0] = '\0';
            append(line, length, "Window not on screen, ");
            append(line, length, evidenceText(evidenceOf(due)));
            append(line, length, ": \"");
            append(line, length, caption);
            append(line, length, "\"");
            endFor(line, length);
        }
        if (displayWatched) left = std::min(left, kDisplayCheckMilliseconds);
        const timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&changes), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
    }
}

// Room for the end that the watch makes: the credential files' removal.
constexpr std::size_t kWatchStackSize = 128 * 1024;

// A free slot, armed for the window with this caption (waiting, or with the evidence given);
// -1 without a started watch or a free slot.
int arm(const char* caption, long long armedState) noexcept {
    if (!watchStarted.load()) return -1;
    for (int index = 0; index < kSlots; ++index) {
        long long free = kFree;
        if (!slots[index].state.compare_exchange_strong(free, kSettingUp)) continue;
        std::snprintf(slots[index].caption, kCaptionSize, "%s", caption != nullptr ? caption : "");
        slots[index].state.store(armedState);
        changed();
        return index;
    }
    return -1;
}

// Evidence for the window in the slot, unless it has some already (its grace is not put off).
void giveEvidence(int slot, WindowEvidence evidence) noexcept {
    long long waiting = kWaiting;
    if (slots[slot].state.compare_exchange_strong(waiting, withEvidence(graceEndFromNow(), evidence))) changed();
}

void release(int slot) noexcept {
    if (slot < 0) return;
    slots[slot].state.store(kFree);
    changed();
}

}  // namespace

bool startWindowWatch(WatchLineWriter writer) {
    if (watchStarted.load()) return true;
    lineWriter = writer;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kWatchStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The thread takes no signal sent to the process: its small stack is no place for a handler.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread{};
    const bool started = pthread_create(&thread, &attributes, watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
    watchStarted.store(started);
    return started;
}

void setGraceAfterEvidence(std::chrono::milliseconds time) noexcept { graceMilliseconds.store(time.count()); }

void setWatchedWork(const char* line) noexcept {
    const int next = 1 - currentWork.load();
    std::snprintf(workLines[next], kLineSize, "%s", line != nullptr ? line : "");
    currentWork.store(next);
}

void watchDisplayConnection(DisplayConnectionCheck check, void* connection) noexcept {
    if (check == nullptr) {
        displayCheck.store(nullptr);
        // The connection may go once the watch is out of its check.
        while (checkingDisplay.load()) sched_yield();
        displayConnection.store(nullptr);
        return;
    }
    displayConnection.store(connection);
    displayCheck.store(check);
    changed();
}

void noteWindowEvidence(WindowEvidence evidence) noexcept {
    for (int index = 0; index < kSlots; ++index) giveEvidence(index, evidence);
}

WatchedWindow::WatchedWindow(const char* caption) noexcept : slot_(reportSlot) {
    reportSlot = -1;
    if (slot_ < 0) slot_ = arm(caption, kWaiting);
}

WatchedWindow::~WatchedWindow() { release(slot_); }

void WatchedWindow::onScreen() noexcept {
    release(slot_);
    slot_ = -1;
}

void WatchedWindow::noPicture() noexcept {
    if (slot_ >= 0) giveEvidence(slot_, WindowEvidence::NoPicture);
}

void watchReportBox(const char* caption) noexcept {
    if (reportSlot < 0) reportSlot = arm(caption, kWaiting);
}

void watchReportBox(const char* caption, WindowEvidence evidence) noexcept {
    if (reportSlot < 0) {
        reportSlot = arm(caption, withEvidence(graceEndFromNow(), evidence));
    } else {
        giveEvidence(reportSlot, evidence);
    }
}

}  // namespace platform

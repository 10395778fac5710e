#include <platform/report_box_watch.h>

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

enum BoxState : std::int32_t { kNoReport, kWaitingForBox, kBoxOnScreen };

// The futex word: the thread waits on it, a report and the box change it.
std::atomic<std::int32_t> boxState{kNoReport};
static_assert(sizeof boxState == sizeof(std::int32_t) && std::atomic<std::int32_t>::is_always_lock_free);

std::atomic<long long> boxTimeMilliseconds{kReportBoxTime.count()};
std::atomic<bool> watchStarted{false};

// Set by the report on its own thread, taken by the box made there.
thread_local bool reportBoxNext = false;

// Waits while the word holds the value, at most the time given (none: no limit).
void waitWhile(std::int32_t value, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&boxState), FUTEX_WAIT_PRIVATE, value, timeout, nullptr, 0);
}

void wakeWatch() {
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&boxState), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

long long monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void* watch(void*) {
    while (boxState.load() == kNoReport) waitWhile(kNoReport, nullptr);
    const long long deadline = monotonicMilliseconds() + boxTimeMilliseconds.load();
    while (boxState.load() == kWaitingForBox) {
        const long long left = deadline - monotonicMilliseconds();
        if (left <= 0) std::quick_exit(1);
        const timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        waitWhile(kWaitingForBox, &timeout);
    }
    return nullptr;
}

// Room for the end that the watch makes: the credential files' removal.
constexpr std::size_t kWatchStackSize = 128 * 1024;

}  // namespace

bool startReportBoxWatch() {
    if (watchStarted.load()) return true;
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

void setReportBoxTime(std::chrono::milliseconds time) noexcept { boxTimeMilliseconds.store(time.count()); }

void watchReportBox() noexcept {
    reportBoxNext = true;
    std::int32_t none = kNoReport;
    if (boxState.compare_exchange_strong(none, kWaitingForBox)) wakeWatch();
}

bool takeReportBox() noexcept {
    const bool next = reportBoxNext;
    reportBoxNext = false;
    return next;
}

void reportBoxOnScreen() noexcept {
    boxState.store(kBoxOnScreen);
    wakeWatch();
}

}  // namespace platform

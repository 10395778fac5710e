// The locks of the program and of this layer, counted on each thread. An allocation that
// cannot be met may happen while its thread holds one; the end of the process that follows
// then shows no box and runs no exit handler, either of which could wait for that lock.
#pragma once

namespace platform {

inline thread_local int ownLocksHeld = 0;

// True while this thread holds a lock taken through OwnLock.
inline bool holdsOwnLock() { return ownLocksHeld != 0; }

// std::lock_guard, counted.
template <typename Mutex>
class OwnLock {
public:
    explicit OwnLock(Mutex& mutex) : mutex_(mutex) {
        mutex_.lock();
        ++ownLocksHeld;
    }
    ~OwnLock() {
        --ownLocksHeld;
        mutex_.unlock();
    }
    OwnLock(const OwnLock&) = delete;
    OwnLock& operator=(const OwnLock&) = delete;

private:
    Mutex& mutex_;
};

// Counted as a lock of ours while code runs that others' locks may be held around (a
// toolkit's callback).
class ForeignLock {
public:
    ForeignLock() { ++ownLocksHeld; }
    ~ForeignLock() { --ownLocksHeld; }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
};

}  // namespace platform

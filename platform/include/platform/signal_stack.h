// An alternate signal stack for one thread, so that a handler installed with SA_ONSTACK still
// runs when the thread has overflowed its own stack.
#pragma once

#include <signal.h>

#include <cstddef>

namespace platform {

// While it lives, the thread that made it has this stack for its signal handlers; the thread's
// earlier alternate stack (or none) comes back when it goes. Made and destroyed on the same
// thread, not while a handler runs on it. Without memory for it the thread keeps what it had.
class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    stack_t previous_{};
};

}  // namespace platform

#include <platform/signal_stack.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform {
namespace {

// Room for a handler that chains to a sanitizer's report, which symbolises the stack.
constexpr std::size_t kMinimumStackSize = 256 * 1024;

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const long systemMinimum = sysconf(_SC_MINSIGSTKSZ);
    std::size_t size = std::max(kMinimumStackSize, systemMinimum > 0 ? 4 * static_cast<std::size_t>(systemMinimum) : 0);
    size = (size + page - 1) / page * page;
    // One inaccessible page below the stack: a handler that overflows it faults instead of
    // writing over other memory.
    void* mapping = mmap(nullptr, size + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return;
    char* stack = static_cast<char*>(mapping) + page;
    if (mprotect(stack, size, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, size + page);
        return;
    }
    stack_t ours{};
    ours.ss_sp = stack;
    ours.ss_size = size;
    ours.ss_flags = 0;
    if (sigaltstack(&ours, &previous_) != 0) {
        munmap(mapping, size + page);
        return;
    }
    mapping_ = mapping;
    mappingSize_ = size + page;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (mapping_ == nullptr) return;
    stack_t earlier = previous_;
    if ((earlier.ss_flags & SS_DISABLE) != 0) {
        earlier = stack_t{};
        earlier.ss_flags = SS_DISABLE;
    } else {
        earlier.ss_flags = 0;
    }
    sigaltstack(&earlier, nullptr);
    munmap(mapping_, mappingSize_);
}

}  // namespace platform

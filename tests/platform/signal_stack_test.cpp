// The alternate signal stack a thread gets for its handlers: the handlers run on it, an
// inaccessible page lies below it, and once it goes the thread has its earlier stack again and
// the memory is given back. Each test runs on a thread of its own, so that the stacks it sets
// are no other test's.
#include "platform/signal_stack.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

stack_t currentStack() {
    stack_t stack{};
    EXPECT_EQ(sigaltstack(nullptr, &stack), 0);
    return stack;
}

bool disabled(const stack_t& stack) { return (stack.ss_flags & SS_DISABLE) != 0; }

// Two stacks are the same when both are disabled or both lie at the same place.
::testing::AssertionResult sameStack(const stack_t& actual, const stack_t& expected) {
    if (disabled(actual) && disabled(expected)) return ::testing::AssertionSuccess();
    if (!disabled(actual) && !disabled(expected) && actual.ss_sp == expected.ss_sp &&
        actual.ss_size == expected.ss_size) {
        return ::testing::AssertionSuccess();
    }
    const auto describe = [](const stack_t& stack) {
        std::ostringstream text;
        if (disabled(stack)) {
            text << "none";
        } else {
            text << stack.ss_sp << " size " << stack.ss_size;
        }
        return text.str();
    };
    return ::testing::AssertionFailure() << "the thread's stack is " << describe(actual) << ", not "
                                         << describe(expected);
}

// The access of the mapping that holds the address as the kernel shows it ("rw-p", "---p"),
// or "unmapped".
std::string accessAt(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range;
        std::string access;
        fields >> range >> access;
        const std::size_t dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (at >= start && at < end) return access;
    }
    return "unmapped";
}

const char* byteAt(const stack_t& stack, std::ptrdiff_t offset) {
    return static_cast<const char*>(stack.ss_sp) + offset;
}

void onItsOwnThread(const std::function<void()>& test) { std::thread(test).join(); }

// Where the last SIGUSR1 handler ran.
volatile std::uintptr_t handlerFrame = 0;
extern "C" void noteFrame(int) {
    volatile char local = 0;
    handlerFrame = reinterpret_cast<std::uintptr_t>(&local);
}

TEST(AlternateSignalStack, HandlersRunOnItAndAnInaccessiblePageLiesBelow) {
    onItsOwnThread([] {
        const stack_t before = currentStack();
        stack_t ours{};
        {
            const platform::AlternateSignalStack signalStack;
            ours = currentStack();
            ASSERT_FALSE(disabled(ours));
            EXPECT_FALSE(sameStack(ours, before));
            EXPECT_EQ(accessAt(byteAt(ours, 0)), "rw-p");
            EXPECT_EQ(accessAt(byteAt(ours, static_cast<std::ptrdiff_t>(ours.ss_size) - 1)), "rw-p");
            EXPECT_EQ(accessAt(byteAt(ours, -1)), "---p") << "no guard page below the stack";

            struct sigaction onStack {};
            onStack.sa_handler = &noteFrame;
            onStack.sa_flags = SA_ONSTACK;
            sigemptyset(&onStack.sa_mask);
            struct sigaction earlier {};
            ASSERT_EQ(sigaction(SIGUSR1, &onStack, &earlier), 0);
            handlerFrame = 0;
            pthread_kill(pthread_self(), SIGUSR1);
            sigaction(SIGUSR1, &earlier, nullptr);
            const auto bottom = reinterpret_cast<std::uintptr_t>(ours.ss_sp);
            EXPECT_GE(handlerFrame, bottom) << "the handler did not run on the stack";
            EXPECT_LT(handlerFrame, bottom + ours.ss_size) << "the handler did not run on the stack";
        }
        EXPECT_TRUE(sameStack(currentStack(), before));
        EXPECT_EQ(accessAt(byteAt(ours, 0)), "unmapped");
        EXPECT_EQ(accessAt(byteAt(ours, -1)), "unmapped");
    });
}

// Stacks made one inside the other each give the thread back what it had before them: no
// stack, or one of its own.
TEST(AlternateSignalStack, NestedStacksGiveBackTheEarlierOneInTurn) {
    struct Row {
        const char* name;
        bool ownStack;  // false: the thread starts with none
    };
    for (const Row& row : {Row{"none before", false}, Row{"the thread's own before", true}}) {
        SCOPED_TRACE(row.name);
        onItsOwnThread([&] {
            std::vector<char> own(256 * 1024);
            stack_t start{};
            start.ss_sp = row.ownStack ? own.data() : nullptr;
            start.ss_size = row.ownStack ? own.size() : 0;
            start.ss_flags = row.ownStack ? 0 : SS_DISABLE;
            ASSERT_EQ(sigaltstack(&start, nullptr), 0);
            {
                const platform::AlternateSignalStack outer;
                const stack_t outerStack = currentStack();
                ASSERT_FALSE(disabled(outerStack));
                EXPECT_FALSE(sameStack(outerStack, start));
                {
                    const platform::AlternateSignalStack inner;
                    const stack_t innerStack = currentStack();
                    ASSERT_FALSE(disabled(innerStack));
                    EXPECT_FALSE(sameStack(innerStack, outerStack));
                }
                EXPECT_TRUE(sameStack(currentStack(), outerStack)) << "after the inner stack";
                EXPECT_EQ(accessAt(byteAt(currentStack(), 0)), "rw-p");
            }
            EXPECT_TRUE(sameStack(currentStack(), start)) << "after the outer stack";
            // The thread's stack must not outlive the buffer it lies in.
            stack_t none{};
            none.ss_flags = SS_DISABLE;
            sigaltstack(&none, nullptr);
        });
    }
}

}  // namespace

// The watch over a fatal report's box. The box is made where memory may have run out, and a
// box that never reaches the screen (a library waiting for a lock that its own failed
// allocation left held) would leave the process waiting for ever, unseen. The watch ends the
// process then; a box that is on screen waits for the user as long as the user takes.
#pragma once

#include <chrono>

namespace platform {

// How long a fatal report's box may take to reach the screen.
inline constexpr std::chrono::milliseconds kReportBoxTime = std::chrono::seconds(10);

// Starts the watch's thread, made at start-up while there is memory for it; it then waits on a
// futex, so that arming it needs no memory and no lock. False when the thread cannot be made.
// Once started, later calls do nothing.
bool startReportBoxWatch();

// Tests only: the time the watch gives a box from the next arming on.
void setReportBoxTime(std::chrono::milliseconds time) noexcept;

// Called by a fatal report just before it makes its box: unless the box that this thread makes
// next is on screen within the time, the process ends with exit code 1 (quick_exit, so that the
// credential files go with it). No memory, no lock. Without a started watch it does nothing.
void watchReportBox() noexcept;

// For the layer that makes boxes: true, once, when the box that this thread is making is the
// one that a fatal report's watch is waiting for.
bool takeReportBox() noexcept;

// For the layer that makes boxes: the watched box is on screen; the watch ends.
void reportBoxOnScreen() noexcept;

}  // namespace platform

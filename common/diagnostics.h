// Trace log, hexadecimal text and the fatal-error reporter.
#pragma once

#include <cstddef>
#include <string>

// Appends one stamped line to "log/trace.log" below the current directory. The folder is
// never created: without it the line is dropped.
void traceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line as the trace log's stamped line and on standard error, without the heap (the stamp is
// formatted on the stack) and without a lock of the program's: for ends where memory may have
// run out, on any thread.
void writeTraceAndStandardError(const char* line, std::size_t length) noexcept;

// Lower-case hexadecimal, two characters a byte, no separators.
std::string toHexString(const unsigned char* bytes, unsigned int count);

// The fatal-error reporter. A report is written to the trace log and to standard error before
// its box is made. The process has one report: one that begins while another is under way, on
// any thread (a failure inside the other's box among them), is only written, and the process
// ends at once with exit code 1; no second box is started. A box that cannot reach the screen
// ends the process with exit code 1 too (platform/window_watch.h): where memory ran out, unless
// it is on screen within platform::kGraceAfterEvidence.

// A line written after every report, to the trace log and to standard error (not in the box),
// from now on: the program's word on what the user must know when it ends there (where the
// renewal stands once it has changed something). Empty: none. Written by one thread at a time.
void setReportNote(const char* line) noexcept;

// Returns when the condition holds; otherwise writes the report, shows it in a box and ends the
// process with exit code 1.
void checkFatal(long long condition, const char* format, ...) __attribute__((format(printf, 2, 3)));

// checkFatal's report of a fixed message: written, shown, then exit code 1.
[[noreturn]] void showFatalReport(const char* message);

// For an end where memory has run out, in steps (no heap in any of them):
// begins the process's report; false when one is under way already, on any thread.
bool beginFatalReport() noexcept;
// The end of a report that began while another was under way: written, then quick_exit(1).
[[noreturn]] void endDuringFatalReport(const char* message) noexcept;
// checkFatal's report of a fixed message, written to the trace log and to standard error.
void writeFatalReport(const char* message) noexcept;
// The box of the report that this thread began and wrote, then exit code 1 as checkFatal ends;
// memory having run out, the box has the window watch's grace to reach the screen.
[[noreturn]] void showFatalBox(const char* message);

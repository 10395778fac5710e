// Trace log, hexadecimal text and the fatal-error reporter.
#pragma once

#include <cstddef>
#include <string>

// Appends one stamped line to "log/trace.log" below the current directory. The folder is
// never created: without it the line is dropped.
void traceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lower-case hexadecimal, two characters a byte, no separators.
std::string toHexString(const unsigned char* bytes, unsigned int count);

// Returns when the condition holds; otherwise logs and shows the report and ends the
// process with exit code 1.
void checkFatal(long long condition, const char* format, ...) __attribute__((format(printf, 2, 3)));

// For an end where memory has run out: checkFatal's report of a fixed message, written to the
// trace log (the stamp formatted on the stack) and to standard error without the heap.
void writeFatalReport(const char* message) noexcept;

// checkFatal's box with the report of a fixed message, then exit code 1 as checkFatal ends.
[[noreturn]] void showFatalReport(const char* message);

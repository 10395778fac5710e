#include "common/diagnostics.h"

#include <windows.h>

#include <platform/window_watch.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

const char* const traceFilePath = "log/trace.log";
const char* const stampFormat = "%d-%02d-%02d %02d:%02d:%02d ";
const char* const reportHead = "Unexpected system error:\n";
const char* const reportTail = "\n\nPlease contact your software manufacturer";

std::string formatV(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Opened and closed per line so that every line before a crash is on disk.
// The lines hold the owner's name, e-mail address and card number: a new file is the
// user's alone.
int openTraceFile() { return ::open(traceFilePath, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600); }

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void traceLogV(const char* format, va_list args) {
    const int fd = openTraceFile();
    if (fd < 0) {
        return;
    }
    std::FILE* file = ::fdopen(fd, "a+");
    if (file == nullptr) {
        ::close(fd);
        return;
    }
    const std::tm local = localNow();
    std::fprintf(file, stampFormat, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec);
    std::vfprintf(file, format, args);
    std::fputs("\n", file);
    std::fclose(file);
}

// The length snprintf wrote into a buffer of the given size.
std::size_t clipped(int formatted, std::size_t size) {
    return formatted < 0 ? 0 : std::min(static_cast<std::size_t>(formatted), size - 1);
}

// The report of a fixed message in a buffer of the stack; its length.
constexpr std::size_t kReportSize = 512;
std::size_t formatReport(char (&report)[kReportSize], const char* message) {
    return clipped(std::snprintf(report, kReportSize, "%s%s%s", reportHead, message, reportTail), kReportSize);
}

// All of the parts, in one write where the file takes them at once.
void writeAll(int fd, iovec* parts, int count) {
    while (count > 0) {
        const ssize_t written = ::writev(fd, parts, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        std::size_t done = static_cast<std::size_t>(written);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
}

// The process's one fatal report: the thread that began it, and whether it has been written.
std::atomic<pid_t> reporter{0};
std::atomic<bool> reportWritten{false};

}  // namespace

void writeTraceAndStandardError(const char* report, std::size_t length) noexcept {
    char newline[] = "\n";
    const int fd = openTraceFile();
    if (fd >= 0) {
        char stamp[64];
        const std::tm local = localNow();
        const std::size_t stampLength =
            clipped(std::snprintf(stamp, sizeof stamp, stampFormat, local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec),
                    sizeof stamp);
        iovec line[] = {{stamp, stampLength}, {const_cast<char*>(report), length}, {newline, 1}};
        writeAll(fd, line, 3);
        ::close(fd);
    }
    iovec text[] = {{const_cast<char*>(report), length}, {newline, 1}};
    writeAll(STDERR_FILENO, text, 2);
}

namespace {

// The line that follows every report (setReportNote): two buffers, the current one named by the
// index, so that a line being written never is the one a report reads.
constexpr std::size_t kNoteSize = 512;
char reportNotes[2][kNoteSize];
std::atomic<int> currentNote{0};

// A report, written as above, so that it is out where memory has run out and before any box;
// then the note.
void writeReport(const char* report, std::size_t length) noexcept {
    writeTraceAndStandardError(report, length);
    const char* const note = reportNotes[currentNote.load()];
    if (*note != '\0') writeTraceAndStandardError(note, std::strlen(note));
    if (reporter.load() == gettid()) reportWritten = true;
}

// A report that begins while another is under way: written, and the process ends at once.
// The one under way is given a moment to be written first, unless it is this thread's own.
[[noreturn]] void endDuringReport(const char* report, std::size_t length) noexcept {
    for (int waited = 0; reporter.load() != gettid() && !reportWritten && waited < 1000; ++waited) {
        const timespec pause{0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    writeReport(report, length);
    std::quick_exit(1);
}

// Where memory has run out, that is the watch's evidence: the box, which may not be made or
// painted any more, has the grace to come. Otherwise it is waited for as every window is.
[[noreturn]] void showReportAndExit(const char* report, bool memoryRanOut) {
    if (memoryRanOut) {
        platform::watchReportBox("Error", platform::WindowEvidence::OutOfMemory);
    } else {
        platform::watchReportBox("Error");
    }
    MessageBoxA(nullptr, report, "Error", MB_ICONERROR);
    std::exit(1);
}

// Written before the box is made, so that an end inside the box still leaves the report where
// the user who started the program sees it.
[[noreturn]] void reportAndExit(const char* report, std::size_t length) {
    if (!beginFatalReport()) endDuringReport(report, length);
    writeReport(report, length);
    showReportAndExit(report, false);
}

}  // namespace

void traceLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceLogV(format, args);
    va_end(args);
}

std::string toHexString(const unsigned char* bytes, unsigned int count) {
    static const char digits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(count) * 2, '\0');
    for (unsigned int index = 0; index < count; ++index) {
        text[2 * static_cast<std::size_t>(index)] = digits[bytes[index] >> 4];
        text[2 * static_cast<std::size_t>(index) + 1] = digits[bytes[index] & 0x0f];
    }
    return text;
}

void checkFatal(long long condition, const char* format, ...) {
    if (condition != 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string message = formatV(format, args);
    va_end(args);

    const std::string report = reportHead + message + reportTail;
    reportAndExit(report.c_str(), report.size());
}

void setReportNote(const char* line) noexcept {
    const int next = 1 - currentNote.load();
    std::snprintf(reportNotes[next], kNoteSize, "%s", line != nullptr ? line : "");
    currentNote.store(next);
}

bool beginFatalReport() noexcept {
    pid_t none = 0;
    return reporter.compare_exchange_strong(none, gettid());
}

void endDuringFatalReport(const char* message) noexcept {
    char report[kReportSize];
    endDuringReport(report, formatReport(report, message));
}

void writeFatalReport(const char* message) noexcept {
    char report[kReportSize];
    writeReport(report, formatReport(report, message));
}

void showFatalBox(const char* message) {
    char report[kReportSize];
    formatReport(report, message);
    showReportAndExit(report, true);
}

void showFatalReport(const char* message) {
    char report[kReportSize];
    reportAndExit(report, formatReport(report, message));
}

#include "common/diagnostics.h"

#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

void traceLogPlain(const std::string& text) {
    // The report is content, never a format.
    traceLog("%s", text.c_str());
}

// The length snprintf wrote into a buffer of the given size.
std::size_t clipped(int formatted, std::size_t size) {
    return formatted < 0 ? 0 : std::min(static_cast<std::size_t>(formatted), size - 1);
}

// The report of a fixed message in a buffer of the stack, room left for a line end; its length.
constexpr std::size_t kReportSize = 512;
std::size_t formatReport(char (&report)[kReportSize], const char* message) {
    return clipped(std::snprintf(report, kReportSize - 1, "%s%s%s", reportHead, message, reportTail), kReportSize - 1);
}

void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

[[noreturn]] void showReportAndExit(const char* report) {
    MessageBoxA(nullptr, report, "Error", MB_ICONERROR);
    std::exit(1);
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
    traceLogPlain(report);
    showReportAndExit(report.c_str());
}

void writeFatalReport(const char* message) noexcept {
    // Formatting into buffers of the stack takes no heap. Each text goes out in one write.
    char report[kReportSize];
    std::size_t length = formatReport(report, message);
    report[length++] = '\n';
    const int fd = openTraceFile();
    if (fd >= 0) {
        char line[kReportSize + 64];
        const std::tm local = localNow();
        const std::size_t stamp =
            clipped(std::snprintf(line, sizeof line, stampFormat, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                  local.tm_hour, local.tm_min, local.tm_sec),
                    sizeof line);
        std::memcpy(line + stamp, report, length);
        writeAll(fd, line, stamp + length);
        ::close(fd);
    }
    writeAll(STDERR_FILENO, report, length);
}

void showFatalReport(const char* message) {
    char report[kReportSize];
    formatReport(report, message);
    showReportAndExit(report);
}

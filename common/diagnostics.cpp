#include "common/diagnostics.h"

#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

const char* const traceFilePath = "log/trace.log";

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

void traceLogV(const char* format, va_list args) {
    // Opened and closed per line so that every line before a crash is on disk.
    // The lines hold the owner's name, e-mail address and card number: a new file is the
    // user's alone.
    const int fd = ::open(traceFilePath, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        return;
    }
    std::FILE* file = ::fdopen(fd, "a+");
    if (file == nullptr) {
        ::close(fd);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::fprintf(file, "%d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec);
    std::vfprintf(file, format, args);
    std::fputs("\n", file);
    std::fclose(file);
}

void traceLogPlain(const std::string& text) {
    // The report is content, never a format.
    traceLog("%s", text.c_str());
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

    const std::string report = "Unexpected system error:\n" + message + "\n\nPlease contact your software manufacturer";
    traceLogPlain(report);
    MessageBoxA(nullptr, report.c_str(), "Error", MB_ICONERROR);
    std::exit(1);
}

#include "app/markup.h"

#include <cstring>

namespace {

// Tags compare without regard to case as the system's single-byte code page does: only
// ASCII letters fold, so no other character can stand for a letter of a tag.
bool equalsNoCase(const char* text, std::size_t length, const char* tag) {
    if (length != std::strlen(tag)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        char ch = text[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != tag[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<MarkupRun> splitMarkup(const char* text) {
    std::vector<MarkupRun> runs;
    const char* rest = text != nullptr ? text : "";
    for (;;) {
        const char* start = std::strstr(rest, "${");
        if (start == nullptr) {
            runs.push_back({MarkupRun::Kind::Plain, rest});
            return runs;
        }
        const char* colon = std::strchr(start, ':');
        const char* close = std::strchr(start, '}');
        if (colon == nullptr || close == nullptr) {
            runs.push_back({MarkupRun::Kind::Plain, rest});
            return runs;
        }
        if (start > rest) {
            runs.push_back({MarkupRun::Kind::Plain, std::string(rest, start)});
        }
        // "${link" and "${bold" are both seven characters with their colon.
        const auto tagLength = static_cast<std::size_t>(colon - start);
        if (equalsNoCase(start, tagLength, "${link")) {
            runs.push_back({MarkupRun::Kind::Link, std::string(start + 7, close)});
        } else if (equalsNoCase(start, tagLength, "${bold")) {
            runs.push_back({MarkupRun::Kind::Bold, std::string(start + 7, close)});
        } else {
            runs.push_back({MarkupRun::Kind::Plain, std::string(start, close)});
        }
        rest = close + 1;
    }
}

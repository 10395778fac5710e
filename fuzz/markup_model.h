// The markup's rendering told step by step, as plainly as possible, for comparison with the
// program's splitting.
#pragma once

#include "app/markup.h"

#include <string>
#include <vector>

namespace model {

inline std::string lower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
    }
    return text;
}

inline std::vector<MarkupRun> render(const std::string& text) {
    std::vector<MarkupRun> runs;
    std::string rest = text;
    while (true) {
        const std::size_t c = rest.find("${");
        if (c == std::string::npos) {
            runs.push_back({MarkupRun::Kind::Plain, rest});
            break;
        }
        const std::size_t e = rest.find(':', c);
        const std::size_t f = rest.find('}', c);
        if (e == std::string::npos || f == std::string::npos) {
            runs.push_back({MarkupRun::Kind::Plain, rest});
            break;
        }
        if (c > 0) runs.push_back({MarkupRun::Kind::Plain, rest.substr(0, c)});
        const std::string tag = lower(rest.substr(c, e - c));
        if (tag == "${link") {
            runs.push_back({MarkupRun::Kind::Link, rest.substr(c + 7, f - (c + 7))});
        } else if (tag == "${bold") {
            runs.push_back({MarkupRun::Kind::Bold, rest.substr(c + 7, f - (c + 7))});
        } else {
            runs.push_back({MarkupRun::Kind::Plain, rest.substr(c, f - c)});
        }
        rest = rest.substr(f + 1);
    }
    return runs;
}

}  // namespace model

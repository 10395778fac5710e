// The program's trace log as a test reads it: "log/trace.log" below a folder (the current
// directory unless told), each line "<date> <time> <text>".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quilmo::test {

// The log as written; empty when there is none.
inline std::string traceText(const std::filesystem::path& folder = ".") {
    std::ifstream in(folder / "log" / "trace.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log's lines without their time stamps.
inline std::vector<std::string> traceLines(const std::filesystem::path& folder = ".") {
    std::vector<std::string> lines;
    std::istringstream in(traceText(folder));
    for (std::string line; std::getline(in, line);) {
        // The stamp is the first two words; the year is not padded to a fixed width.
        std::size_t space = line.find(' ');
        space = space == std::string::npos ? space : line.find(' ', space + 1);
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
}

// One entry per traceLog call: a text that holds line feeds (a Base64 request) spans several
// lines of the file, of which only the first carries a time stamp.
inline std::vector<std::string> traceEntries(const std::string& log) {
    static const std::regex stamp(R"(^\d+-\d\d-\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> entries;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, stamp)) {
            entries.push_back(line.substr(static_cast<std::size_t>(match.length(0))));
        } else if (!entries.empty()) {
            entries.back() += "\n" + line;
        }
    }
    return entries;
}

// Success when the lines hold the expected ones in this order (others may lie between);
// the failure names the first one missing and shows all lines.
inline ::testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                                  const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < expected.size() && line == expected[next]) {
            ++next;
        }
    }
    if (next == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    std::ostringstream text;
    text << "missing (in order) from the trace: \"" << expected[next] << "\"\ntrace:\n";
    for (const std::string& line : lines) {
        text << "  " << line << "\n";
    }
    return ::testing::AssertionFailure() << text.str();
}

}  // namespace quilmo::test

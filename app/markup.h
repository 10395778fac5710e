// The program's small text markup: plain text with "${kind:content}" elements, of which
// "${link:...}" and "${bold:...}" are known. Malformed markup is plain text, never an error.
#pragma once

#include <string>
#include <vector>

struct MarkupRun {
    enum class Kind { Plain, Bold, Link };
    Kind kind;
    std::string text;

    friend bool operator==(const MarkupRun&, const MarkupRun&) = default;
};

// The runs that render the text, in order (empty runs included, as the control appends
// them). A null text counts as empty.
std::vector<MarkupRun> splitMarkup(const char* text);

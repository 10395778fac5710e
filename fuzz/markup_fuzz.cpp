// The markup control's splitting into runs against the plain model of its steps, on
// arbitrary text (cut at its first NUL, as the control takes a NUL-terminated text).
#include "app/markup.h"
#include "markup_model.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));
    const std::vector<MarkupRun> runs = splitMarkup(text.c_str());
    check(runs == model::render(text));
    // Nothing is made up: the runs are the text with element markup taken out, never longer.
    std::size_t total = 0;
    for (const MarkupRun& run : runs) total += run.text.size();
    check(total <= text.size());
    check(!runs.empty() && runs.back().kind == MarkupRun::Kind::Plain);
    return 0;
}

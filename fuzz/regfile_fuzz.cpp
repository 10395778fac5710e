// Parses arbitrary text as a hive: it must never crash, and whatever it accepts must be
// written back in a form that parses to the same keys and values and writes the same again.
#include "platform/registry_file.h"

#include <cstdlib>
#include <string_view>

namespace regfile = platform::regfile;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool sameTree(const regfile::Key& a, const regfile::Key& b) {
    if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const regfile::Value& x = a.values[i];
        const regfile::Value& y = b.values[i];
        if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
    }
    for (std::size_t i = 0; i < a.subkeys.size(); ++i) {
        if (!sameTree(*a.subkeys[i], *b.subkeys[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    regfile::Key root;
    if (!regfile::parse(text, "HKEY_CURRENT_USER", root)) return 0;
    const std::string written = regfile::serialize(root);
    if (written.size() > regfile::maxFileSize) return 0;  // refused by the store, as too large
    regfile::Key again;
    check(regfile::parse(written, "HKEY_CURRENT_USER", again));
    check(sameTree(root, again));
    check(regfile::serialize(again) == written);
    return 0;
}

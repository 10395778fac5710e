/*
 * Reads and writes a text registry export. parse checks the size, an optional byte order mark, a
 * final line feed, UTF-8 and the exact header line, then splits the text into lines and walks
 * them. A bracketed section line selects a key path under the given root, creating keys as needed,
 * and each value line after it is decoded into a Value on that key. serialize writes the header
 * and then, depth first, each key's bracketed path, its values and a blank line. A Key holds
 * subkeys and values in insertion order in vectors, with case-folding hash indexes from name to
 * position; subkey, value, removeValue and clear each keep a vector and its index in step.
 */
#include "platform/registry_file.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstdio>

namespace platform::regfile {

namespace {

// The first line of a file must equal this exactly, and serialize starts its output with it.
const std::string_view header = fileHeader;
// Skipped once if it leads the text, before the header is compared.
const std::string_view byteOrderMark = "\xEF\xBB\xBF";
// Bytes per line of a hexadecimal list before a continuation, as the registry editor wraps.
const std::size_t bytesPerLine = 25;

// Only ASCII A to Z are folded, so the bytes of multibyte UTF-8 names compare exactly.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using platform::isUtf8;

// The unsigned cast keeps bytes of 0x80 and up out of the test, so UTF-8 text passes, while tab
// and every other byte below 0x20 count as control characters.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Callers treat -1 as a parse failure.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at text[pos] == '"', undoing the escapes \\ and \".
bool readQuoted(std::string_view text, std::size_t& pos, std::string& out) {
    // On success pos is left just past the closing quote, so the caller can check what follows;
    // for the line "x\"y"=... the output is x"y and pos stops at the '='.
    if (pos >= text.size() || text[pos] != '"') {
        return false;
    }
    ++pos;
    out.clear();
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') {
            return true;
        }
        if (c == '\\') {
            // Only the two escapes are known; a backslash before anything else, or at the end of
            // the text, fails the whole read.
            if (pos >= text.size() || (text[pos] != '\\' && text[pos] != '"')) {
                return false;
            }
            out.push_back(text[pos++]);
        } else {
            out.push_back(c);
        }
    }
    // Reached when the text ends before a closing quote.
    return false;
}

// Inverse of readQuoted: escaping backslash and quote lets the read give back the same bytes.
void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

// The lines of the file without their line ends (a carriage return before the line feed is
// accepted); the text ends with a line feed, so the last element is the empty rest.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // Only one carriage return directly before the line feed is dropped; any others stay in
        // the line.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Reads comma-separated two-digit hex bytes. A comma followed by a final backslash continues the
// list on the next line, which must be indented, and index advances to each line consumed so the
// caller's loop resumes after them. Example: "01,02,\" followed by "  03" gives the bytes 1, 2 and
// 3. An empty rest gives zero bytes.
bool readHexList(const std::vector<std::string_view>& lines, std::size_t& index, std::string_view rest,
                 std::vector<BYTE>& data) {
    data.clear();
    std::size_t pos = 0;
    if (rest.empty()) {
        return true;
    }
    for (;;) {
        // Each byte needs exactly two digits; a single digit, or a comma with nothing after it,
        // fails here.
        if (pos + 2 > rest.size()) {
            return false;
        }
        const int high = hexDigit(rest[pos]);
        const int low = hexDigit(rest[pos + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        data.push_back(static_cast<BYTE>(high * 16 + low));
        pos += 2;
        if (pos == rest.size()) {
            return true;
        }
        if (rest[pos] != ',') {
            return false;
        }
        ++pos;
        // A continuation is only a backslash that is the last character, right after the comma.
        if (pos + 1 == rest.size() && rest[pos] == '\\') {
            // Continued on the next line, after its indentation.
            if (++index >= lines.size()) {
                return false;
            }
            rest = lines[index];
            pos = rest.find_first_not_of(" \t");
            // Position 0 means the line has no indentation, and npos means it is all blank; both
            // fail.
            if (pos == std::string_view::npos || pos == 0) {
                return false;
            }
        }
    }
}

// The caller skips empty lines, so line[0] exists. '@' names the default value; a quoted name must
// not be empty.
bool readValueLine(const std::vector<std::string_view>& lines, std::size_t& index, Key& key) {
    const std::string_view line = lines[index];
    Value value;
    std::size_t pos = 0;
    if (line[0] == '@') {
        pos = 1;
    } else if (!readQuoted(line, pos, value.name) || value.name.empty() || !isValidValueName(value.name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=') {
        return false;
    }
    // Everything after '=' is the data, with no blanks allowed around it.
    const std::string_view rest = line.substr(pos + 1);
    if (!rest.empty() && rest[0] == '"') {
        std::size_t textPos = 0;
        std::string text;
        // The string must end exactly at the line end, and it rejects the same control characters
        // that isTextual refuses to write as text.
        if (!readQuoted(rest, textPos, text) || textPos != rest.size() || hasControlCharacter(text)) {
            return false;
        }
        value.type = 1;  // REG_SZ, stored with its terminator
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
    } else if (rest.substr(0, 6) == "dword:") {
        const std::string_view digits = rest.substr(6);
        if (digits.size() != 8) {
            return false;
        }
        DWORD number = 0;
        for (const char c : digits) {
            const int digit = hexDigit(c);
            if (digit < 0) {
                return false;
            }
            number = number * 16 + static_cast<DWORD>(digit);
        }
        value.type = 4;  // REG_DWORD, little-endian
        for (int shift = 0; shift < 32; shift += 8) {
            value.data.push_back(static_cast<BYTE>(number >> shift));
        }
    } else if (rest.substr(0, 4) == "hex:") {
        value.type = 3;  // REG_BINARY
        if (!readHexList(lines, index, rest.substr(4), value.data)) {
            return false;
        }
    } else if (rest.substr(0, 4) == "hex(") {
        // The type digits lie between position 4 and close. close == 4 rejects "hex():", and close
        // > 12 caps them at eight so the DWORD cannot overflow; "hex(7):" gives close 5 and type
        // 7.
        const std::size_t close = rest.find("):", 4);
        if (close == std::string_view::npos || close == 4 || close > 12) {
            return false;
        }
        DWORD type = 0;
        for (std::size_t k = 4; k < close; ++k) {
            const int digit = hexDigit(rest[k]);
            if (digit < 0) {
                return false;
            }
            type = type * 16 + static_cast<DWORD>(digit);
        }
        value.type = type;
        if (!readHexList(lines, index, rest.substr(close + 2), value.data)) {
            return false;
        }
    } else {
        return false;
    }
    // A later line for the same name replaces the earlier one, as an import would.
    Value& stored = key.value(value.name);
    stored.type = value.type;
    stored.data = std::move(value.data);
    return true;
}

// The first path component must equal rootName, ignoring case. Each later one is fetched or
// created through subkey, so naming a section also creates its key. Example: [HKCU\Software\X]
// with root HKCU walks depth 2 and returns X. Returns nullptr on any failure; the caller has
// already seen the '['.
Key* readSectionLine(std::string_view line, std::string_view rootName, Key& root) {
    if (line.size() < 2 || line.back() != ']') {
        return nullptr;
    }
    const std::string_view path = line.substr(1, line.size() - 2);
    Key* key = &root;
    std::size_t depth = 0;
    std::size_t start = 0;
    for (;;) {
        // find gives npos after the last backslash, and min clamps it to the end of the path for
        // the last component.
        const std::size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (start == 0) {
            if (!equalNames(name, rootName)) {
                return nullptr;
            }
        } else {
            // depth counts the components below the root.
            if (!isValidKeyName(name) || ++depth > maxKeyDepth) {
                return nullptr;
            }
            key = &key->subkey(name);
        }
        if (end == path.size()) {
            return key;
        }
        start = end + 1;
    }
}

// True only for data that readValueLine would give back from a quoted string: one terminating zero
// at the end, no other zero, no control character and valid UTF-8.
bool isTextual(const std::vector<BYTE>& data) {
    if (data.empty() || data.back() != 0) {
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
    return text.find('\0') == std::string_view::npos && !hasControlCharacter(text) && isUtf8(text);
}

void appendValue(std::string& out, const Value& value) {
    if (value.name.empty()) {
        out.push_back('@');
    } else {
        appendQuoted(out, value.name);
    }
    out.push_back('=');
    // A REG_SZ value that would not read back the same as text falls through to the hex(1) form.
    if (value.type == 1 && isTextual(value.data)) {
        appendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
    } else if (value.type == 4 && value.data.size() == 4) {
        // Reassembles the little-endian bytes the reader stores.
        const DWORD number = static_cast<DWORD>(value.data[0]) | static_cast<DWORD>(value.data[1]) << 8 |
                             static_cast<DWORD>(value.data[2]) << 16 | static_cast<DWORD>(value.data[3]) << 24;
        char digits[16];
        // Pads to eight lowercase digits, so 42 is written as dword:0000002a, which the reader
        // requires.
        std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned int>(number));
        out += digits;
    } else {
        char prefix[24];
        if (value.type == 3) {
            std::snprintf(prefix, sizeof prefix, "hex:");
        } else {
            // The type is written in unpadded lowercase hex, for example hex(7):, which the
            // reader's hex( branch accepts.
            std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned int>(value.type));
        }
        out += prefix;
        static const char digits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < value.data.size(); ++i) {
            if (i > 0) {
                // Before every 25th byte it writes a comma, backslash, line end and two-space
                // indent, so byte 25 opens the next line in the continuation form readHexList
                // accepts.
                out += (i % bytesPerLine == 0) ? ",\\\n  " : ",";
            }
            out.push_back(digits[value.data[i] >> 4]);
            out.push_back(digits[value.data[i] & 0x0F]);
        }
    }
    out.push_back('\n');
}

// Writes depth first: a key and its values, then its subkeys in insertion order, each path being
// the parent path plus a backslash and the subkey's name.
void appendKey(std::string& out, const Key& key, const std::string& path) {
    out += '[';
    out += path;
    out += "]\n";
    for (const Value& value : key.values) {
        appendValue(out, value);
    }
    out += '\n';
    for (const auto& subkey : key.subkeys) {
        // Every key repeats its whole path, so deep trees grow fast: stop once over the limit.
        if (out.size() > maxFileSize) {
            return;
        }
        appendKey(out, *subkey, path + '\\' + subkey->name);
    }
}

}  // namespace

// Lengths must match, then the bytes are compared with ASCII case folding.
bool equalNames(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// Hashing the folded bytes puts names that differ only in ASCII case in the same bucket, which
// FoldedEqual requires.
std::size_t Key::FoldedHash::operator()(std::string_view name) const {
    std::size_t hash = 14695981039346656037ULL;  // FNV-1a over the folded bytes
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(foldCase(c))) * 1099511628211ULL;
    }
    return hash;
}

bool Key::FoldedEqual::operator()(std::string_view a, std::string_view b) const { return equalNames(a, b); }

// Each Key is held by a unique_ptr, so the pointer stays valid while more subkeys are added; clear
// destroys it.
Key* Key::findSubkey(std::string_view wanted) const {
    const auto found = subkeyIndex_.find(wanted);
    return found == subkeyIndex_.end() ? nullptr : subkeys[found->second].get();
}

// Points into the values vector, so any later insertion or removal can make it invalid.
Value* Key::findValue(std::string_view wanted) {
    const auto found = valueIndex_.find(wanted);
    return found == valueIndex_.end() ? nullptr : &values[found->second];
}

// Delegates to the non-const overload, which does not modify the key.
const Value* Key::findValue(std::string_view wanted) const { return const_cast<Key*>(this)->findValue(wanted); }

// try_emplace adds the name with the next position only when no case-insensitively equal name
// exists. The stored name keeps its first spelling: subkey("Foo") then subkey("FOO") returns the
// same key, still named Foo.
Key& Key::subkey(std::string_view wanted) {
    const auto [entry, added] = subkeyIndex_.try_emplace(std::string(wanted), subkeys.size());
    if (added) {
        subkeys.push_back(std::make_unique<Key>());
        subkeys.back()->name = std::string(wanted);
    }
    return *subkeys[entry->second];
}

// A new value starts with type 0 and no data; the caller fills them in.
Value& Key::value(std::string_view wanted) {
    const auto [entry, added] = valueIndex_.try_emplace(std::string(wanted), values.size());
    if (added) {
        values.push_back(Value{std::string(wanted), 0, {}});
    }
    return values[entry->second];
}

// After the erase, every index position above the removed one drops by one so it still matches the
// vector; the cost is linear in the number of values.
bool Key::removeValue(std::string_view wanted) {
    const auto found = valueIndex_.find(wanted);
    if (found == valueIndex_.end()) {
        return false;
    }
    const std::size_t position = found->second;
    valueIndex_.erase(found);
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto& entry : valueIndex_) {
        if (entry.second > position) {
            --entry.second;
        }
    }
    return true;
}

// The key's own name is kept; only its contents go.
void Key::clear() {
    values.clear();
    subkeys.clear();
    subkeyIndex_.clear();
    valueIndex_.clear();
}

// The backslash is refused because it separates path components in section lines.
bool isValidKeyName(std::string_view name) {
    return !name.empty() && name.size() <= maxKeyNameLength && name.find('\\') == std::string_view::npos &&
           !hasControlCharacter(name) && isUtf8(name);
}

// An empty name is allowed here because it is the default value, written as '@'.
bool isValidValueName(std::string_view name) {
    return name.size() <= maxValueNameLength && !hasControlCharacter(name) && isUtf8(name);
}

// root is cleared and renamed first, so a false return leaves whatever was read before the failing
// line.
bool parse(std::string_view text, std::string_view rootNameView, Key& root) {
    const std::string rootName(rootNameView);  // the view may point into root itself
    root.name = rootName;
    root.clear();
    // The size limit applies to the text before any byte order mark is removed.
    if (text.size() > maxFileSize) {
        return false;
    }
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark) {
        text.remove_prefix(byteOrderMark.size());
    }
    // A file that does not end with a line end was cut short.
    if (text.empty() || text.back() != '\n' || text.find('\0') != std::string_view::npos || !isUtf8(text)) {
        return false;
    }
    const std::vector<std::string_view> lines = splitLines(text);
    if (lines.empty() || lines[0] != header) {
        return false;
    }
    Key* current = nullptr;
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        // Blank and ';' lines are skipped here, but not inside a hex continuation, which
        // readHexList reads directly.
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            current = readSectionLine(line, rootName, root);
            if (current == nullptr) {
                return false;
            }
        } else if (current == nullptr || !readValueLine(lines, index, *current)) {
            return false;
        }
    }
    return true;
}

// The root's path is its own name, so parse must be given that same name to read the output back.
std::string serialize(const Key& root) {
    std::string out(header);
    out += "\n\n";
    appendKey(out, root, root.name);
    return out;
}

}  // namespace platform::regfile

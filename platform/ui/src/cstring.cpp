/*
 * Implements CString over a std::string member, value, that holds raw bytes. Index arguments are
 * clamped into range by position, null C-string arguments count as empty, and case and blank tests
 * work byte by byte through <cctype>. GetBuffer and GetBufferSetLength hand out value's own
 * storage for C code to write into, and ReleaseBuffer then sets the real length.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "afxwin.h"
#include "platform/resources.h"

namespace {
// Clamps an index into [0, size], so substr, insert and erase never get an out-of-range start: -3
// gives 0, and 10 with size 4 gives 4.
std::size_t position(int index, std::size_t size) {
    if (index < 0) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(index), size);
}
bool isBlank(char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; }
}  // namespace

int CString::Compare(const char* other) const { return std::strcmp(value.c_str(), other != nullptr ? other : ""); }

int CString::CompareNoCase(const char* other) const { return strcasecmp(value.c_str(), other != nullptr ? other : ""); }

CString CString::Mid(int first) const { return CString(value.substr(position(first, value.size()))); }

CString CString::Mid(int first, int count) const {
    if (count <= 0) {
        return CString();
    }
    // substr also clamps the count, so Mid(4, 100) on "abcdef" gives "ef".
    return CString(value.substr(position(first, value.size()), static_cast<std::size_t>(count)));
}

CString CString::Left(int count) const { return CString(value.substr(0, position(count, value.size()))); }

CString CString::Right(int count) const {
    std::size_t n = position(count, value.size());
    // Right(2) on "abcdef" gives "ef"; a count past the length gives the whole string.
    return CString(value.substr(value.size() - n));
}

int CString::Find(char ch, int start) const {
    // A start equal to the length is allowed and simply finds nothing.
    if (start < 0 || static_cast<std::size_t>(start) > value.size()) {
        return -1;
    }
    auto found = value.find(ch, static_cast<std::size_t>(start));
    return found == std::string::npos ? -1 : static_cast<int>(found);
}

int CString::Find(const char* sub, int start) const {
    if (sub == nullptr || start < 0 || static_cast<std::size_t>(start) > value.size()) {
        return -1;
    }
    auto found = value.find(sub, static_cast<std::size_t>(start));
    return found == std::string::npos ? -1 : static_cast<int>(found);
}

int CString::ReverseFind(char ch) const {
    auto found = value.rfind(ch);
    return found == std::string::npos ? -1 : static_cast<int>(found);
}

int CString::Replace(const char* oldText, const char* newText) {
    if (oldText == nullptr || *oldText == '\0') {
        return 0;
    }
    const std::string from(oldText);
    const std::string to(newText != nullptr ? newText : "");
    int count = 0;
    std::string result;
    std::size_t at = 0;
    // Matches are non-overlapping and are searched in the original text, so replacement text is
    // never rescanned. Example: "aaa" with "aa" replaced by "b" gives "ba" and returns 1.
    for (std::size_t found; (found = value.find(from, at)) != std::string::npos; at = found + from.size()) {
        result.append(value, at, found - at);
        result += to;
        ++count;
    }
    result.append(value, at, std::string::npos);
    value = std::move(result);
    return count;
}

int CString::Replace(char oldCh, char newCh) {
    int count = 0;
    for (char& ch : value) {
        if (ch == oldCh) {
            ch = newCh;
            ++count;
        }
    }
    return count;
}

int CString::Remove(char ch) {
    auto before = value.size();
    value.erase(std::remove(value.begin(), value.end(), ch), value.end());
    return static_cast<int>(before - value.size());
}

int CString::Insert(int index, const char* text) {
    value.insert(position(index, value.size()), text != nullptr ? text : "");
    // Returns the new length, not the insertion index.
    return GetLength();
}

int CString::Delete(int index, int count) {
    if (count > 0) {
        std::size_t at = position(index, value.size());
        // std::string::erase clamps the count, so a count past the end deletes to the end.
        value.erase(at, static_cast<std::size_t>(count));
    }
    return GetLength();
}

CString& CString::MakeUpper() {
    for (char& ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return *this;
}

CString& CString::MakeLower() {
    for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), [](char ch) { return !isBlank(ch); }));
    return *this;
}

CString& CString::TrimRight() {
    value.erase(std::find_if(value.rbegin(), value.rend(), [](char ch) { return !isBlank(ch); }).base(), value.end());
    return *this;
}

CString& CString::Trim(const char* targets) { return TrimRight(targets).TrimLeft(targets); }

CString& CString::TrimLeft(const char* targets) {
    // With null targets nothing is stripped; if every character is a target the string ends up
    // empty.
    auto first = value.find_first_not_of(targets != nullptr ? targets : "");
    value.erase(0, first == std::string::npos ? value.size() : first);
    return *this;
}

CString& CString::TrimRight(const char* targets) {
    auto last = value.find_last_not_of(targets != nullptr ? targets : "");
    value.erase(last == std::string::npos ? 0 : last + 1);
    return *this;
}

// Leading delimiters are skipped, so empty tokens are never returned; start moves past the token's
// delimiter and becomes -1 once nothing is left. Example: "a,,b" with ",": from 0 gives "a" and
// start 2, then "b" and start 5, then empty and -1.
CString CString::Tokenize(const char* tokens, int& start) const {
    const std::string delimiters(tokens != nullptr ? tokens : "");
    if (start < 0 || static_cast<std::size_t>(start) >= value.size()) {
        start = -1;
        return CString();
    }
    auto first = value.find_first_not_of(delimiters, static_cast<std::size_t>(start));
    if (first == std::string::npos) {
        start = -1;
        return CString();
    }
    auto end = value.find_first_of(delimiters, first);
    if (end == std::string::npos) {
        end = value.size();
    }
    start = static_cast<int>(std::min(end + 1, value.size() + 1));
    return CString(value.substr(first, end - first));
}

void CString::FormatV(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf consumes a va_list, so it measures with a copy and the second call
    // formats from the original.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length means a formatting error and leaves the string empty.
    if (length < 0) {
        value.clear();
        return;
    }
    // One byte more for the NUL vsnprintf writes; value takes only the length bytes.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    value.assign(buffer.data(), static_cast<std::size_t>(length));
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...) {
    CString extra;
    va_list args;
    va_start(args, format);
    // Formatting into a separate CString leaves value untouched until the finished result is
    // appended.
    extra.FormatV(format, args);
    va_end(args);
    value += extra.value;
}

BOOL CString::LoadString(UINT id) {
    const auto* entry = platform::res::findString(id);
    // An unknown id leaves the current text unchanged.
    if (entry == nullptr) {
        return FALSE;
    }
    value = entry->text;
    return TRUE;
}

char* CString::GetBuffer(int minLength) {
    // Grows to minLength but never shrinks; the returned pointer stays valid only until value is
    // next changed.
    if (minLength > 0 && value.size() < static_cast<std::size_t>(minLength)) {
        value.resize(static_cast<std::size_t>(minLength));
    }
    // Room for the terminating NUL the caller may write at the requested length.
    value.reserve(value.size() + 1);
    return value.data();
}

char* CString::GetBufferSetLength(int length) {
    // Negative lengths count as zero.
    value.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return value.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        // -1 cuts the length at the first NUL the caller wrote; any other value can shrink the
        // string but never grow it.
        value.resize(std::strlen(value.c_str()));
    } else {
        value.resize(std::min(static_cast<std::size_t>(newLength), value.size()));
    }
}

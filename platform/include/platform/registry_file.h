// The text form of one registry hive: a ".reg" file in the "Windows Registry Editor
// Version 5.00" format, held in UTF-8. Used by the registry store and by its tests.
#pragma once

#include "win/types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::regfile {

// Limits of the store. The size limit keeps a damaged or hostile file from exhausting memory.
inline constexpr std::size_t maxFileSize = 16 * 1024 * 1024;
inline constexpr std::size_t maxKeyNameLength = 255;
inline constexpr std::size_t maxValueNameLength = 16383;
inline constexpr std::size_t maxKeyDepth = 512;

struct Value {
    std::string name;  // empty for the default value ("@")
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Subkeys and values are read through the vectors and changed only through the member
// functions, which keep the name indexes (so a large hive loads in linear time).
struct Key {
    std::string name;
    std::vector<Value> values;                  // in file (or creation) order
    std::vector<std::unique_ptr<Key>> subkeys;  // in file (or creation) order

    // Lookups compare names without regard to ASCII case, as the registry does.
    Key* findSubkey(std::string_view name) const;
    Value* findValue(std::string_view name);
    const Value* findValue(std::string_view name) const;
    // The existing subkey or value of that name, or a new one appended (a new value has type
    // REG_NONE and no data).
    Key& subkey(std::string_view name);
    Value& value(std::string_view name);
    // Removes a value; false when there is none of that name.
    bool removeValue(std::string_view name);
    void clear();

    // Hash and equality of names without regard to ASCII case; lookups take views.
    struct FoldedHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

private:
    std::unordered_map<std::string, std::size_t, FoldedHash, FoldedEqual> subkeyIndex_;
    std::unordered_map<std::string, std::size_t, FoldedHash, FoldedEqual> valueIndex_;
};

bool equalNames(std::string_view a, std::string_view b);

// The first line of every file.
inline constexpr std::string_view fileHeader = "Windows Registry Editor Version 5.00";

// A key or value name the text form can hold: valid UTF-8 without control characters;
// key names also non-empty, without backslash and at most maxKeyNameLength bytes.
bool isValidKeyName(std::string_view name);
bool isValidValueName(std::string_view name);

// Parses a whole file. Every key of the file must lie below rootName (the hive's name,
// such as "HKEY_CURRENT_USER"); the result's root key carries that name. Anything the
// writer would not produce the same way back (bad syntax, a truncated last line, text
// that is not UTF-8, NUL bytes, deletion lines, limits exceeded) makes it fail, so that a
// damaged store is never taken for an emptier one.
bool parse(std::string_view text, std::string_view rootName, Key& root);

// The file text of a hive: the header, then every key depth first, parents before their
// subkeys, each key's subkeys and values in their stored order. Writing stops soon after the
// text passes maxFileSize (a deep tree repeats long paths), so the caller must refuse a
// result longer than that.
std::string serialize(const Key& root);

}  // namespace platform::regfile

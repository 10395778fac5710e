// The tables the resource compiler (quilmo-rc) generates from a resource script, and the
// look-ups the platform layer does on them. Generated code registers its table at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::res {

// A resource name or type: an ordinal when text is null, else a name (compared without
// regard to case, as the resource compiler upper-cases names).
struct Name {
    std::uint32_t ordinal;
    const char* text;
};

struct ControlTemplate {
    const char* className;  // "Button", "Static", "Edit", "RICHEDIT", "RichEdit20A", ...
    Name text;              // the title; for image statics the name of the bitmap or icon
    std::int32_t id;        // -1 for controls without an identifier
    std::uint32_t style;
    std::uint32_t exStyle;
    std::int16_t x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    Name name;
    std::uint32_t style;
    std::uint32_t exStyle;
    std::int16_t x, y, cx, cy;  // dialog units
    const char* caption;        // UTF-8
    std::int16_t pointSize;     // 0 when the template names no font
    std::int16_t weight;
    bool italic;
    const char* fontFace;
    const ControlTemplate* controls;
    std::size_t controlCount;
};

struct StringEntry {
    std::uint32_t id;
    const char* text;  // UTF-8
};

// Any resource with bytes: custom types, bitmaps (RT_BITMAP, the whole .bmp file), icons
// (RT_GROUP_ICON, the whole .ico file), manifests.
struct DataResource {
    Name type;
    Name name;
    const unsigned char* data;
    std::size_t size;
};

struct Table {
    const DialogTemplate* dialogs;
    std::size_t dialogCount;
    const StringEntry* strings;
    std::size_t stringCount;
    const DataResource* data;
    std::size_t dataCount;
};

// Adds a table to the process's resources; later tables are searched after earlier ones.
bool registerTable(const Table* table);

// Look-ups by a Windows-style name: an integer resource (MAKEINTRESOURCE), "#123", or a name.
const DialogTemplate* findDialog(const char* name);
const DataResource* findData(const char* name, const char* type);
const StringEntry* findString(std::uint32_t id);

// The application's title: set by the application object, else string-table entry 0xE000,
// else the executable's file name without its extension.
const char* applicationTitle();
void setApplicationTitle(const char* title);

}  // namespace platform::res

/*
 * Looks up dialogs, data and strings in resource tables that are registered at run time, using
 * Windows-style names. Each name or type is first turned into a Key, either an ordinal or a text.
 * It is then compared with each table entry in registration order, and the first match wins. The
 * Win32 resource calls sit on top of this lookup. An HRSRC is the DataResource pointer itself, and
 * the data handle is the resource's bytes, so nothing is loaded or freed. applicationTitle caches
 * its result until setApplicationTitle replaces it.
 */
#include "platform/resources.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win/resources.h"

namespace platform::res {
namespace {

std::vector<const Table*>& tables() {
    static std::vector<const Table*> registered;
    return registered;
}

// A Windows-style name: an integer resource, "#123", or a name.
struct Key {
    bool isOrdinal = false;
    std::uint32_t ordinal = 0;
    const char* text = nullptr;
};

Key keyOf(const char* name) {
    Key key;
    // A null name gives neither an ordinal nor a text, so it matches no entry.
    if (name == nullptr) {
        return key;
    }
    if (IS_INTRESOURCE(name)) {
        key.isOrdinal = true;
        key.ordinal = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(name));
        return key;
    }
    if (name[0] == '#') {
        char* end = nullptr;
        unsigned long value = std::strtoul(name + 1, &end, 10);
        // The whole rest must be decimal digits: "#12" is ordinal 12, while "#", "#12a" and "#x"
        // are kept as text names.
        if (end != name + 1 && *end == '\0') {
            key.isOrdinal = true;
            key.ordinal = static_cast<std::uint32_t>(value);
            return key;
        }
    }
    key.text = name;
    return key;
}

bool matches(const Name& name, const Key& key) {
    if (key.isOrdinal) {
        // An ordinal key matches only entries that have no text name.
        return name.text == nullptr && name.ordinal == key.ordinal;
    }
    // Text names compare without regard to case.
    return key.text != nullptr && name.text != nullptr && strcasecmp(name.text, key.text) == 0;
}

std::string& titleStorage() {
    static std::string title;
    return title;
}

}  // namespace

// A null table is skipped. The result is true in every case.
bool registerTable(const Table* table) {
    if (table != nullptr) {
        tables().push_back(table);
    }
    return true;
}

const DialogTemplate* findDialog(const char* name) {
    const Key key = keyOf(name);
    // Tables are searched in registration order, so an earlier table hides a later entry with the
    // same name.
    for (const Table* table : tables()) {
        for (std::size_t i = 0; i < table->dialogCount; ++i) {
            if (matches(table->dialogs[i].name, key)) {
                return &table->dialogs[i];
            }
        }
    }
    return nullptr;
}

const DataResource* findData(const char* name, const char* type) {
    const Key nameKey = keyOf(name);
    const Key typeKey = keyOf(type);
    for (const Table* table : tables()) {
        for (std::size_t i = 0; i < table->dataCount; ++i) {
            const DataResource& resource = table->data[i];
            if (matches(resource.name, nameKey) && matches(resource.type, typeKey)) {
                return &resource;
            }
        }
    }
    return nullptr;
}

const StringEntry* findString(std::uint32_t id) {
    for (const Table* table : tables()) {
        for (std::size_t i = 0; i < table->stringCount; ++i) {
            if (table->strings[i].id == id) {
                return &table->strings[i];
            }
        }
    }
    return nullptr;
}

const char* applicationTitle() {
    std::string& title = titleStorage();
    // An empty title counts as unset and is worked out again on the next call. setApplicationTitle
    // with null or "" therefore brings back the default.
    if (title.empty()) {
        if (const StringEntry* entry = findString(0xE000); entry != nullptr && entry->text[0] != '\0') {
            title = entry->text;
        } else {
            char path[4096];
            // readlink writes no NUL, so the string is built from the returned length. A failure
            // gives the name "quilmo".
            ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
            std::string exe = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "quilmo";
            // When there is no slash, find_last_of returns npos, and npos + 1 wraps to 0, so the
            // whole name is kept.
            exe = exe.substr(exe.find_last_of('/') + 1);
            // The last extension is dropped unless the dot leads the name: "/usr/bin/app.bin"
            // gives "app", while ".hidden" stays whole.
            if (auto dot = exe.find_last_of('.'); dot != std::string::npos && dot > 0) {
                exe.resize(dot);
            }
            title = exe;
        }
    }
    return title.c_str();
}

void setApplicationTitle(const char* title) { titleStorage() = title != nullptr ? title : ""; }

}  // namespace platform::res

HRSRC FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
    const auto* resource = platform::res::findData(name, type);
    if (resource == nullptr) {
        SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
        return nullptr;
    }
    // The handle is the table entry itself. LoadResource and SizeofResource cast it back.
    return reinterpret_cast<HRSRC>(const_cast<platform::res::DataResource*>(resource));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto* data = reinterpret_cast<const platform::res::DataResource*>(resource);
    return const_cast<unsigned char*>(data->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<const platform::res::DataResource*>(resource)->size);
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* entry = platform::res::findString(id);
    if (entry == nullptr) {
        buffer[0] = '\0';
        SetLastError(1814);
        return 0;
    }
    std::size_t length = std::strlen(entry->text);
    // Text that is too long is cut to fit: with size 4, "hello" is stored as "hel" and 3 is
    // returned.
    if (length > static_cast<std::size_t>(size - 1)) {
        length = static_cast<std::size_t>(size - 1);
    }
    std::memcpy(buffer, entry->text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

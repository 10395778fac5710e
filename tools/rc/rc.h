// The parts of quilmo-rc: the reader (preprocessor and tokenizer), the parser of the
// resource statements and the output (the generated C++ table and the depfile).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

namespace fs = std::filesystem;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------
// Tokens.

enum class TokenKind { Identifier, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // identifier, punctuation, or the string's bytes
    std::int64_t value = 0;
    std::string where;  // file:line
};

// A script with everything it includes, preprocessed into tokens (the last one End), and
// the files read on the way.
struct Script {
    std::vector<Token> tokens;
    std::set<fs::path> dependencies;
};
Script readScript(const fs::path& file, const std::vector<fs::path>& includeDirs);

// ---------------------------------------------------------------------------------------
// Resources.

struct Name {
    bool isOrdinal = true;
    std::uint32_t ordinal = 0;
    std::string text;
};

struct Control {
    std::string className;
    Name text;
    std::int32_t id = -1;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
};

struct Dialog {
    Name name;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    int pointSize = 0;
    int weight = 0;
    bool italic = false;
    std::string face;
    std::vector<Control> controls;
};

struct Data {
    Name type;
    Name name;
    std::string bytes;
};

// What a script defines, and the files its resources were read from.
struct Resources {
    std::vector<Dialog> dialogs;
    std::map<std::uint32_t, std::string> strings;
    std::vector<Data> data;
    std::set<fs::path> files;
};
Resources parseScript(std::vector<Token> tokens, std::vector<fs::path> searchDirs, fs::path scriptDir);

// The C++ source of the resource table, registered under `symbol`.
std::string generate(const Resources& resources, const std::string& source, const std::string& symbol);

}  // namespace rc

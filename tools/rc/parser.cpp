// quilmo-rc: compiles a Windows resource script (.rc) into a C++ source file holding the
// resources as tables (platform/resources.h) that register themselves when the program
// starts. Handles what dialog programs use: #include / #define / #if, dialogs (DIALOG and
// DIALOGEX with their controls), string tables, and resources read from files (icons,
// bitmaps, custom types). Blocks it has no use for (menus, version information, designer
// data) are skipped.
//
//   quilmo-rc <script.rc> -o <output.cpp> [-I <dir>]... [--symbol <name>] [--depfile <file>]

#include "platform/utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string upper(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// ---------------------------------------------------------------------------------------
// Text encoding: scripts are UTF-8; a script that is not valid UTF-8 is read in the code
// page it declares with #pragma code_page (1252 when it declares none).

std::string toUtf8(const std::string& text, int codePage) {
    if (platform::isUtf8(text)) {
        return text;
    }
    std::string from = "CP" + std::to_string(codePage > 0 && codePage != 65001 ? codePage : 1252);
    iconv_t converter = iconv_open("UTF-8", from.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw Failure("unknown code page " + std::to_string(codePage));
    }
    std::string input = text;
    std::string output(input.size() * 4 + 16, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) {
        throw Failure("text that code page " + std::to_string(codePage) + " cannot decode");
    }
    output.resize(output.size() - outLeft);
    return output;
}

// ---------------------------------------------------------------------------------------
// Tokens.

enum class TokenKind { Identifier, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;     // identifier, punctuation, or the string's bytes
    std::int64_t value = 0;
    std::string where;    // file:line
};

// ---------------------------------------------------------------------------------------
// Preprocessor and tokenizer.

class Reader {
public:
    Reader(std::vector<fs::path> includeDirs) : includeDirs_(std::move(includeDirs)) {
        // Constants of the standard headers a script includes and this tool does not read.
        const std::pair<const char*, std::int64_t> builtins[] = {
            {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5}, {"IDYES", 6}, {"IDNO", 7},
            {"IDCLOSE", 8}, {"IDHELP", 9}, {"IDC_STATIC", -1},
            {"WS_OVERLAPPED", 0}, {"WS_POPUP", 0x80000000}, {"WS_CHILD", 0x40000000}, {"WS_MINIMIZE", 0x20000000},
            {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000}, {"WS_CLIPSIBLINGS", 0x04000000},
            {"WS_CLIPCHILDREN", 0x02000000}, {"WS_MAXIMIZE", 0x01000000}, {"WS_CAPTION", 0x00C00000},
            {"WS_BORDER", 0x00800000}, {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000}, {"WS_HSCROLL", 0x00100000},
            {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000}, {"WS_GROUP", 0x00020000}, {"WS_TABSTOP", 0x00010000},
            {"WS_MINIMIZEBOX", 0x00020000}, {"WS_MAXIMIZEBOX", 0x00010000}, {"WS_OVERLAPPEDWINDOW", 0x00CF0000},
            {"WS_POPUPWINDOW", 0x80880000}, {"WS_CHILDWINDOW", 0x40000000},
            {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_NOPARENTNOTIFY", 0x4}, {"WS_EX_TOPMOST", 0x8}, {"WS_EX_ACCEPTFILES", 0x10},
            {"WS_EX_TRANSPARENT", 0x20}, {"WS_EX_TOOLWINDOW", 0x80}, {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200},
            {"WS_EX_CONTEXTHELP", 0x400}, {"WS_EX_RIGHT", 0x1000}, {"WS_EX_RTLREADING", 0x2000}, {"WS_EX_LEFTSCROLLBAR", 0x4000},
            {"WS_EX_CONTROLPARENT", 0x10000}, {"WS_EX_STATICEDGE", 0x20000}, {"WS_EX_APPWINDOW", 0x40000},
            {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_3DLOOK", 0x4}, {"DS_FIXEDSYS", 0x8}, {"DS_NOFAILCREATE", 0x10},
            {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40}, {"DS_MODALFRAME", 0x80}, {"DS_NOIDLEMSG", 0x100},
            {"DS_SETFOREGROUND", 0x200}, {"DS_CONTROL", 0x400}, {"DS_CENTER", 0x800}, {"DS_CENTERMOUSE", 0x1000},
            {"DS_CONTEXTHELP", 0x2000}, {"DS_SHELLFONT", 0x48},
            {"ES_LEFT", 0}, {"ES_CENTER", 1}, {"ES_RIGHT", 2}, {"ES_MULTILINE", 4}, {"ES_UPPERCASE", 8}, {"ES_LOWERCASE", 0x10},
            {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80}, {"ES_NOHIDESEL", 0x100},
            {"ES_OEMCONVERT", 0x400}, {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000}, {"ES_NUMBER", 0x2000},
            {"ES_SAVESEL", 0x8000}, {"ES_SUNKEN", 0x4000}, {"ES_DISABLENOSCROLL", 0x2000}, {"ES_SELECTIONBAR", 0x01000000},
            {"SS_LEFT", 0}, {"SS_CENTER", 1}, {"SS_RIGHT", 2}, {"SS_ICON", 3}, {"SS_BLACKRECT", 4}, {"SS_GRAYRECT", 5},
            {"SS_WHITERECT", 6}, {"SS_BLACKFRAME", 7}, {"SS_GRAYFRAME", 8}, {"SS_WHITEFRAME", 9}, {"SS_USERITEM", 0xA},
            {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC}, {"SS_OWNERDRAW", 0xD}, {"SS_BITMAP", 0xE},
            {"SS_ENHMETAFILE", 0xF}, {"SS_ETCHEDHORZ", 0x10}, {"SS_ETCHEDVERT", 0x11}, {"SS_ETCHEDFRAME", 0x12},
            {"SS_REALSIZECONTROL", 0x40}, {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100}, {"SS_CENTERIMAGE", 0x200},
            {"SS_RIGHTJUST", 0x400}, {"SS_REALSIZEIMAGE", 0x800}, {"SS_SUNKEN", 0x1000}, {"SS_EDITCONTROL", 0x2000},
            {"SS_ENDELLIPSIS", 0x4000}, {"SS_PATHELLIPSIS", 0x8000}, {"SS_WORDELLIPSIS", 0xC000},
            {"BS_PUSHBUTTON", 0}, {"BS_DEFPUSHBUTTON", 1}, {"BS_CHECKBOX", 2}, {"BS_AUTOCHECKBOX", 3}, {"BS_RADIOBUTTON", 4},
            {"BS_3STATE", 5}, {"BS_AUTO3STATE", 6}, {"BS_GROUPBOX", 7}, {"BS_USERBUTTON", 8}, {"BS_AUTORADIOBUTTON", 9},
            {"BS_PUSHBOX", 0xA}, {"BS_OWNERDRAW", 0xB}, {"BS_LEFTTEXT", 0x20}, {"BS_TEXT", 0}, {"BS_ICON", 0x40},
            {"BS_BITMAP", 0x80}, {"BS_LEFT", 0x100}, {"BS_RIGHT", 0x200}, {"BS_CENTER", 0x300}, {"BS_TOP", 0x400},
            {"BS_BOTTOM", 0x800}, {"BS_VCENTER", 0xC00}, {"BS_PUSHLIKE", 0x1000}, {"BS_MULTILINE", 0x2000},
            {"BS_NOTIFY", 0x4000}, {"BS_FLAT", 0x8000},
            {"CBS_SIMPLE", 1}, {"CBS_DROPDOWN", 2}, {"CBS_DROPDOWNLIST", 3}, {"CBS_AUTOHSCROLL", 0x40}, {"CBS_SORT", 0x100},
            {"CBS_HASSTRINGS", 0x200}, {"LBS_NOTIFY", 1}, {"LBS_SORT", 2}, {"LBS_NOINTEGRALHEIGHT", 0x100},
            {"LBS_STANDARD", 0xA00003}, {"SBS_HORZ", 0}, {"SBS_VERT", 1},
            {"LANG_NEUTRAL", 0}, {"SUBLANG_NEUTRAL", 0}, {"SUBLANG_DEFAULT", 1}, {"SUBLANG_SYS_DEFAULT", 2},
            {"LANG_ENGLISH", 9}, {"SUBLANG_ENGLISH_US", 1}, {"LANG_SERBIAN", 0x1A}, {"LANG_CROATIAN", 0x1A},
            {"SUBLANG_SERBIAN_LATIN", 2}, {"SUBLANG_SERBIAN_CYRILLIC", 3}, {"LANG_SLOVENIAN", 0x24},
        };
        for (const auto& [name, value] : builtins) {
            macros_[name] = std::to_string(value);
        }
    }

    std::vector<Token> read(const fs::path& file) {
        std::vector<Token> tokens;
        readFile(file, tokens);
        Token end;
        end.kind = TokenKind::End;
        end.where = file.string();
        tokens.push_back(end);
        return tokens;
    }

    const std::set<fs::path>& dependencies() const { return dependencies_; }
    int codePage() const { return codePage_; }
    const std::map<std::string, std::string>& macros() const { return macros_; }

private:
    std::vector<fs::path> includeDirs_;
    std::map<std::string, std::string> macros_;
    std::set<fs::path> dependencies_;
    int codePage_ = 0;

    std::optional<fs::path> findInclude(const std::string& name, const fs::path& from, bool system) {
        std::vector<fs::path> dirs;
        if (!system) dirs.push_back(from.parent_path());
        dirs.insert(dirs.end(), includeDirs_.begin(), includeDirs_.end());
        std::string normal = name;
        std::replace(normal.begin(), normal.end(), '\\', '/');
        for (const auto& dir : dirs) {
            fs::path candidate = dir / normal;
            if (fs::exists(candidate)) return candidate;
        }
        return std::nullopt;
    }

    static std::string stripComments(const std::string& text, bool& inBlock) {
        std::string out;
        bool inString = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (inBlock) {
                if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
                    inBlock = false;
                    ++i;
                    out += ' ';
                }
                continue;
            }
            if (inString) {
                out += c;
                if (c == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        out += text[++i];
                    } else {
                        inString = false;
                    }
                } else if (c == '\\' && i + 1 < text.size()) {
                    out += text[++i];
                }
                continue;
            }
            if (c == '"') {
                inString = true;
                out += c;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                break;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                inBlock = true;
                ++i;
            } else {
                out += c;
            }
        }
        return out;
    }

    std::int64_t evaluateCondition(const std::string& expression, const std::string& where) {
        // Replace defined(X) / defined X, then expand macros and evaluate.
        std::string text;
        for (std::size_t i = 0; i < expression.size();) {
            if (expression.compare(i, 7, "defined") == 0 && (i + 7 >= expression.size() || !std::isalnum(static_cast<unsigned char>(expression[i + 7])))) {
                std::size_t j = i + 7;
                while (j < expression.size() && std::isspace(static_cast<unsigned char>(expression[j]))) ++j;
                bool paren = j < expression.size() && expression[j] == '(';
                if (paren) ++j;
                while (j < expression.size() && std::isspace(static_cast<unsigned char>(expression[j]))) ++j;
                std::size_t start = j;
                while (j < expression.size() && (std::isalnum(static_cast<unsigned char>(expression[j])) || expression[j] == '_')) ++j;
                std::string name = expression.substr(start, j - start);
                if (paren) {
                    while (j < expression.size() && expression[j] != ')') ++j;
                    ++j;
                }
                text += macros_.count(name) != 0 ? " 1 " : " 0 ";
                i = j;
            } else {
                text += expression[i++];
            }
        }
        std::vector<Token> tokens;
        tokenizeLine(text, where, tokens, 0);
        Token end;
        tokens.push_back(end);
        std::size_t position = 0;
        return conditionOr(tokens, position);
    }

    std::int64_t conditionPrimary(const std::vector<Token>& t, std::size_t& p) {
        const Token& token = t[p];
        if (token.kind == TokenKind::Punct && token.text == "!") {
            ++p;
            return conditionPrimary(t, p) == 0 ? 1 : 0;
        }
        if (token.kind == TokenKind::Punct && token.text == "(") {
            ++p;
            std::int64_t value = conditionOr(t, p);
            if (t[p].kind == TokenKind::Punct && t[p].text == ")") ++p;
            return value;
        }
        if (token.kind == TokenKind::Punct && token.text == "-") {
            ++p;
            return -conditionPrimary(t, p);
        }
        ++p;
        return token.kind == TokenKind::Number ? token.value : 0;
    }

    std::int64_t conditionCompare(const std::vector<Token>& t, std::size_t& p) {
        std::int64_t left = conditionPrimary(t, p);
        while (t[p].kind == TokenKind::Punct && (t[p].text == "==" || t[p].text == "!=" || t[p].text == "<" || t[p].text == ">" ||
                                                 t[p].text == "<=" || t[p].text == ">=")) {
            std::string op = t[p++].text;
            std::int64_t right = conditionPrimary(t, p);
            left = op == "==" ? left == right : op == "!=" ? left != right : op == "<" ? left < right : op == ">" ? left > right : op == "<=" ? left <= right : left >= right;
        }
        return left;
    }

    std::int64_t conditionAnd(const std::vector<Token>& t, std::size_t& p) {
        std::int64_t left = conditionCompare(t, p);
        while (t[p].kind == TokenKind::Punct && t[p].text == "&&") {
            ++p;
            std::int64_t right = conditionCompare(t, p);
            left = (left != 0 && right != 0) ? 1 : 0;
        }
        return left;
    }

    std::int64_t conditionOr(const std::vector<Token>& t, std::size_t& p) {
        std::int64_t left = conditionAnd(t, p);
        while (t[p].kind == TokenKind::Punct && t[p].text == "||") {
            ++p;
            std::int64_t right = conditionAnd(t, p);
            left = (left != 0 || right != 0) ? 1 : 0;
        }
        return left;
    }

    void readFile(const fs::path& file, std::vector<Token>& tokens) {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) throw Failure("cannot read " + file.string());
        dependencies_.insert(fs::absolute(file));
        std::stringstream buffer;
        buffer << stream.rdbuf();
        std::string content = buffer.str();
        if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

        std::vector<std::string> lines;
        {
            std::string line;
            for (char c : content) {
                if (c == '\n') {
                    lines.push_back(line);
                    line.clear();
                } else if (c != '\r') {
                    line += c;
                }
            }
            lines.push_back(line);
        }

        // Conditional state: for each open #if, whether its branch is active and whether
        // one of its branches has been taken.
        struct Conditional {
            bool active;
            bool taken;
            bool parentActive;
        };
        std::vector<Conditional> conditionals;
        auto active = [&conditionals]() { return conditionals.empty() || conditionals.back().active; };
        bool inBlockComment = false;

        for (std::size_t index = 0; index < lines.size(); ++index) {
            std::string line = lines[index];
            std::size_t lineNumber = index + 1;
            while (!line.empty() && line.back() == '\\' && index + 1 < lines.size()) {
                line.pop_back();
                line += lines[++index];
            }
            const std::string where = file.string() + ":" + std::to_string(lineNumber);
            line = stripComments(line, inBlockComment);
            std::size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line[first] == '#') {
                std::string directive = line.substr(first + 1);
                std::size_t nameStart = directive.find_first_not_of(" \t");
                if (nameStart == std::string::npos) continue;
                std::size_t nameEnd = directive.find_first_of(" \t(", nameStart);
                std::string name = directive.substr(nameStart, nameEnd == std::string::npos ? std::string::npos : nameEnd - nameStart);
                std::string rest = nameEnd == std::string::npos ? "" : directive.substr(nameEnd);
                auto trim = [](std::string s) {
                    s.erase(0, s.find_first_not_of(" \t"));
                    s.erase(s.find_last_not_of(" \t") + 1);
                    return s;
                };
                rest = trim(rest);
                if (name == "if" || name == "ifdef" || name == "ifndef") {
                    bool parent = active();
                    bool condition = false;
                    if (parent) {
                        if (name == "ifdef") condition = macros_.count(rest) != 0;
                        else if (name == "ifndef") condition = macros_.count(rest) == 0;
                        else condition = evaluateCondition(rest, where) != 0;
                    }
                    conditionals.push_back({parent && condition, parent && condition, parent});
                } else if (name == "elif") {
                    if (conditionals.empty()) throw Failure(where + ": #elif without #if");
                    Conditional& c = conditionals.back();
                    bool condition = c.parentActive && !c.taken && evaluateCondition(rest, where) != 0;
                    c.active = condition;
                    c.taken = c.taken || condition;
                } else if (name == "else") {
                    if (conditionals.empty()) throw Failure(where + ": #else without #if");
                    Conditional& c = conditionals.back();
                    c.active = c.parentActive && !c.taken;
                    c.taken = true;
                } else if (name == "endif") {
                    if (conditionals.empty()) throw Failure(where + ": #endif without #if");
                    conditionals.pop_back();
                } else if (!active()) {
                    continue;
                } else if (name == "define") {
                    std::size_t end = rest.find_first_of(" \t(");
                    std::string macro = rest.substr(0, end);
                    if (end != std::string::npos && rest[end] == '(') continue;  // function-like: not used by scripts
                    macros_[macro] = end == std::string::npos ? "" : trim(rest.substr(end));
                } else if (name == "undef") {
                    macros_.erase(rest);
                } else if (name == "include") {
                    bool system = !rest.empty() && rest[0] == '<';
                    std::string target = rest.size() >= 2 ? rest.substr(1, rest.size() - 2) : rest;
                    auto found = findInclude(target, file, system);
                    if (found) {
                        readFile(*found, tokens);
                    } else if (!system && !isStandardHeader(target)) {
                        // Standard headers are not read: their constants are built in.
                        throw Failure(where + ": cannot find include file " + target);
                    }
                } else if (name == "pragma") {
                    std::string pragma = rest;
                    if (pragma.rfind("code_page", 0) == 0) {
                        std::size_t open = pragma.find('(');
                        std::size_t close = pragma.find(')');
                        if (open != std::string::npos && close != std::string::npos) {
                            std::string value = trim(pragma.substr(open + 1, close - open - 1));
                            codePage_ = value == "DEFAULT" ? 0 : std::atoi(value.c_str());
                        }
                    }
                } else if (name == "error") {
                    throw Failure(where + ": #error " + rest);
                }
                continue;
            }
            if (!active()) continue;
            tokenizeLine(toUtf8(line, codePage_), where, tokens, 0);
        }
        if (!conditionals.empty()) throw Failure(file.string() + ": #if without #endif");
    }

    static bool isStandardHeader(const std::string& name) {
        static const char* const headers[] = {"windows.h", "winres.h", "winresrc.h", "afxres.h", "commctrl.h", "richedit.h",
                                              "verrsrc.h", "winver.h", "winuser.h", "dlgs.h", "targetver.h", "sdkddkver.h"};
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        lower = fs::path(lower).filename().string();
        return std::find(std::begin(headers), std::end(headers), lower) != std::end(headers);
    }

    void tokenizeLine(const std::string& line, const std::string& where, std::vector<Token>& tokens, int depth) {
        if (depth > 32) throw Failure(where + ": macro expansion too deep");
        std::size_t i = 0;
        while (i < line.size()) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (std::isspace(c)) {
                ++i;
                continue;
            }
            Token token;
            token.where = where;
            if (c == '"' || ((c == 'L' || c == 'l') && i + 1 < line.size() && line[i + 1] == '"')) {
                if (c != '"') ++i;
                ++i;
                std::string value;
                while (i < line.size()) {
                    char ch = line[i];
                    if (ch == '"') {
                        if (i + 1 < line.size() && line[i + 1] == '"') {
                            value += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (ch == '\\' && i + 1 < line.size()) {
                        char e = line[i + 1];
                        i += 2;
                        switch (e) {
                        case 'n': value += '\n'; break;
                        case 't': value += '\t'; break;
                        case 'r': value += '\r'; break;
                        case 'a': value += '\a'; break;
                        case '\\': value += '\\'; break;
                        case '"': value += '"'; break;
                        case 'x':
                        case 'X': {
                            int v = 0;
                            int n = 0;
                            while (i < line.size() && n < 2 && std::isxdigit(static_cast<unsigned char>(line[i]))) {
                                v = v * 16 + (std::isdigit(static_cast<unsigned char>(line[i])) ? line[i] - '0' : (std::tolower(static_cast<unsigned char>(line[i])) - 'a' + 10));
                                ++i;
                                ++n;
                            }
                            value += static_cast<char>(v);
                            break;
                        }
                        default:
                            if (e >= '0' && e <= '7') {
                                int v = e - '0';
                                int n = 1;
                                while (i < line.size() && n < 3 && line[i] >= '0' && line[i] <= '7') {
                                    v = v * 8 + (line[i] - '0');
                                    ++i;
                                    ++n;
                                }
                                value += static_cast<char>(v);
                            } else {
                                value += '\\';
                                value += e;
                            }
                            break;
                        }
                        continue;
                    }
                    value += ch;
                    ++i;
                }
                // Adjacent literals join.
                if (!tokens.empty() && tokens.back().kind == TokenKind::String && tokens.back().where == where && depth == 0 && joinable_) {
                    tokens.back().text += value;
                } else {
                    token.kind = TokenKind::String;
                    token.text = value;
                    tokens.push_back(token);
                }
                joinable_ = true;
                continue;
            }
            joinable_ = false;
            if (std::isdigit(c)) {
                std::size_t start = i;
                std::int64_t value = 0;
                if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
                    i += 2;
                    while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
                        char d = line[i++];
                        value = value * 16 + (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(static_cast<unsigned char>(d)) - 'a' + 10);
                    }
                } else {
                    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) value = value * 10 + (line[i++] - '0');
                }
                while (i < line.size() && (line[i] == 'L' || line[i] == 'l' || line[i] == 'U' || line[i] == 'u')) ++i;
                token.kind = TokenKind::Number;
                token.value = value;
                token.text = line.substr(start, i - start);
                tokens.push_back(token);
                continue;
            }
            if (std::isalpha(c) || c == '_') {
                std::size_t start = i;
                while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
                std::string name = line.substr(start, i - start);
                auto macro = macros_.find(name);
                if (macro != macros_.end() && !macro->second.empty()) {
                    tokenizeLine(macro->second, where, tokens, depth + 1);
                    joinable_ = false;
                    continue;
                }
                token.kind = TokenKind::Identifier;
                token.text = name;
                tokens.push_back(token);
                continue;
            }
            static const char* const pairs[] = {"||", "&&", "==", "!=", "<=", ">="};
            token.kind = TokenKind::Punct;
            token.text = std::string(1, static_cast<char>(c));
            for (const char* pair : pairs) {
                if (line.compare(i, 2, pair) == 0) token.text = pair;
            }
            i += token.text.size();
            tokens.push_back(token);
        }
    }

    bool joinable_ = false;
};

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

constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t WS_GROUP = 0x00020000;
constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr std::uint32_t WS_POPUP = 0x80000000;
constexpr std::uint32_t WS_SYSMENU = 0x00080000;
constexpr std::uint32_t WS_CAPTION = 0x00C00000;
constexpr std::uint32_t DS_SETFONT = 0x40;

class Parser {
public:
    Parser(std::vector<Token> tokens, std::vector<fs::path> searchDirs, fs::path scriptDir)
        : tokens_(std::move(tokens)), searchDirs_(std::move(searchDirs)), scriptDir_(std::move(scriptDir)) {}

    std::vector<Dialog> dialogs;
    std::map<std::uint32_t, std::string> strings;
    std::vector<Data> data;
    std::set<fs::path> files;

    void parse() {
        while (peek().kind != TokenKind::End) {
            statement();
        }
    }

private:
    std::vector<Token> tokens_;
    std::vector<fs::path> searchDirs_;
    fs::path scriptDir_;
    std::size_t position_ = 0;

    const Token& peek(std::size_t ahead = 0) const {
        std::size_t index = std::min(position_ + ahead, tokens_.size() - 1);
        return tokens_[index];
    }
    const Token& next() {
        const Token& token = peek();
        if (position_ < tokens_.size() - 1) ++position_;
        return token;
    }
    [[noreturn]] void fail(const std::string& message) const { throw Failure(peek().where + ": " + message); }
    bool isPunct(const char* text, std::size_t ahead = 0) const { return peek(ahead).kind == TokenKind::Punct && peek(ahead).text == text; }
    bool isKeyword(const char* keyword, std::size_t ahead = 0) const {
        return peek(ahead).kind == TokenKind::Identifier && upper(peek(ahead).text) == keyword;
    }
    bool isBegin() const { return isKeyword("BEGIN") || isPunct("{"); }
    bool isEnd() const { return isKeyword("END") || isPunct("}"); }
    void comma() {
        if (isPunct(",")) next();
    }
    void expectComma() {
        if (!isPunct(",")) fail("',' expected");
        next();
    }

    // Expressions: numbers and constants joined by | + - & ~ ( ); NOT clears bits (a style
    // field keeps the cleared bits apart so that they also clear the control's defaults).
    struct StyleValue {
        std::int64_t set = 0;
        std::int64_t cleared = 0;
    };

    bool startsExpression() const {
        const Token& t = peek();
        return t.kind == TokenKind::Number || (t.kind == TokenKind::Punct && (t.text == "(" || t.text == "-" || t.text == "~")) ||
               (t.kind == TokenKind::Identifier && upper(t.text) == "NOT");
    }

    std::int64_t primary(StyleValue* style) {
        const Token& token = peek();
        if (token.kind == TokenKind::Number) {
            next();
            return token.value;
        }
        if (token.kind == TokenKind::Punct && token.text == "(") {
            next();
            std::int64_t value = expression(nullptr);
            if (!isPunct(")")) fail("')' expected");
            next();
            return value;
        }
        if (token.kind == TokenKind::Punct && token.text == "-") {
            next();
            return -primary(nullptr);
        }
        if (token.kind == TokenKind::Punct && token.text == "~") {
            next();
            return ~primary(nullptr);
        }
        if (token.kind == TokenKind::Identifier && upper(token.text) == "NOT") {
            next();
            std::int64_t value = primary(nullptr);
            if (style != nullptr) {
                style->cleared |= value;
                return 0;
            }
            return ~value;
        }
        fail("number or constant expected, found '" + token.text + "'");
    }

    std::int64_t expression(StyleValue* style) {
        std::int64_t value = primary(style);
        while (isPunct("|") || isPunct("+") || isPunct("-") || isPunct("&")) {
            std::string op = next().text;
            std::int64_t right = primary(style);
            if (op == "|" || op == "+") value = op == "|" ? (value | right) : (value + right);
            else if (op == "-") value -= right;
            else value &= right;
        }
        return value;
    }

    std::uint32_t number() { return static_cast<std::uint32_t>(expression(nullptr)); }

    StyleValue style() {
        StyleValue value;
        value.set = expression(&value);
        return value;
    }

    static std::uint32_t applyStyle(std::uint32_t defaults, const StyleValue& value) {
        return static_cast<std::uint32_t>((defaults | value.set) & ~value.cleared);
    }

    std::string string() {
        if (peek().kind != TokenKind::String) fail("string expected");
        return next().text;
    }

    // A resource name: a number (or constant), else an identifier or string used as a name.
    Name resourceName() {
        Name name;
        if (peek().kind == TokenKind::Identifier) {
            name.isOrdinal = false;
            name.text = upper(next().text);
            return name;
        }
        if (peek().kind == TokenKind::String) {
            name.isOrdinal = false;
            name.text = upper(next().text);
            return name;
        }
        name.ordinal = number();
        return name;
    }

    // A control's text: a string, or an ordinal or name of an image.
    Name controlText() {
        Name name;
        if (peek().kind == TokenKind::String) {
            name.isOrdinal = false;
            name.text = next().text;
            return name;
        }
        if (peek().kind == TokenKind::Identifier && upper(peek().text) != "NOT") {
            name.isOrdinal = false;
            name.text = upper(next().text);
            return name;
        }
        name.ordinal = number() & 0xFFFF;
        return name;
    }

    void skipOptions() {
        static const char* const options[] = {"PRELOAD", "LOADONCALL", "MOVEABLE", "DISCARDABLE", "PURE", "IMPURE", "FIXED", "SHARED", "NONSHARED"};
        while (peek().kind == TokenKind::Identifier &&
               std::find(std::begin(options), std::end(options), upper(peek().text)) != std::end(options)) {
            next();
        }
    }

    void skipBlock() {
        while (!isBegin()) {
            if (peek().kind == TokenKind::End) fail("BEGIN expected");
            next();
        }
        int depth = 0;
        do {
            if (isBegin()) ++depth;
            else if (isEnd()) --depth;
            if (peek().kind == TokenKind::End) fail("END expected");
            next();
        } while (depth > 0);
    }

    std::string readResourceFile(const std::string& name) {
        std::string normal = name;
        std::replace(normal.begin(), normal.end(), '\\', '/');
        std::vector<fs::path> dirs{scriptDir_};
        dirs.insert(dirs.end(), searchDirs_.begin(), searchDirs_.end());
        for (const auto& dir : dirs) {
            fs::path candidate = dir / normal;
            if (fs::exists(candidate)) {
                std::ifstream stream(candidate, std::ios::binary);
                std::stringstream buffer;
                buffer << stream.rdbuf();
                files.insert(fs::absolute(candidate));
                return buffer.str();
            }
        }
        fail("cannot find resource file " + name);
    }

    void statement() {
        if (isKeyword("LANGUAGE")) {
            next();
            number();
            comma();
            number();
            return;
        }
        if (isKeyword("STRINGTABLE")) {
            next();
            stringTable();
            return;
        }
        Name name = resourceName();
        if (peek().kind == TokenKind::End) fail("resource type expected");
        if (isKeyword("DIALOG") || isKeyword("DIALOGEX")) {
            next();
            dialog(name);
            return;
        }
        static const char* const skipped[] = {"MENU", "MENUEX", "ACCELERATORS", "VERSIONINFO", "DESIGNINFO", "TEXTINCLUDE",
                                              "AFX_DIALOG_LAYOUT", "DLGINIT", "TOOLBAR", "MESSAGETABLE"};
        for (const char* keyword : skipped) {
            if (isKeyword(keyword)) {
                next();
                skipBlock();
                return;
            }
        }
        Data resource;
        resource.name = name;
        static const std::pair<const char*, std::uint32_t> types[] = {{"CURSOR", 1}, {"BITMAP", 2}, {"ICON", 14}, {"RCDATA", 10},
                                                                      {"HTML", 23}, {"RT_MANIFEST", 24}, {"MANIFEST", 24}, {"FONT", 8}};
        bool known = false;
        for (const auto& [keyword, ordinal] : types) {
            if (isKeyword(keyword)) {
                resource.type.ordinal = ordinal;
                known = true;
                next();
                break;
            }
        }
        if (!known) {
            resource.type = resourceName();
        }
        skipOptions();
        if (peek().kind == TokenKind::String) {
            resource.bytes = readResourceFile(next().text);
        } else if (isBegin()) {
            next();
            while (!isEnd()) {
                if (peek().kind == TokenKind::End) fail("END expected");
                if (peek().kind == TokenKind::String) {
                    resource.bytes += next().text;
                } else {
                    auto value = static_cast<std::uint16_t>(number());
                    resource.bytes += static_cast<char>(value & 0xFF);
                    resource.bytes += static_cast<char>(value >> 8);
                }
                comma();
            }
            next();
        } else {
            fail("file name or data block expected");
        }
        data.push_back(std::move(resource));
    }

    void stringTable() {
        while (!isBegin()) {
            if (peek().kind == TokenKind::End) fail("BEGIN expected");
            next();  // LANGUAGE, CHARACTERISTICS, VERSION and their values
        }
        next();
        while (!isEnd()) {
            if (peek().kind == TokenKind::End) fail("END expected");
            std::uint32_t id = number() & 0xFFFF;
            comma();
            std::string text = string();
            strings[id] = text;
        }
        next();
    }

    void dialog(const Name& name) {
        Dialog result;
        result.name = name;
        skipOptions();
        result.x = static_cast<int>(number());
        expectComma();
        result.y = static_cast<int>(number());
        expectComma();
        result.cx = static_cast<int>(number());
        expectComma();
        result.cy = static_cast<int>(number());
        if (isPunct(",")) {
            next();
            number();  // help id
        }
        bool styleGiven = false;
        std::uint32_t style = WS_POPUP | WS_BORDER | WS_SYSMENU;
        bool captionGiven = false;
        while (!isBegin()) {
            if (peek().kind == TokenKind::End) fail("BEGIN expected");
            if (isKeyword("STYLE")) {
                next();
                StyleValue value = this->style();
                style = static_cast<std::uint32_t>(value.set & ~value.cleared);
                styleGiven = true;
            } else if (isKeyword("EXSTYLE")) {
                next();
                result.exStyle = number();
            } else if (isKeyword("CAPTION")) {
                next();
                result.caption = string();
                captionGiven = true;
            } else if (isKeyword("FONT")) {
                next();
                result.pointSize = static_cast<int>(number());
                expectComma();
                result.face = string();
                if (isPunct(",")) {
                    next();
                    result.weight = static_cast<int>(number());
                    if (isPunct(",")) {
                        next();
                        result.italic = number() != 0;
                        if (isPunct(",")) {
                            next();
                            number();
                        }
                    }
                }
            } else if (isKeyword("MENU") || isKeyword("CLASS")) {
                next();
                next();
            } else if (isKeyword("LANGUAGE")) {
                next();
                number();
                comma();
                number();
            } else if (isKeyword("CHARACTERISTICS") || isKeyword("VERSION")) {
                next();
                number();
            } else {
                fail("unknown dialog statement '" + peek().text + "'");
            }
        }
        if (!styleGiven && captionGiven) style |= WS_CAPTION;
        if (result.pointSize > 0) style |= DS_SETFONT;
        result.style = style;
        next();
        while (!isEnd()) {
            if (peek().kind == TokenKind::End) fail("END expected");
            result.controls.push_back(control());
        }
        next();
        dialogs.push_back(std::move(result));
    }

    void rectangle(Control& control) {
        control.x = static_cast<int>(number());
        expectComma();
        control.y = static_cast<int>(number());
        expectComma();
        control.cx = static_cast<int>(number());
        expectComma();
        control.cy = static_cast<int>(number());
    }

    // The optional trailing style, extended style and help id of a control statement.
    void trailing(Control& control, std::uint32_t defaults) {
        StyleValue value;
        if (isPunct(",")) {
            next();
            value = style();
            if (isPunct(",")) {
                next();
                control.exStyle = number();
                if (isPunct(",")) {
                    next();
                    number();
                }
            }
        }
        control.style = applyStyle(defaults, value);
    }

    Control control() {
        Control control;
        std::string keyword = upper(peek().text);
        if (peek().kind != TokenKind::Identifier) fail("control statement expected");
        next();
        const std::uint32_t base = WS_CHILD | WS_VISIBLE;
        struct TextControl {
            const char* keyword;
            const char* className;
            std::uint32_t defaults;
        };
        static const TextControl textControls[] = {
            {"LTEXT", "Static", 0x0 | WS_GROUP},          {"RTEXT", "Static", 0x2 | WS_GROUP},
            {"CTEXT", "Static", 0x1 | WS_GROUP},          {"PUSHBUTTON", "Button", 0x0 | WS_TABSTOP},
            {"DEFPUSHBUTTON", "Button", 0x1 | WS_TABSTOP}, {"CHECKBOX", "Button", 0x2 | WS_TABSTOP},
            {"AUTOCHECKBOX", "Button", 0x3 | WS_TABSTOP}, {"RADIOBUTTON", "Button", 0x4},
            {"AUTORADIOBUTTON", "Button", 0x9},           {"STATE3", "Button", 0x5 | WS_TABSTOP},
            {"AUTO3STATE", "Button", 0x6 | WS_TABSTOP},   {"GROUPBOX", "Button", 0x7},
            {"PUSHBOX", "Button", 0xA | WS_TABSTOP},
        };
        for (const TextControl& each : textControls) {
            if (keyword == each.keyword) {
                control.className = each.className;
                control.text = controlText();
                expectComma();
                control.id = static_cast<std::int32_t>(number());
                expectComma();
                rectangle(control);
                trailing(control, base | each.defaults);
                return control;
            }
        }
        struct PlainControl {
            const char* keyword;
            const char* className;
            std::uint32_t defaults;
        };
        static const PlainControl plainControls[] = {
            {"EDITTEXT", "Edit", WS_BORDER | WS_TABSTOP},
            {"COMBOBOX", "ComboBox", 0x1 | WS_TABSTOP},
            {"LISTBOX", "ListBox", 0x1 | WS_BORDER},
            {"SCROLLBAR", "ScrollBar", 0x0},
        };
        for (const PlainControl& each : plainControls) {
            if (keyword == each.keyword) {
                control.className = each.className;
                control.text.isOrdinal = false;
                control.id = static_cast<std::int32_t>(number());
                expectComma();
                rectangle(control);
                trailing(control, base | each.defaults);
                return control;
            }
        }
        if (keyword == "ICON") {
            control.className = "Static";
            control.text = controlText();
            expectComma();
            control.id = static_cast<std::int32_t>(number());
            expectComma();
            control.x = static_cast<int>(number());
            expectComma();
            control.y = static_cast<int>(number());
            std::uint32_t defaults = base | 0x3;
            if (isPunct(",")) {
                next();
                control.cx = static_cast<int>(number());
                expectComma();
                control.cy = static_cast<int>(number());
                trailing(control, defaults);
            } else {
                control.style = defaults;
            }
            return control;
        }
        if (keyword == "CONTROL") {
            control.text = controlText();
            expectComma();
            control.id = static_cast<std::int32_t>(number());
            expectComma();
            if (peek().kind == TokenKind::String || peek().kind == TokenKind::Identifier) {
                control.className = next().text;
            } else {
                static const char* const classes[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
                std::uint32_t atom = number();
                control.className = atom >= 0x80 && atom <= 0x85 ? classes[atom - 0x80] : "Static";
            }
            expectComma();
            StyleValue value = style();
            control.style = applyStyle(base, value);
            expectComma();
            rectangle(control);
            if (isPunct(",")) {
                next();
                control.exStyle = number();
                if (isPunct(",")) {
                    next();
                    number();
                }
            }
            return control;
        }
        fail("unknown control statement '" + keyword + "'");
    }
};

// ---------------------------------------------------------------------------------------
// Output.

std::string literal(const std::string& bytes) {
    std::string out = "\"";
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 100) {
            out += "\"\n    \"";
            column = 0;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            column += 2;
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            out += static_cast<char>(c);
            ++column;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\%03o", c);
            out += escape;
            column += 4;
        }
    }
    out += "\"";
    return out;
}

std::string nameCode(const Name& name) {
    if (name.isOrdinal) {
        return "{" + std::to_string(name.ordinal) + "u, nullptr}";
    }
    return "{0u, " + literal(name.text) + "}";
}

std::string generate(const Parser& parser, const std::string& source, const std::string& symbol) {
    std::ostringstream out;
    out << "// Generated by quilmo-rc from " << source << ". Do not edit.\n";
    out << "#include \"platform/resources.h\"\n\n";
    out << "namespace {\n\n";
    for (std::size_t i = 0; i < parser.data.size(); ++i) {
        out << "const char data" << i << "[] =\n    " << literal(parser.data[i].bytes) << ";\n";
    }
    for (std::size_t d = 0; d < parser.dialogs.size(); ++d) {
        const Dialog& dialog = parser.dialogs[d];
        if (dialog.controls.empty()) continue;
        out << "const platform::res::ControlTemplate controls" << d << "[] = {\n";
        for (const Control& control : dialog.controls) {
            out << "    {" << literal(control.className) << ", " << nameCode(control.text) << ", " << control.id << ", 0x" << std::hex
                << control.style << "u, 0x" << control.exStyle << "u" << std::dec << ", " << control.x << ", " << control.y << ", "
                << control.cx << ", " << control.cy << "},\n";
        }
        out << "};\n";
    }
    if (!parser.dialogs.empty()) {
        out << "const platform::res::DialogTemplate dialogs[] = {\n";
        for (std::size_t d = 0; d < parser.dialogs.size(); ++d) {
            const Dialog& dialog = parser.dialogs[d];
            out << "    {" << nameCode(dialog.name) << ", 0x" << std::hex << dialog.style << "u, 0x" << dialog.exStyle << "u" << std::dec << ", "
                << dialog.x << ", " << dialog.y << ", " << dialog.cx << ", " << dialog.cy << ", " << literal(dialog.caption) << ", "
                << dialog.pointSize << ", " << dialog.weight << ", " << (dialog.italic ? "true" : "false") << ", " << literal(dialog.face) << ", "
                << (dialog.controls.empty() ? std::string("nullptr") : "controls" + std::to_string(d)) << ", " << dialog.controls.size() << "},\n";
        }
        out << "};\n";
    }
    if (!parser.strings.empty()) {
        out << "const platform::res::StringEntry strings[] = {\n";
        for (const auto& [id, text] : parser.strings) {
            out << "    {" << id << "u, " << literal(text) << "},\n";
        }
        out << "};\n";
    }
    if (!parser.data.empty()) {
        out << "const platform::res::DataResource data[] = {\n";
        for (std::size_t i = 0; i < parser.data.size(); ++i) {
            out << "    {" << nameCode(parser.data[i].type) << ", " << nameCode(parser.data[i].name)
                << ", reinterpret_cast<const unsigned char*>(data" << i << "), " << parser.data[i].bytes.size() << "u},\n";
        }
        out << "};\n";
    }
    out << "const platform::res::Table table = {"
        << (parser.dialogs.empty() ? "nullptr" : "dialogs") << ", " << parser.dialogs.size() << ", "
        << (parser.strings.empty() ? "nullptr" : "strings") << ", " << parser.strings.size() << ", "
        << (parser.data.empty() ? "nullptr" : "data") << ", " << parser.data.size() << "};\n\n";
    out << "}  // namespace\n\n";
    out << "// Referenced by the linker option that quilmo_add_resources adds, so that the table is\n"
           "// linked even from a static library.\n";
    out << "extern \"C\" const int " << symbol << ";\n";
    out << "extern \"C\" const int " << symbol << " = platform::res::registerTable(&table) ? 1 : 0;\n";
    return out.str();
}

std::string makeEscapedPath(const fs::path& path) {
    std::string out;
    for (char c : path.string()) {
        if (c == ' ' || c == '$' || c == '#') out += '\\';
        out += c;
    }
    return out;
}

int usage() {
    std::cerr << "usage: quilmo-rc <script.rc> -o <output.cpp> [-I <dir>]... [--symbol <name>] [--depfile <file>]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path input;
    fs::path output;
    fs::path depfile;
    std::string symbol = "quilmo_resources";
    std::vector<fs::path> includeDirs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "-o" || arg == "-I" || arg == "--symbol" || arg == "--depfile") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "-o") output = value;
            else if (arg == "-I") includeDirs.emplace_back(value);
            else if (arg == "--symbol") symbol = value;
            else depfile = value;
        } else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
            includeDirs.emplace_back(arg.substr(2));
        } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
            input = arg;
        } else {
            return usage();
        }
    }
    if (input.empty() || output.empty()) {
        return usage();
    }
    try {
        Reader reader(includeDirs);
        std::vector<Token> tokens = reader.read(input);
        Parser parser(std::move(tokens), includeDirs, input.parent_path());
        parser.parse();
        std::string code = generate(parser, input.filename().string(), symbol);
        fs::path temporary = output;
        temporary += ".tmp";
        {
            std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
            stream << code;
            if (!stream) throw Failure("cannot write " + temporary.string());
        }
        fs::rename(temporary, output);
        if (!depfile.empty()) {
            std::ofstream stream(depfile, std::ios::trunc);
            stream << makeEscapedPath(output) << ":";
            for (const auto& file : reader.dependencies()) stream << " \\\n  " << makeEscapedPath(file);
            for (const auto& file : parser.files) stream << " \\\n  " << makeEscapedPath(file);
            stream << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "quilmo-rc: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

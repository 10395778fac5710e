// quilmo-rc's reader: the preprocessor (#include, #define, #if, #pragma code_page) and the
// tokenizer.

#include "platform/utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rc.h"

namespace rc {
namespace {

// ---------------------------------------------------------------------------------------
// Text encoding: scripts are UTF-8; a script that is not valid UTF-8 is read in the code
// page it declares with #pragma code_page (1252 when it declares none).

std::string toUtf8(const std::string& text, int codePage) {
    // A line that is already valid UTF-8 passes through unchanged, even when a code page has been
    // declared, so the declared code page only affects lines that fail the UTF-8 check.
    if (platform::isUtf8(text)) {
        return text;
    }
    // A code page of zero or less, or 65001, is read as 1252. The remaining values are named for
    // iconv as "CP" plus the number; for example, 1250 becomes "CP1250".
    std::string from = "CP" + std::to_string(codePage > 0 && codePage != 65001 ? codePage : 1252);
    iconv_t converter = iconv_open("UTF-8", from.c_str());
    // iconv_open signals an encoding it does not know by returning (iconv_t)-1, which is reported
    // here with the code page as the script declared it.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw Failure("unknown code page " + std::to_string(codePage));
    }
    // The input is copied because iconv advances non-const char pointers through the buffer it is
    // given.
    std::string input = text;
    // The output buffer holds four bytes per input byte plus 16. After the conversion it is cut
    // back by the unused outLeft bytes.
    std::string output(input.size() * 4 + 16, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    // A single iconv call converts the whole line. It returns (size_t)-1 on a sequence it cannot
    // convert or when output space runs out, and both cases become a Failure.
    std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) {
        throw Failure("text that code page " + std::to_string(codePage) + " cannot decode");
    }
    output.resize(output.size() - outLeft);
    return output;
}

// ---------------------------------------------------------------------------------------
// Preprocessor and tokenizer.

class Reader {
public:
    // Each builtin is stored as its decimal text, so the tokenizer re-reads it as ordinary macro
    // text. For example, WS_CHILD becomes "1073741824", and IDC_STATIC becomes "-1", which
    // tokenizes as a "-" punctuator followed by the number 1. A script's own #define of the same
    // name replaces the builtin, because the map entry is overwritten.
    Reader(std::vector<fs::path> includeDirs) : includeDirs_(std::move(includeDirs)) {
        // Constants of the standard headers a script includes and this tool does not read.
        // One line per family of names.
        // clang-format off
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
        // clang-format on
        for (const auto& [name, value] : builtins) {
            macros_[name] = std::to_string(value);
        }
    }

    // Reads the script and everything it includes into one flat token list, then appends an End
    // token. The End token carries the top-level file name, so the parser always has a final token
    // to stop on.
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
    // Searched in order after the including file's own directory for "..." includes, and on their
    // own for <...> includes.
    std::vector<fs::path> includeDirs_;
    // Macro names mapped to their replacement text. The map is shared by every file read through
    // this Reader, so a #define in an included file stays visible after the #include line.
    std::map<std::string, std::string> macros_;
    // Absolute paths of every file opened by readFile, including nested includes; each path is
    // kept once because this is a set.
    std::set<fs::path> dependencies_;
    int codePage_ = 0;

    // For a quoted include, the directory of the including file comes first, then each include
    // directory in order. The first candidate that exists wins, and the result is nullopt when
    // none exists.
    std::optional<fs::path> findInclude(const std::string& name, const fs::path& from, bool system) {
        std::vector<fs::path> dirs;
        if (!system) dirs.push_back(from.parent_path());
        dirs.insert(dirs.end(), includeDirs_.begin(), includeDirs_.end());
        std::string normal = name;
        // Backslashes become forward slashes, so a name such as "res\ids.h" resolves as the path
        // res/ids.h.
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
                    // The closed block comment leaves a single space, so text on its two sides is
                    // not glued into one token.
                    out += ' ';
                }
                continue;
            }
            if (inString) {
                out += c;
                if (c == '"') {
                    // A doubled quote inside a string is an escaped quote and keeps the string
                    // open. For example, "a""b" is copied whole.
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
                // A line comment ends the line, so nothing after // is kept.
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

    // Evaluates an #if or #elif expression. First, each defined NAME or defined(NAME) is replaced
    // with 1 or 0 before macros are expanded, so the tested name itself is never expanded. For
    // example, with FOO defined as 3, "defined(FOO) && FOO > 2" becomes " 1  && 3 > 2" and
    // evaluates to 1.
    std::int64_t evaluateCondition(const std::string& expression, const std::string& where) {
        // Replace defined(X) / defined X, then expand macros and evaluate.
        std::string text;
        for (std::size_t i = 0; i < expression.size();) {
            if (expression.compare(i, 7, "defined") == 0 &&
                (i + 7 >= expression.size() || !std::isalnum(static_cast<unsigned char>(expression[i + 7])))) {
                std::size_t j = i + 7;
                while (j < expression.size() && std::isspace(static_cast<unsigned char>(expression[j]))) ++j;
                bool paren = j < expression.size() && expression[j] == '(';
                if (paren) ++j;
                while (j < expression.size() && std::isspace(static_cast<unsigned char>(expression[j]))) ++j;
                std::size_t start = j;
                while (j < expression.size() &&
                       (std::isalnum(static_cast<unsigned char>(expression[j])) || expression[j] == '_'))
                    ++j;
                std::string name = expression.substr(start, j - start);
                if (paren) {
                    while (j < expression.size() && expression[j] != ')') ++j;
                    ++j;
                }
                // The surrounding spaces keep the substituted digit from merging with neighbouring
                // characters when the text is tokenized.
                text += macros_.count(name) != 0 ? " 1 " : " 0 ";
                i = j;
            } else {
                text += expression[i++];
            }
        }
        std::vector<Token> tokens;
        // Tokenizing the rewritten text expands the remaining macros. Any identifier still left
        // afterwards is an undefined name or an empty macro, and evaluates to 0 in
        // conditionPrimary.
        tokenizeLine(text, where, tokens, 0);
        Token end;
        // A default Token is of kind End, which stops every loop in the condition grammar without
        // indexing past the vector.
        tokens.push_back(end);
        std::size_t position = 0;
        return conditionOr(tokens, position);
    }

    // This is the tightest-binding level of the grammar, covering logical not, unary minus,
    // parentheses and numbers. Any other token, such as an identifier or a string, is consumed and
    // counts as 0. For example, "!UNDEFINED" gives 1.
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

    // Comparison operators chain left to right on the results of conditionPrimary, and each
    // comparison yields 0 or 1. For example, "3 > 2 == 1" evaluates (3 > 2) first, giving 1, and
    // then 1 == 1, giving 1.
    std::int64_t conditionCompare(const std::vector<Token>& t, std::size_t& p) {
        std::int64_t left = conditionPrimary(t, p);
        while (t[p].kind == TokenKind::Punct && (t[p].text == "==" || t[p].text == "!=" || t[p].text == "<" ||
                                                 t[p].text == ">" || t[p].text == "<=" || t[p].text == ">=")) {
            std::string op = t[p++].text;
            std::int64_t right = conditionPrimary(t, p);
            left = op == "=="   ? left == right
                   : op == "!=" ? left != right
                   : op == "<"  ? left < right
                   : op == ">"  ? left > right
                   : op == "<=" ? left <= right
                                : left >= right;
        }
        return left;
    }

    // && binds tighter than || because conditionOr builds on this function. Each operand is
    // treated as true when it is non-zero, and the result is normalized to 0 or 1.
    std::int64_t conditionAnd(const std::vector<Token>& t, std::size_t& p) {
        std::int64_t left = conditionCompare(t, p);
        while (t[p].kind == TokenKind::Punct && t[p].text == "&&") {
            ++p;
            std::int64_t right = conditionCompare(t, p);
            left = (left != 0 && right != 0) ? 1 : 0;
        }
        return left;
    }

    // This is the entry level of the condition grammar, with || at the lowest precedence. Both
    // operands are always evaluated, because nothing here is skipped on a short circuit.
    std::int64_t conditionOr(const std::vector<Token>& t, std::size_t& p) {
        std::int64_t left = conditionAnd(t, p);
        while (t[p].kind == TokenKind::Punct && t[p].text == "||") {
            ++p;
            std::int64_t right = conditionAnd(t, p);
            left = (left != 0 || right != 0) ? 1 : 0;
        }
        return left;
    }

    // Preprocesses one file and appends its tokens to the shared list. An #include recurses right
    // here, so the included file's tokens land exactly where the directive stood.
    void readFile(const fs::path& file, std::vector<Token>& tokens) {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) throw Failure("cannot read " + file.string());
        // The file is recorded as a dependency only after it has been opened successfully, and it
        // is stored as an absolute path.
        dependencies_.insert(fs::absolute(file));
        std::stringstream buffer;
        buffer << stream.rdbuf();
        std::string content = buffer.str();
        // A leading three-byte mark at the start of the file is dropped, so it never reaches the
        // UTF-8 check or the tokenizer.
        if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

        std::vector<std::string> lines;
        {
            std::string line;
            for (char c : content) {
                if (c == '\n') {
                    // The file is split on newlines and carriage returns are dropped, so both LF
                    // and CRLF files give the same lines. The last line is kept even when it has
                    // no trailing newline.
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
            // Whether lines under the current branch are read.
            bool active;
            // Whether any branch of this #if has already been chosen, which blocks later #elif and
            // #else branches.
            bool taken;
            // Whether the enclosing block was active when this #if opened. When it was not, no
            // branch of this #if can become active.
            bool parentActive;
        };
        std::vector<Conditional> conditionals;
        // At top level, with no open #if, every line is active.
        auto active = [&conditionals]() { return conditionals.empty() || conditionals.back().active; };
        bool inBlockComment = false;

        for (std::size_t index = 0; index < lines.size(); ++index) {
            std::string line = lines[index];
            std::size_t lineNumber = index + 1;
            // A trailing backslash joins the next physical line onto this one. The joined line is
            // reported under the number of its first physical line.
            while (!line.empty() && line.back() == '\\' && index + 1 < lines.size()) {
                line.pop_back();
                line += lines[++index];
            }
            const std::string where = file.string() + ":" + std::to_string(lineNumber);
            // Comments are removed before directives are recognised, so a commented-out "#define"
            // is ignored and "#if X // note" sees only "X".
            line = stripComments(line, inBlockComment);
            std::size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line[first] == '#') {
                std::string directive = line.substr(first + 1);
                std::size_t nameStart = directive.find_first_not_of(" \t");
                if (nameStart == std::string::npos) continue;
                std::size_t nameEnd = directive.find_first_of(" \t(", nameStart);
                std::string name =
                    directive.substr(nameStart, nameEnd == std::string::npos ? std::string::npos : nameEnd - nameStart);
                std::string rest = nameEnd == std::string::npos ? "" : directive.substr(nameEnd);
                auto trim = [](std::string s) {
                    s.erase(0, s.find_first_not_of(" \t"));
                    s.erase(s.find_last_not_of(" \t") + 1);
                    return s;
                };
                rest = trim(rest);
                // The conditional directives are handled even inside inactive regions, so that
                // nesting stays balanced. Their conditions are only evaluated when the enclosing
                // block is active.
                if (name == "if" || name == "ifdef" || name == "ifndef") {
                    bool parent = active();
                    bool condition = false;
                    if (parent) {
                        if (name == "ifdef")
                            condition = macros_.count(rest) != 0;
                        else if (name == "ifndef")
                            condition = macros_.count(rest) == 0;
                        else
                            condition = evaluateCondition(rest, where) != 0;
                    }
                    // When the parent is inactive, both active and taken stay false and
                    // parentActive is false. That keeps every later #elif and #else of this #if
                    // switched off too.
                    conditionals.push_back({parent && condition, parent && condition, parent});
                } else if (name == "elif") {
                    if (conditionals.empty()) throw Failure(where + ": #elif without #if");
                    Conditional& c = conditionals.back();
                    // Once a branch is taken, later #elif conditions are not evaluated. For
                    // example, "#if 0", then "#elif 1", then "#elif 1" activates only the first
                    // #elif.
                    bool condition = c.parentActive && !c.taken && evaluateCondition(rest, where) != 0;
                    c.active = condition;
                    c.taken = c.taken || condition;
                } else if (name == "else") {
                    if (conditionals.empty()) throw Failure(where + ": #else without #if");
                    Conditional& c = conditionals.back();
                    // #else is active only when the parent is active and no earlier branch was
                    // taken. Setting taken then makes any further #else inactive.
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
                    // A macro with no replacement text is stored as an empty string. It satisfies
                    // #ifdef and defined(), but the tokenizer leaves its name as a plain
                    // identifier. For example, "#define IDD_MAIN 101" stores "101".
                    macros_[macro] = end == std::string::npos ? "" : trim(rest.substr(end));
                } else if (name == "undef") {
                    macros_.erase(rest);
                } else if (name == "include") {
                    bool system = !rest.empty() && rest[0] == '<';
                    // The first and last characters are dropped whatever they are, which removes
                    // either the quotes or the angle brackets around the name.
                    std::string target = rest.size() >= 2 ? rest.substr(1, rest.size() - 2) : rest;
                    auto found = findInclude(target, file, system);
                    if (found) {
                        // A found include is read even when it is one of the standard headers, so
                        // a real file on the search path takes precedence over the builtins.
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
            // Only active, non-directive lines reach the tokenizer. Each line is converted to
            // UTF-8 on its own, using whichever code page is in force at that point.
            tokenizeLine(toUtf8(line, codePage_), where, tokens, 0);
        }
        // Every file must close its own #if blocks, because the conditional stack is local to each
        // readFile call.
        if (!conditionals.empty()) throw Failure(file.string() + ": #if without #endif");
    }

    // The match is on the lowercased file name alone, so "sdk/Windows.h" matches windows.h.
    static bool isStandardHeader(const std::string& name) {
        static const char* const headers[] = {"windows.h",  "winres.h",   "winresrc.h",  "afxres.h",
                                              "commctrl.h", "richedit.h", "verrsrc.h",   "winver.h",
                                              "winuser.h",  "dlgs.h",     "targetver.h", "sdkddkver.h"};
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        lower = fs::path(lower).filename().string();
        return std::find(std::begin(headers), std::end(headers), lower) != std::end(headers);
    }

    // Turns one line into tokens, expanding macros recursively. The depth counter stops runaway
    // expansion; for example, "#define A A" fails once the depth passes 32.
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
            // An L or l prefix directly before the quote is accepted and skipped, so a wide
            // literal gives the same bytes as a narrow one.
            if (c == '"' || ((c == 'L' || c == 'l') && i + 1 < line.size() && line[i + 1] == '"')) {
                if (c != '"') ++i;
                ++i;
                std::string value;
                while (i < line.size()) {
                    char ch = line[i];
                    if (ch == '"') {
                        // Inside a literal, a doubled quote stands for one quote character, so
                        // "say ""hi""" reads as: say "hi".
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
                        case 'n':
                            value += '\n';
                            break;
                        case 't':
                            value += '\t';
                            break;
                        case 'r':
                            value += '\r';
                            break;
                        case 'a':
                            value += '\a';
                            break;
                        case '\\':
                            value += '\\';
                            break;
                        case '"':
                            value += '"';
                            break;
                        case 'x':
                        case 'X': {
                            int v = 0;
                            int n = 0;
                            // A hex escape takes at most two hex digits. For example, "\x41B"
                            // gives the byte 0x41 followed by the letter B.
                            while (i < line.size() && n < 2 && std::isxdigit(static_cast<unsigned char>(line[i]))) {
                                v = v * 16 + (std::isdigit(static_cast<unsigned char>(line[i]))
                                                  ? line[i] - '0'
                                                  : (std::tolower(static_cast<unsigned char>(line[i])) - 'a' + 10));
                                ++i;
                                ++n;
                            }
                            value += static_cast<char>(v);
                            break;
                        }
                        default:
                            // An octal escape takes at most three octal digits. For example,
                            // "\101" gives the byte 65, and "\0" gives a zero byte.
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
                                // An unknown escape keeps both the backslash and the character, so
                                // "\q" stays as two characters.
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
                if (!tokens.empty() && tokens.back().kind == TokenKind::String && tokens.back().where == where &&
                    depth == 0 && joinable_) {
                    tokens.back().text += value;
                } else {
                    token.kind = TokenKind::String;
                    token.text = value;
                    tokens.push_back(token);
                }
                joinable_ = true;
                continue;
            }
            // Any token that is not a string breaks the chain of adjacent literals.
            joinable_ = false;
            if (std::isdigit(c)) {
                std::size_t start = i;
                std::int64_t value = 0;
                if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
                    i += 2;
                    while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
                        char d = line[i++];
                        value = value * 16 + (std::isdigit(static_cast<unsigned char>(d))
                                                  ? d - '0'
                                                  : std::tolower(static_cast<unsigned char>(d)) - 'a' + 10);
                    }
                } else {
                    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
                        value = value * 10 + (line[i++] - '0');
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
                // Only macros with non-empty text are expanded; the replacement is tokenized at
                // one level deeper. Afterwards joinable_ is reset, so a string that ends the
                // expansion does not join a literal written after the macro name.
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
                // A two-character operator from the list takes priority over its first character.
                // For example, "<=" is one token, while "<<" becomes two "<" tokens.
                if (line.compare(i, 2, pair) == 0) token.text = pair;
            }
            i += token.text.size();
            tokens.push_back(token);
        }
    }

    bool joinable_ = false;
};

}  // namespace

// Each call builds a new Reader, so the builtin macros start afresh and no #define or code page
// carries over from one script to the next.
Script readScript(const fs::path& file, const std::vector<fs::path>& includeDirs) {
    Reader reader(includeDirs);
    Script script;
    script.tokens = reader.read(file);
    script.dependencies = reader.dependencies();
    return script;
}

}  // namespace rc

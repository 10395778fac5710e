// quilmo-rc's parser: dialogs, string tables and resources read from files; blocks it has
// no use for are skipped.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rc.h"

namespace rc {
namespace {

// Upper-case copy used for case-insensitive matching of keywords and names. The cast to unsigned
// char keeps toupper defined for bytes above 127.
std::string upper(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// Style bits with the Win32 values of the same names, combined into the default styles of dialogs
// and controls.
constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t WS_GROUP = 0x00020000;
constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr std::uint32_t WS_POPUP = 0x80000000;
constexpr std::uint32_t WS_SYSMENU = 0x00080000;
constexpr std::uint32_t WS_CAPTION = 0x00C00000;
constexpr std::uint32_t DS_SETFONT = 0x40;

// Recursive-descent parser over the token list. parse calls statement until the End token, and
// each statement appends to one of the public result fields, which parseScript then moves out.
class Parser {
public:
    Parser(std::vector<Token> tokens, std::vector<fs::path> searchDirs, fs::path scriptDir)
        : tokens_(std::move(tokens)), searchDirs_(std::move(searchDirs)), scriptDir_(std::move(scriptDir)) {}

    std::vector<Dialog> dialogs;
    // String-table entries keyed by 16-bit id. A later entry with the same id, in any table,
    // replaces the earlier one.
    std::map<std::uint32_t, std::string> strings;
    std::vector<Data> data;
    // Absolute paths of every resource file read, sorted and without duplicates.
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
    // Index of the current token; next never moves it past the last token.
    std::size_t position_ = 0;

    const Token& peek(std::size_t ahead = 0) const {
        // Looking past the end yields the last token, which parse expects to be End, so reads at
        // the end keep seeing it. This assumes tokens_ is not empty, since size() - 1 would wrap.
        std::size_t index = std::min(position_ + ahead, tokens_.size() - 1);
        return tokens_[index];
    }
    const Token& next() {
        const Token& token = peek();
        if (position_ < tokens_.size() - 1) ++position_;
        return token;
    }
    // Throws Failure with the current token's location prefixed. Being noreturn lets
    // value-returning methods end in fail.
    [[noreturn]] void fail(const std::string& message) const { throw Failure(peek().where + ": " + message); }
    bool isPunct(const char* text, std::size_t ahead = 0) const {
        return peek(ahead).kind == TokenKind::Punct && peek(ahead).text == text;
    }
    // keyword must be given in upper case, since only the token's text is upper-cased.
    bool isKeyword(const char* keyword, std::size_t ahead = 0) const {
        return peek(ahead).kind == TokenKind::Identifier && upper(peek(ahead).text) == keyword;
    }
    // BEGIN/END and braces are interchangeable everywhere blocks are read.
    bool isBegin() const { return isKeyword("BEGIN") || isPunct("{"); }
    bool isEnd() const { return isKeyword("END") || isPunct("}"); }
    // Optional comma, for lists whose separators may be left out.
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
        return t.kind == TokenKind::Number ||
               (t.kind == TokenKind::Punct && (t.text == "(" || t.text == "-" || t.text == "~")) ||
               (t.kind == TokenKind::Identifier && upper(t.text) == "NOT");
    }

    // Parses one operand. With a style target, NOT adds its operand to style->cleared and yields
    // 0, so it takes no part in the value. Without a target, as inside parentheses or after '-' or
    // '~', NOT is a plain complement.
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

    // All binary operators share one precedence and apply left to right: 1 | 2 & 1 is (1 | 2) & 1
    // = 1. The style target reaches each top-level operand, so NOT anywhere at that level is
    // recorded.
    std::int64_t expression(StyleValue* style) {
        std::int64_t value = primary(style);
        while (isPunct("|") || isPunct("+") || isPunct("-") || isPunct("&")) {
            std::string op = next().text;
            std::int64_t right = primary(style);
            if (op == "|" || op == "+")
                value = op == "|" ? (value | right) : (value + right);
            else if (op == "-")
                value -= right;
            else
                value &= right;
        }
        return value;
    }

    // Keeps the low 32 bits of the 64-bit result, so -1 becomes 0xFFFFFFFF.
    std::uint32_t number() { return static_cast<std::uint32_t>(expression(nullptr)); }

    // set holds the expression's value with the NOT operands left out, and cleared holds those
    // operands. For 0x10 | NOT 0x1: set is 0x10 and cleared is 0x1.
    StyleValue style() {
        StyleValue value;
        value.set = expression(&value);
        return value;
    }

    // NOT bits are removed after the defaults are added, so they clear defaults too. Defaults 0x3
    // with 0x10 | NOT 0x1 give (0x3 | 0x10) & ~0x1 = 0x12.
    static std::uint32_t applyStyle(std::uint32_t defaults, const StyleValue& value) {
        return static_cast<std::uint32_t>((defaults | value.set) & ~value.cleared);
    }

    std::string string() {
        if (peek().kind != TokenKind::String) fail("string expected");
        return next().text;
    }

    // A resource name: a number (or constant), else an identifier or string used as a name.
    Name resourceName() {
        // Identifiers and strings become upper-case text names, so names compare without case.
        // Anything else must be an expression, kept as a 32-bit ordinal.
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
        // NOT is left to the expression path because it begins an expression. String text keeps
        // its case, while identifiers are upper-cased.
        if (peek().kind == TokenKind::Identifier && upper(peek().text) != "NOT") {
            name.isOrdinal = false;
            name.text = upper(next().text);
            return name;
        }
        // Ordinals are cut to 16 bits, so -1 becomes 0xFFFF.
        name.ordinal = number() & 0xFFFF;
        return name;
    }

    // Skips memory attributes, which carry nothing this parser keeps.
    void skipOptions() {
        static const char* const options[] = {"PRELOAD", "LOADONCALL", "MOVEABLE", "DISCARDABLE", "PURE",
                                              "IMPURE",  "FIXED",      "SHARED",   "NONSHARED"};
        while (peek().kind == TokenKind::Identifier &&
               std::find(std::begin(options), std::end(options), upper(peek().text)) != std::end(options)) {
            next();
        }
    }

    // Skips the tokens up to the first BEGIN, then the block and every block nested in it,
    // counting BEGIN and END in either spelling. Reaching End fails.
    void skipBlock() {
        while (!isBegin()) {
            if (peek().kind == TokenKind::End) fail("BEGIN expected");
            next();
        }
        int depth = 0;
        do {
            if (isBegin())
                ++depth;
            else if (isEnd())
                --depth;
            if (peek().kind == TokenKind::End) fail("END expected");
            next();
        } while (depth > 0);
    }

    // Looks in the script's own folder first, then in each search folder in order, and takes the
    // first existing match. Backslashes become slashes first, so Windows-style paths resolve. The
    // path read is recorded in files.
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
        // LANGUAGE and its two numbers are read and dropped.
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
        // Any other statement starts with a name, followed by a type keyword.
        Name name = resourceName();
        // Gives a clearer failure for a trailing name than the expression parser would give at
        // End.
        if (peek().kind == TokenKind::End) fail("resource type expected");
        if (isKeyword("DIALOG") || isKeyword("DIALOGEX")) {
            next();
            dialog(name);
            return;
        }
        static const char* const skipped[] = {"MENU",       "MENUEX",      "ACCELERATORS",      "VERSIONINFO",
                                              "DESIGNINFO", "TEXTINCLUDE", "AFX_DIALOG_LAYOUT", "DLGINIT",
                                              "TOOLBAR",    "MESSAGETABLE"};
        // These blocks are parsed over and dropped.
        for (const char* keyword : skipped) {
            if (isKeyword(keyword)) {
                next();
                skipBlock();
                return;
            }
        }
        Data resource;
        resource.name = name;
        // Known type keywords map to fixed ordinals. Any other type is read as a resource name, by
        // number or by upper-cased text.
        static const std::pair<const char*, std::uint32_t> types[] = {
            {"CURSOR", 1}, {"BITMAP", 2},       {"ICON", 14},     {"RCDATA", 10},
            {"HTML", 23},  {"RT_MANIFEST", 24}, {"MANIFEST", 24}, {"FONT", 8}};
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
        // A string names a file whose bytes become the resource; a block holds inline data
        // instead.
        if (peek().kind == TokenKind::String) {
            resource.bytes = readResourceFile(next().text);
        } else if (isBegin()) {
            next();
            while (!isEnd()) {
                if (peek().kind == TokenKind::End) fail("END expected");
                if (peek().kind == TokenKind::String) {
                    resource.bytes += next().text;
                } else {
                    // Numbers are cut to 16 bits and stored low byte first, so 0x1234 adds 0x34
                    // then 0x12. Strings are added as their token text, with no terminator.
                    auto value = static_cast<std::uint16_t>(number());
                    resource.bytes += static_cast<char>(value & 0xFF);
                    resource.bytes += static_cast<char>(value >> 8);
                }
                // Commas between items are optional.
                comma();
            }
            next();
        } else {
            fail("file name or data block expected");
        }
        data.push_back(std::move(resource));
    }

    void stringTable() {
        // Every token before BEGIN is skipped, whatever it is.
        while (!isBegin()) {
            if (peek().kind == TokenKind::End) fail("BEGIN expected");
            next();  // LANGUAGE, CHARACTERISTICS, VERSION and their values
        }
        next();
        while (!isEnd()) {
            if (peek().kind == TokenKind::End) fail("END expected");
            // Ids are cut to 16 bits, so 0x10001 and 1 name the same entry, and the later one
            // wins.
            std::uint32_t id = number() & 0xFFFF;
            comma();
            std::string text = string();
            strings[id] = text;
        }
        next();
    }

    // Reads position and size and an optional help id. It then reads option statements in any
    // order up to BEGIN, then one control statement after another until END.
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
        // Default style, which a STYLE statement replaces whole rather than adds to.
        std::uint32_t style = WS_POPUP | WS_BORDER | WS_SYSMENU;
        bool captionGiven = false;
        while (!isBegin()) {
            if (peek().kind == TokenKind::End) fail("BEGIN expected");
            if (isKeyword("STYLE")) {
                next();
                StyleValue value = this->style();
                // Here NOT clears bits only from the statement's own value: STYLE 0x3 | NOT 0x1
                // gives 0x2, and the defaults above are dropped.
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
                // FONT takes a size and a face, then an optional weight, italic flag and one more
                // number, which is dropped.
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
                // MENU and CLASS take one operand, which is skipped unread.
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
        // A caption adds the caption bits only when no STYLE was given, while any positive point
        // size adds DS_SETFONT.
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
        // Every control gets WS_CHILD | WS_VISIBLE on top of its own defaults.
        const std::uint32_t base = WS_CHILD | WS_VISIBLE;
        struct TextControl {
            const char* keyword;
            const char* className;
            std::uint32_t defaults;
        };
        // These statements take the form KEYWORD text, id, x, y, cx, cy [, style [, exstyle [,
        // help id]]]. Their defaults add class-specific low bits and tab or group bits.
        static const TextControl textControls[] = {
            {"LTEXT", "Static", 0x0 | WS_GROUP},
            {"RTEXT", "Static", 0x2 | WS_GROUP},
            {"CTEXT", "Static", 0x1 | WS_GROUP},
            {"PUSHBUTTON", "Button", 0x0 | WS_TABSTOP},
            {"DEFPUSHBUTTON", "Button", 0x1 | WS_TABSTOP},
            {"CHECKBOX", "Button", 0x2 | WS_TABSTOP},
            {"AUTOCHECKBOX", "Button", 0x3 | WS_TABSTOP},
            {"RADIOBUTTON", "Button", 0x4},
            {"AUTORADIOBUTTON", "Button", 0x9},
            {"STATE3", "Button", 0x5 | WS_TABSTOP},
            {"AUTO3STATE", "Button", 0x6 | WS_TABSTOP},
            {"GROUPBOX", "Button", 0x7},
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
        // These take the same form without the text; the control's text is only marked as a
        // non-ordinal name.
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
        // ICON takes text, id, x and y, with size and trailing styles optional. Without a size,
        // the style is the defaults and cx and cy keep their initial values.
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
            // A class given as a string or identifier is kept verbatim. A number from 0x80 to 0x85
            // picks a predefined class (0x81 gives "Edit"), and any other number falls back to
            // "Static".
            if (peek().kind == TokenKind::String || peek().kind == TokenKind::Identifier) {
                control.className = next().text;
            } else {
                static const char* const classes[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
                std::uint32_t atom = number();
                control.className = atom >= 0x80 && atom <= 0x85 ? classes[atom - 0x80] : "Static";
            }
            expectComma();
            // Unlike the other statements, CONTROL requires its style and gives it before the
            // rectangle.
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

}  // namespace

// Parses the whole token list in one pass. A Failure thrown by the parser reaches the caller with
// no partial result.
Resources parseScript(std::vector<Token> tokens, std::vector<fs::path> searchDirs, fs::path scriptDir) {
    Parser parser(std::move(tokens), std::move(searchDirs), std::move(scriptDir));
    parser.parse();
    return Resources{std::move(parser.dialogs), std::move(parser.strings), std::move(parser.data),
                     std::move(parser.files)};
}

}  // namespace rc

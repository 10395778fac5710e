// A reader for the RTF that rich-edit documents use: groups, font and colour tables,
// character formatting (bold, italic, underline, size, font, colour), paragraphs with
// alignment and indents, tabs, special characters, \'xx in the document's or the font's
// code page, \u with its fallback, and list bullets (\pntext, \listtext). Whatever it does
// not know it skips; text of groups it does not know is kept.

#include <iconv.h>

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal.h"

namespace platform::ui {
namespace {

// Single-byte code page decoding, through iconv, one table per code page.
class CodePages {
public:
    ~CodePages() = default;

    // Bytes below 0x80 are returned unchanged. For a high byte, a 128-entry table for the code
    // page is built the first time and then reused. Each byte from 0x80 to 0xFF is converted on
    // its own by iconv from "CP<n>" to UTF-16LE. If iconv does not know that name, CP1252 is used
    // instead. If neither opens, every entry stays U+FFFD.
    QChar decode(int codePage, unsigned char byte) {
        if (byte < 0x80) {
            return QChar(byte);
        }
        auto& table = tables_[codePage];
        // tables_[codePage] inserts an empty vector on first use. assign() makes it non-empty even
        // when iconv fails, so each code page is built once.
        if (table.empty()) {
            table.assign(128, QChar(0xFFFD));
            std::string name = "CP" + std::to_string(codePage);
            iconv_t converter = iconv_open("UTF-16LE", name.c_str());
            if (converter == reinterpret_cast<iconv_t>(-1)) {
                converter = iconv_open("UTF-16LE", "CP1252");
            }
            if (converter != reinterpret_cast<iconv_t>(-1)) {
                for (int b = 0x80; b < 0x100; ++b) {
                    char in = static_cast<char>(b);
                    char out[4] = {};
                    char* inPointer = &in;
                    char* outPointer = out;
                    std::size_t inLeft = 1;
                    std::size_t outLeft = sizeof(out);
                    // Resets the converter's shift state so that one byte's conversion cannot
                    // affect the next.
                    iconv(converter, nullptr, nullptr, nullptr, nullptr);
                    // outLeft == 2 means exactly one UTF-16 unit was written. The two bytes are
                    // joined little-endian; for example, 0xAC then 0x20 give 0x20AC. Bytes that
                    // fail or yield two units keep U+FFFD.
                    if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<std::size_t>(-1) &&
                        outLeft == 2) {
                        table[static_cast<std::size_t>(b - 0x80)] = QChar(static_cast<char16_t>(
                            static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8)));
                    }
                }
                iconv_close(converter);
            }
        }
        return table[byte - 0x80];
    }

private:
    // Keyed by code page. Entry [byte - 0x80] holds the character for that high byte.
    std::map<int, std::vector<QChar>> tables_;
};

// Maps bytes of a font whose \fcharset is 2 to Unicode characters. High bytes not listed become
// U+2022.
QChar symbolCharacter(unsigned char byte) {
    switch (byte) {
    case 0xB7:
        return QChar(0x2022);  // bullet
    case 0xA7:
        return QChar(0x25AA);  // small square
    case 0xD8:
        return QChar(0x27A2);  // arrowhead
    case 0xFC:
        return QChar(0x2713);  // check mark
    case 0x76:
        return QChar(0x2756);  // diamond
    default:
        return byte < 0x80 ? QChar(byte) : QChar(0x2022);
    }
}

// Maps a \fcharset number to a Windows code page; for example, 204 gives 1251. Unlisted values,
// including the Font default of 1, fall back to the document's \ansicpg page.
int codePageOfCharset(int charset, int documentPage) {
    switch (charset) {
    case 0:
        return 1252;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default:
        return documentPage;
    }
}

// Says what happens to a group's bytes. Text bytes go into the document and Skip bytes are
// dropped. FontTable bytes build font names, and ColourTable bytes only end entries at ';'.
enum class Destination { Text, Skip, FontTable, ColourTable };

struct State {
    Destination destination = Destination::Text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int font = -1;
    int halfPoints = 24;
    int colour = 0;
    int unicodeSkip = 1;
};

// codePage 0 means no \cpg was given, so the charset decides the code page.
struct Font {
    std::string name;
    int charset = 1;
    int codePage = 0;
};

// Set by \pard, \q*, \li, \ri, \fi, \sb and \sa. Applied to a block when it is ended by \par or by
// the end of input.
struct Paragraph {
    Qt::Alignment alignment = Qt::AlignLeft;
    int left = 0;  // twips
    int right = 0;
    int first = 0;
    int before = 0;
    int after = 0;
};

class Reader {
public:
    // Only a reference to rtf is kept, so the string must outlive the Reader.
    Reader(const std::string& rtf, QTextDocument& document, const QFont& baseFont)
        : text_(rtf), document_(document), cursor_(&document), baseFont_(baseFont) {}

    // Output is appended after any existing content. Bare CR and LF are not text in RTF and are
    // dropped. Any other byte outside a control word is handled by character().
    void read() {
        cursor_.movePosition(QTextCursor::End);
        State state;
        std::size_t i = 0;
        while (i < text_.size()) {
            char c = text_[i];
            if (c == '{') {
                flush();
                stack_.push_back(state);
                ++i;
            } else if (c == '}') {
                flush();
                // Ends a font entry whose name was closed by '}' rather than ';', as in {\f0
                // Arial}.
                if (state.destination == Destination::FontTable && !fontName_.empty()) {
                    finishFont();
                }
                // A stray '}' with no open group leaves the current state unchanged.
                if (!stack_.empty()) {
                    State outer = stack_.back();
                    stack_.pop_back();
                    state = outer;
                }
                pendingSkip_ = 0;
                ++i;
            } else if (c == '\\') {
                i = controlWord(i, state);
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else {
                character(state, static_cast<unsigned char>(c), false);
                ++i;
            }
        }
        flush();
        // The last block is never ended by \par, so it gets the paragraph format here.
        cursor_.setBlockFormat(blockFormat());
    }

private:
    const std::string& text_;
    QTextDocument& document_;
    QTextCursor cursor_;
    QFont baseFont_;
    // One saved State per open group.
    std::vector<State> stack_;
    std::map<int, Font> fonts_;
    // Entries are kept in table order. An entry with no \red, \green or \blue is stored as an
    // invalid QColor, and charFormat ignores it.
    std::vector<QColor> colours_;
    QColor nextColour_;
    // Set once any component of the entry being collected has been read.
    bool colourSet_ = false;
    int documentPage_ = 1252;
    int defaultFont_ = 0;
    // The \f number last seen in the font table, or -1 before any.
    int currentFontEntry_ = -1;
    std::string fontName_;
    int pendingSkip_ = 0;
    Paragraph paragraph_;
    // Consecutive characters with the same format are collected here and inserted with one
    // insertText call.
    QString pending_;
    QTextCharFormat pendingFormat_;
    CodePages codePages_;

    // Builds the whole format from the state for each character. Size is half-points / 2, so \fs21
    // gives 10.5 pt. The base font family is used for a charset-2 font, an unnamed font or an
    // unknown font. A foreground is set only for \cf indexes above 0 that point at a valid table
    // entry.
    QTextCharFormat charFormat(const State& state) const {
        QTextCharFormat format;
        format.setFontWeight(state.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(state.italic);
        format.setFontUnderline(state.underline);
        format.setFontStrikeOut(state.strike);
        format.setFontPointSize(state.halfPoints / 2.0);
        int fontIndex = state.font >= 0 ? state.font : defaultFont_;
        if (auto found = fonts_.find(fontIndex);
            found != fonts_.end() && !found->second.name.empty() && found->second.charset != 2) {
            format.setFontFamilies(QStringList{familyFor(found->second.name.c_str())});
        } else {
            format.setFontFamilies(QStringList{baseFont_.family()});
        }
        if (state.colour > 0 && static_cast<std::size_t>(state.colour) < colours_.size() &&
            colours_[static_cast<std::size_t>(state.colour)].isValid()) {
            format.setForeground(colours_[static_cast<std::size_t>(state.colour)]);
        }
        return format;
    }

    // For example, \li720 gives a 48 px left margin. \fi-360 gives a -24 px text indent and a left
    // tab at 24 px.
    QTextBlockFormat blockFormat() const {
        QTextBlockFormat format;
        format.setAlignment(paragraph_.alignment);
        // Twips to pixels at 96 dots per inch.
        format.setLeftMargin(paragraph_.left / 15.0);
        format.setRightMargin(paragraph_.right / 15.0);
        format.setTextIndent(paragraph_.first / 15.0);
        format.setTopMargin(paragraph_.before / 15.0);
        format.setBottomMargin(paragraph_.after / 15.0);
        if (paragraph_.first < 0) {
            // A hanging first line has a tab stop where the other lines begin.
            format.setTabPositions({QTextOption::Tab(-paragraph_.first / 15.0, QTextOption::LeftTab)});
        }
        return format;
    }

    // Does nothing when no text is pending.
    void flush() {
        if (!pending_.isEmpty()) {
            cursor_.insertText(pending_, pendingFormat_);
            pending_.clear();
        }
    }

    // A change of format flushes the collected run first, so each run is inserted with its own
    // format.
    void put(const State& state, QChar ch) {
        if (state.destination != Destination::Text) {
            return;
        }
        QTextCharFormat format = charFormat(state);
        if (!pending_.isEmpty() && format != pendingFormat_) {
            flush();
        }
        pendingFormat_ = format;
        pending_ += ch;
    }

    // Precedence is the font's \cpg, then its \fcharset, then \ansicpg. A font number that is not
    // in the table uses the document page.
    int codePageOf(const State& state) const {
        int fontIndex = state.font >= 0 ? state.font : defaultFont_;
        auto found = fonts_.find(fontIndex);
        if (found == fonts_.end()) {
            return documentPage_;
        }
        if (found->second.codePage > 0) {
            return found->second.codePage;
        }
        return codePageOfCharset(found->second.charset, documentPage_);
    }

    bool symbolFont(const State& state) const {
        int fontIndex = state.font >= 0 ? state.font : defaultFont_;
        auto found = fonts_.find(fontIndex);
        return found != fonts_.end() && found->second.charset == 2;
    }

    // One byte of text (escaped or not).
    void character(State& state, unsigned char byte, bool escaped) {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (state.destination == Destination::FontTable) {
            if (byte == ';') {
                finishFont();
            } else if (!escaped || byte >= 0x20) {
                fontName_ += static_cast<char>(byte);
            }
            return;
        }
        if (state.destination == Destination::ColourTable) {
            if (byte == ';') {
                // For example, "\colortbl;\red255\green0\blue0;" gives index 0 invalid and index 1
                // red.
                colours_.push_back(colourSet_ ? nextColour_ : QColor());
                // Components an entry leaves out default to 0.
                nextColour_ = QColor(0, 0, 0);
                colourSet_ = false;
            }
            return;
        }
        if (state.destination != Destination::Text) {
            return;
        }
        if (byte < 0x80) {
            put(state, QChar(byte));
        } else if (symbolFont(state)) {
            put(state, symbolCharacter(byte));
        } else {
            put(state, codePages_.decode(codePageOf(state), byte));
        }
    }

    void finishFont() {
        // Trims trailing blanks and ';' and leading blanks, so " Times New Roman;" becomes "Times
        // New Roman". The name is discarded if no \f number has been seen.
        std::string name = fontName_;
        while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        if (currentFontEntry_ >= 0) {
            fonts_[currentFontEntry_].name = name;
        }
        fontName_.clear();
    }

    // Gives the block being ended the paragraph properties in effect now. It then starts a new
    // block with the same properties and the group's character format.
    void paragraphBreak(State& state) {
        if (state.destination != Destination::Text) {
            return;
        }
        flush();
        cursor_.setBlockFormat(blockFormat());
        cursor_.insertBlock(blockFormat(), charFormat(state));
    }

    // Reads the control word or symbol at text_[i] (a backslash); returns the position after it.
    std::size_t controlWord(std::size_t i, State& state) {
        // A backslash at the very end of the input is consumed on its own.
        std::size_t j = i + 1;
        if (j >= text_.size()) {
            return j;
        }
        char c = text_[j];
        // A non-letter after the backslash is a one-character control symbol.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            // Control symbols.
            switch (c) {
            case '\'': {
                // Needs two hex digits; for example, \'e9 yields byte 0xE9 marked as escaped.
                // Otherwise only the quote is consumed, and what follows is read as plain text.
                if (j + 2 < text_.size() + 0 && std::isxdigit(static_cast<unsigned char>(text_[j + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(text_[j + 2]))) {
                    auto byte = static_cast<unsigned char>(std::strtol(text_.substr(j + 1, 2).c_str(), nullptr, 16));
                    character(state, byte, true);
                    return j + 3;
                }
                return j + 1;
            }
            // Escaped braces and backslash are literal text. The escaped flag keeps a brace from
            // counting as a group boundary.
            case '\\':
            case '{':
            case '}':
                character(state, static_cast<unsigned char>(c), true);
                return j + 1;
            // Non-breaking space and non-breaking hyphen. They go through symbol() so that they
            // count as a fallback item.
            case '~':
                symbol(state, QChar(0x00A0));
                return j + 1;
            case '_':
                symbol(state, QChar(0x2011));
                return j + 1;
            // The optional hyphen inserts nothing but still counts as one fallback item.
            case '-':
                if (pendingSkip_ > 0) --pendingSkip_;
                return j + 1;
            // Marks an ignorable destination. Only the current group is dropped, because its state
            // is restored at '}'.
            case '*':
                flush();
                state.destination = Destination::Skip;
                return j + 1;
            // A backslash before a line break is a paragraph break.
            case '\r':
            case '\n':
                paragraphBreak(state);
                return j + 1;
            // Other control symbols are ignored but still count as a fallback item.
            default:
                if (pendingSkip_ > 0) --pendingSkip_;
                return j + 1;
            }
        }
        // A word is letters, then an optional signed number, then one optional delimiting blank.
        // For example, "\fs24 Hi" gives word fs and value 24, leaving j at 'H', and "\li-360"
        // gives -360.
        std::size_t start = j;
        while (j < text_.size() && std::isalpha(static_cast<unsigned char>(text_[j]))) ++j;
        std::string word = text_.substr(start, j - start);
        bool hasValue = false;
        long value = 0;
        if (j < text_.size() && (text_[j] == '-' || std::isdigit(static_cast<unsigned char>(text_[j])))) {
            std::size_t numberStart = j;
            if (text_[j] == '-') ++j;
            while (j < text_.size() && std::isdigit(static_cast<unsigned char>(text_[j]))) ++j;
            value = std::strtol(text_.substr(numberStart, j - numberStart).c_str(), nullptr, 10);
            hasValue = true;
        }
        if (j < text_.size() && text_[j] == ' ') ++j;  // the delimiting blank belongs to the word
        if (word == "bin") {
            flush();
            return std::min(text_.size(), j + static_cast<std::size_t>(std::max(0L, value)));
        }
        if (pendingSkip_ > 0 && word != "u") {
            --pendingSkip_;
            return j;
        }
        apply(state, word, hasValue, value);
        return j;
    }

    void symbol(State& state, QChar ch) {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        put(state, ch);
    }

    void apply(State& state, const std::string& word, bool hasValue, long value) {
        // Destinations whose content is never shown. Their whole group becomes Skip.
        static const std::set<std::string> skippedDestinations = {
            "info",         "stylesheet", "pict",     "object",     "header",
            "footer",       "headerl",    "headerr",  "headerf",    "footerl",
            "footerr",      "footerf",    "footnote", "listtable",  "listoverridetable",
            "rsidtbl",      "generator",  "xmlnstbl", "themedata",  "colorschememapping",
            "latentstyles", "datastore",  "fldinst",  "filetbl",    "revtbl",
            "pgdsctbl",     "pnseclvl",   "pn",       "nonshppict", "bkmkstart",
            "bkmkend",      "author",     "operator", "title",      "company",
            "doccomm"};
        // Flag words are on without a number or with a non-zero number, so \b turns bold on and
        // \b0 turns it off.
        const bool on = !hasValue || value != 0;
        if (word == "u") {
            long code = value < 0 ? value + 65536 : value;
            put(state, QChar(static_cast<char16_t>(code)));
            pendingSkip_ = state.unicodeSkip;
            return;
        }
        // In the font table, \fN starts a new entry. It first finishes a name not ended by ';',
        // and operator[] creates the entry with default values. \fcharset and \cpg apply to the
        // current entry. \panose, \falt and the skipped destinations turn their subgroup to Skip,
        // so their text stays out of the name.
        if (state.destination == Destination::FontTable) {
            if (word == "f") {
                if (!fontName_.empty()) finishFont();
                currentFontEntry_ = static_cast<int>(value);
                fonts_[currentFontEntry_];
            } else if (word == "fcharset") {
                fonts_[currentFontEntry_].charset = static_cast<int>(value);
            } else if (word == "cpg") {
                fonts_[currentFontEntry_].codePage = static_cast<int>(value);
            } else if (skippedDestinations.count(word) != 0 || word == "panose" || word == "falt") {
                state.destination = Destination::Skip;
            }
            return;
        }
        // Only the colour components are read, and they are applied to the entry being collected.
        if (state.destination == Destination::ColourTable) {
            if (word == "red") {
                nextColour_.setRed(static_cast<int>(value));
                colourSet_ = true;
            } else if (word == "green") {
                nextColour_.setGreen(static_cast<int>(value));
                colourSet_ = true;
            } else if (word == "blue") {
                nextColour_.setBlue(static_cast<int>(value));
                colourSet_ = true;
            }
            return;
        }
        // This check comes before the Skip check. Pending text is flushed so that it keeps its
        // place ahead of the skipped group.
        if (skippedDestinations.count(word) != 0) {
            flush();
            state.destination = Destination::Skip;
            return;
        }
        // Inside a skipped group, every other word, formatting included, is ignored.
        if (state.destination == Destination::Skip) {
            return;
        }
        // \fonttbl and \colortbl change the destination for the rest of their group. \ansicpg and
        // \deff apply to the whole document.
        if (word == "fonttbl") {
            flush();
            state.destination = Destination::FontTable;
        } else if (word == "colortbl") {
            flush();
            state.destination = Destination::ColourTable;
            nextColour_ = QColor(0, 0, 0);
            colourSet_ = false;
        } else if (word == "ansicpg") {
            documentPage_ = static_cast<int>(value);
        } else if (word == "deff") {
            defaultFont_ = static_cast<int>(value);
        } else if (word == "par") {
            paragraphBreak(state);
        } else if (word == "line") {
            put(state, QChar::LineSeparator);
        } else if (word == "tab") {
            put(state, QLatin1Char('\t'));
        } else if (word == "emdash") {
            put(state, QChar(0x2014));
        } else if (word == "endash") {
            put(state, QChar(0x2013));
        } else if (word == "bullet") {
            put(state, QChar(0x2022));
        } else if (word == "lquote") {
            put(state, QChar(0x2018));
        } else if (word == "rquote") {
            put(state, QChar(0x2019));
        } else if (word == "ldblquote") {
            put(state, QChar(0x201C));
        } else if (word == "rdblquote") {
            put(state, QChar(0x201D));
        } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
            put(state, QLatin1Char(' '));
        } else if (word == "pard") {
            // Resets paragraph properties to left alignment and zero indents and spacing.
            paragraph_ = Paragraph{};
        } else if (word == "ql") {
            paragraph_.alignment = Qt::AlignLeft;
        } else if (word == "qr") {
            paragraph_.alignment = Qt::AlignRight;
        } else if (word == "qc") {
            paragraph_.alignment = Qt::AlignHCenter;
        } else if (word == "qj") {
            paragraph_.alignment = Qt::AlignJustify;
        } else if (word == "li") {
            paragraph_.left = static_cast<int>(value);
        } else if (word == "ri") {
            paragraph_.right = static_cast<int>(value);
        } else if (word == "fi") {
            paragraph_.first = static_cast<int>(value);
        } else if (word == "sb") {
            paragraph_.before = static_cast<int>(value);
        } else if (word == "sa") {
            paragraph_.after = static_cast<int>(value);
        } else if (word == "plain") {
            int skip = state.unicodeSkip;
            Destination destination = state.destination;
            state = State{};
            state.unicodeSkip = skip;
            state.destination = destination;
        } else if (word == "b") {
            state.bold = on;
        } else if (word == "i") {
            state.italic = on;
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash" ||
                   word == "ulth") {
            state.underline = on;
        } else if (word == "ulnone") {
            state.underline = false;
        } else if (word == "strike") {
            state.strike = on;
        } else if (word == "f") {
            state.font = static_cast<int>(value);
        } else if (word == "fs") {
            // \fs0 or a negative size falls back to 24 half-points, which is 12 pt.
            state.halfPoints = value > 0 ? static_cast<int>(value) : 24;
        } else if (word == "cf") {
            state.colour = static_cast<int>(value);
        } else if (word == "uc") {
            state.unicodeSkip = static_cast<int>(std::max(0L, value));
        }
        // Anything else changes nothing that is shown.
    }
};

}  // namespace

// Appends the parsed content to document. baseFont supplies the family for runs without a usable
// font.
void readRtf(const std::string& rtf, QTextDocument& document, const QFont& baseFont) {
    Reader reader(rtf, document, baseFont);
    reader.read();
}

}  // namespace platform::ui

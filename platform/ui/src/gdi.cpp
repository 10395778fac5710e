#include <QApplication>
#include <QBuffer>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "platform/own_lock.h"

namespace platform::ui {
namespace {

enum class GdiKind { Font, Brush, Bitmap };

std::unordered_map<void*, GdiKind>& gdiObjects() {
    static auto* objects = new std::unordered_map<void*, GdiKind>;
    return *objects;
}

bool isUiFace(const char* face) {
    static const char* const faces[] = {"MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif",
                                        "Tahoma",        "Segoe UI",     "System",         "Arial"};
    for (const char* known : faces) {
        if (face != nullptr && strcasecmp(face, known) == 0) {
            return true;
        }
    }
    return face == nullptr || *face == '\0';
}

// A font kept alive by a temporary object must not be deleted with it.
class BorrowedFont : public CFont {
public:
    ~BorrowedFont() override { m_hObject = nullptr; }
};

}  // namespace

QString familyFor(const char* face) {
    // The condensed face has the metrics of the Windows dialog font (average character
    // width 6 and height 13 pixels at 8 points), so dialogs keep their pixel proportions
    // and bitmaps drawn for them fit.
    if (isUiFace(face)) {
        return QStringLiteral("DejaVu Sans Condensed");
    }
    return fromUtf8(face);
}

QColor qColorOf(COLORREF colour) { return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)); }

COLORREF colourRefOf(const QColor& colour) { return RGB(colour.red(), colour.green(), colour.blue()); }

QFont qFontOf(const LOGFONTA& logFont) {
    char face[LF_FACESIZE + 1] = {};
    std::memcpy(face, logFont.lfFaceName, LF_FACESIZE);
    QFont font(familyFor(face));
    if (logFont.lfHeight < 0) {
        font.setPixelSize(-logFont.lfHeight);
    } else if (logFont.lfHeight > 0) {
        // A positive height is the character cell, internal leading included.
        QFont probe(font);
        probe.setPixelSize(100);
        int cell = QFontMetrics(probe).height();
        font.setPixelSize(std::max(1, mulDiv(logFont.lfHeight, 100, cell > 0 ? cell : 100)));
    } else {
        font.setPixelSize(11);
    }
    int weight = logFont.lfWeight == 0 ? FW_NORMAL : std::clamp<int>(logFont.lfWeight, 100, 900);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(logFont.lfItalic != 0);
    font.setUnderline(logFont.lfUnderline != 0);
    font.setStrikeOut(logFont.lfStrikeOut != 0);
    return font;
}

LOGFONTA logFontOf(const char* face, int pointSize, int weight, bool italic) {
    LOGFONTA logFont{};
    logFont.lfHeight = -mulDiv(pointSize, 96, 72);
    logFont.lfWeight = weight == 0 ? FW_NORMAL : weight;
    logFont.lfItalic = italic ? 1 : 0;
    logFont.lfCharSet = DEFAULT_CHARSET;
    std::strncpy(logFont.lfFaceName, face != nullptr ? face : "MS Shell Dlg", LF_FACESIZE - 1);
    return logFont;
}

BaseUnits baseUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    BaseUnits units;
    int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    units.x = std::max(1, (width / 26 + 1) / 2);
    units.y = std::max(1, metrics.height());
    return units;
}

HICON systemIcon(std::uintptr_t ordinal) {
    static std::map<std::uintptr_t, std::unique_ptr<HICON__>> icons;
    static std::mutex guard;
    const platform::OwnLock lock(guard);
    auto& slot = icons[ordinal];
    if (!slot) {
        slot = std::make_unique<HICON__>();
        slot->shared = true;
        if (QApplication::instance() != nullptr) {
            QStyle* style = QApplication::style();
            switch (ordinal) {
            case 32513:
                slot->icon = style->standardIcon(QStyle::SP_MessageBoxCritical);
                break;
            case 32514:
                slot->icon = style->standardIcon(QStyle::SP_MessageBoxQuestion);
                break;
            case 32515:
                slot->icon = style->standardIcon(QStyle::SP_MessageBoxWarning);
                break;
            case 32516:
                slot->icon = style->standardIcon(QStyle::SP_MessageBoxInformation);
                break;
            default:
                slot->icon = style->standardIcon(QStyle::SP_DesktopIcon);
                break;
            }
        }
    }
    return slot.get();
}

HICON resourceIcon(const char* name) {
    const auto* resource = res::findData(name, RT_GROUP_ICON);
    if (resource == nullptr) {
        resource = res::findData(name, RT_ICON);
    }
    if (resource == nullptr) {
        return nullptr;
    }
    static std::map<const res::DataResource*, std::unique_ptr<HICON__>> icons;
    auto& slot = icons[resource];
    if (!slot) {
        slot = std::make_unique<HICON__>();
        slot->shared = true;
        QByteArray bytes(reinterpret_cast<const char*>(resource->data), static_cast<qsizetype>(resource->size));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        do {
            QImage image = reader.read();
            if (image.isNull()) {
                break;
            }
            slot->icon.addPixmap(QPixmap::fromImage(image));
        } while (reader.jumpToNextImage());
    }
    return slot.get();
}

QPixmap resourceBitmap(const char* name) {
    const auto* resource = res::findData(name, RT_BITMAP);
    QPixmap pixmap;
    if (resource != nullptr) {
        pixmap.loadFromData(resource->data, static_cast<uint>(resource->size));
    }
    return pixmap;
}

QPixmap iconPixmap(HICON icon, int size) {
    if (icon == nullptr) {
        return {};
    }
    return icon->icon.pixmap(size, size);
}

}  // namespace platform::ui

using namespace platform::ui;

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (font == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* handle = new HFONT__{*font};
    gdiObjects()[handle] = GdiKind::Font;
    return handle;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    auto found = gdiObjects().find(object);
    if (found == gdiObjects().end()) {
        return 0;
    }
    if (found->second == GdiKind::Font) {
        if (buffer == nullptr) {
            return static_cast<int>(sizeof(LOGFONTA));
        }
        int count = std::min<int>(size, static_cast<int>(sizeof(LOGFONTA)));
        std::memcpy(buffer, &static_cast<HFONT>(object)->logFont, static_cast<std::size_t>(count));
        return count;
    }
    return 0;
}

BOOL DeleteObject(HGDIOBJ object) {
    auto found = gdiObjects().find(object);
    if (found == gdiObjects().end()) {
        return FALSE;
    }
    switch (found->second) {
    case GdiKind::Font:
        delete static_cast<HFONT>(object);
        break;
    case GdiKind::Brush:
        delete static_cast<HBRUSH>(object);
        break;
    case GdiKind::Bitmap:
        delete static_cast<HBITMAP>(object);
        break;
    }
    gdiObjects().erase(found);
    return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    auto* brush = new HBRUSH__{colour, false};
    gdiObjects()[brush] = GdiKind::Brush;
    return brush;
}

DWORD GetSysColor(int index) {
    QPalette palette = QApplication::instance() != nullptr ? QApplication::palette() : QPalette();
    switch (index) {
    case COLOR_WINDOW:
        return colourRefOf(palette.color(QPalette::Base));
    case COLOR_WINDOWTEXT:
        return colourRefOf(palette.color(QPalette::WindowText));
    case COLOR_GRAYTEXT:
        return colourRefOf(palette.color(QPalette::Disabled, QPalette::WindowText));
    case COLOR_BTNTEXT:
        return colourRefOf(palette.color(QPalette::ButtonText));
    case COLOR_HOTLIGHT:
        return colourRefOf(palette.color(QPalette::Link));
    case COLOR_BTNFACE:
    default:
        return colourRefOf(palette.color(QPalette::Window));
    }
}

HBRUSH GetSysColorBrush(int index) {
    static std::map<int, std::unique_ptr<HBRUSH__>> brushes;
    auto& slot = brushes[index];
    if (!slot) {
        slot = std::make_unique<HBRUSH__>(HBRUSH__{GetSysColor(index), true});
    }
    return slot.get();
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    if (dc == nullptr) {
        return 0xFFFFFFFF;
    }
    COLORREF previous = dc->textColour;
    dc->textColour = colour;
    dc->textColourSet = true;
    if (dc->painter != nullptr) {
        dc->painter->setPen(qColorOf(colour));
    }
    return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    if (dc == nullptr) {
        return 0xFFFFFFFF;
    }
    COLORREF previous = dc->backgroundColour;
    dc->backgroundColour = colour;
    dc->backgroundColourSet = true;
    return previous;
}

int SetBkMode(HDC dc, int mode) {
    if (dc == nullptr) {
        return 0;
    }
    int previous = dc->backgroundMode;
    dc->backgroundMode = mode;
    return previous;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (dc == nullptr || icon == nullptr) {
        return FALSE;
    }
    if (dc->painter != nullptr) {
        dc->painter->drawPixmap(x, y, iconPixmap(icon, GetSystemMetrics(SM_CXICON)));
    }
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CXSCREEN:
    case SM_CYSCREEN:
        if (QApplication::instance() != nullptr && QApplication::primaryScreen() != nullptr) {
            QRect screen = QApplication::primaryScreen()->geometry();
            return index == SM_CXSCREEN ? screen.width() : screen.height();
        }
        return index == SM_CXSCREEN ? 1024 : 768;
    default:
        return 0;
    }
}

BOOL DestroyIcon(HICON icon) {
    if (icon == nullptr) {
        return FALSE;
    }
    if (!icon->shared) {
        delete icon;
    }
    return TRUE;
}

HICON LoadIconA(HINSTANCE module, LPCSTR name) {
    if (name == nullptr) {
        return nullptr;
    }
    if (module == nullptr && IS_INTRESOURCE(name)) {
        auto ordinal = reinterpret_cast<std::uintptr_t>(name);
        if (ordinal >= 32512 && ordinal <= 32518) {
            return systemIcon(ordinal);
        }
    }
    return resourceIcon(name);
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
    if (name == nullptr || !IS_INTRESOURCE(name)) {
        return nullptr;
    }
    // Cursors are only named, never drawn by the program: any non-null handle will do.
    return systemIcon(reinterpret_cast<std::uintptr_t>(name) + 0x10000);
}

HCURSOR SetCursor(HCURSOR cursor) { return cursor; }

HBITMAP LoadBitmapA(HINSTANCE, LPCSTR name) {
    QPixmap pixmap = resourceBitmap(name);
    if (pixmap.isNull()) {
        return nullptr;
    }
    auto* bitmap = new HBITMAP__{pixmap};
    gdiObjects()[bitmap] = GdiKind::Bitmap;
    return bitmap;
}

BOOL MessageBeep(UINT) {
    if (QApplication::instance() != nullptr) {
        QApplication::beep();
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------
CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (object == nullptr) {
        return FALSE;
    }
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ object = m_hObject;
    m_hObject = nullptr;
    return object;
}

BOOL CGdiObject::DeleteObject() {
    if (m_hObject == nullptr) {
        return FALSE;
    }
    BOOL deleted = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return deleted;
}

int CGdiObject::GetObjectA(int size, LPVOID buffer) const { return ::GetObjectA(m_hObject, size, buffer); }

BOOL CFont::CreateFontIndirectA(const LOGFONTA* font) {
    DeleteObject();
    m_hObject = ::CreateFontIndirectA(font);
    return m_hObject != nullptr;
}

BOOL CFont::CreatePointFont(int pointSizeTenths, LPCSTR faceName, CDC*) {
    LOGFONTA logFont = logFontOf(faceName, 0, FW_NORMAL, false);
    logFont.lfHeight = -mulDiv(pointSizeTenths, 96, 720);
    return CreateFontIndirectA(&logFont);
}

int CFont::GetLogFont(LOGFONTA* font) const { return ::GetObjectA(m_hObject, sizeof(LOGFONTA), font); }

CFont* CFont::FromHandle(HFONT font) {
    if (font == nullptr) {
        return nullptr;
    }
    static std::map<HFONT, std::unique_ptr<BorrowedFont>> borrowed;
    auto& slot = borrowed[font];
    if (!slot) {
        slot = std::make_unique<BorrowedFont>();
        slot->m_hObject = font;
    }
    return slot.get();
}

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
    DeleteObject();
    m_hObject = ::CreateSolidBrush(colour);
    return m_hObject != nullptr;
}

COLORREF CDC::SetTextColor(COLORREF colour) { return ::SetTextColor(m_hDC, colour); }
COLORREF CDC::SetBkColor(COLORREF colour) { return ::SetBkColor(m_hDC, colour); }
int CDC::SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
BOOL CDC::DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }

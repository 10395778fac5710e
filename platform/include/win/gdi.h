// Graphics types and calls the dialogs use: rectangles, colours, fonts, brushes, device
// contexts and icons. Fonts and brushes are small objects of the dialog layer; a device
// context exists only while a control or window is being painted.
#pragma once

#include "win/types.h"

#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

using COLORREF = DWORD;
using LPCOLORREF = DWORD*;
// Each handle points to its own incomplete type, so an HFONT and an HBRUSH do not mix without a
// cast. Both still convert to the void* HGDIOBJ.
struct HFONT__;
using HFONT = HFONT__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HDC__;
using HDC = HDC__*;
using HGDIOBJ = void*;

// Red goes in the low byte, green next, blue above them, so RGB(255, 128, 0) is 0x0080FF. Each
// argument is first cut to a BYTE, so 256 becomes 0.
#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
// These undo RGB. GetGValue(0x0080FF) is 0x80 and GetBValue(0x0080FF) is 0.
#define GetRValue(rgb) (static_cast<BYTE>((rgb)&0xff))
#define GetGValue(rgb) (static_cast<BYTE>(((rgb) >> 8) & 0xff))
#define GetBValue(rgb) (static_cast<BYTE>(((rgb) >> 16) & 0xff))

// right and bottom lie just outside the rectangle, so the width is right - left.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using PRECT = RECT*;

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
    LONG cx;
    LONG cy;
};
using LPSIZE = SIZE*;

// The 32 includes the terminator, so a face name has at most 31 characters.
#define LF_FACESIZE 32
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
using PLOGFONTA = LOGFONTA*;
using LPLOGFONTA = LOGFONTA*;
#define LOGFONT LOGFONTA

// Weights run from 100 to 900; FW_NORMAL is 400 and FW_BOLD is 700.
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define EASTEUROPE_CHARSET 238

// Modes for SetBkMode. TRANSPARENT draws text without filling its background, and OPAQUE fills it
// with the SetBkColor colour.
#define TRANSPARENT 1
#define OPAQUE 2

// Indices for GetSysColor and GetSysColorBrush.
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_HOTLIGHT 26

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// hdc is usable only while this paint lasts. rcPaint is the area to be redrawn.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

HFONT CreateFontIndirectA(const LOGFONTA* font);
#define CreateFontIndirect CreateFontIndirectA
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
#define GetObject GetObjectA
BOOL DeleteObject(HGDIOBJ object);
HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH GetSysColorBrush(int index);
DWORD GetSysColor(int index);
// Both return the colour set before.
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
int GetSystemMetrics(int index);
BOOL DestroyIcon(HICON icon);

// Rich Edit control: window class names, messages, character formats, streams and the
// link notification, with their standard numbers and layouts.
#pragma once

#include "win/window.h"

// RICHEDIT_CLASS is the single-byte class "RichEdit20A". "RICHEDIT" is the older class name of
// version 1.0.
#define RICHEDIT_CLASS10A "RICHEDIT"
#define RICHEDIT_CLASSA "RichEdit20A"
#define RICHEDIT_CLASS RICHEDIT_CLASSA

// Each message is WM_USER from win/window.h plus its standard offset. For example, EM_EXSETSEL is
// WM_USER + 55.
#define EM_CANPASTE (WM_USER + 50)
#define EM_EXGETSEL (WM_USER + 52)
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_EXLINEFROMCHAR (WM_USER + 54)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_FINDTEXT (WM_USER + 56)
#define EM_GETCHARFORMAT (WM_USER + 58)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_GETPARAFORMAT (WM_USER + 61)
#define EM_GETSELTEXT (WM_USER + 62)
#define EM_HIDESELECTION (WM_USER + 63)
#define EM_SETBKGNDCOLOR (WM_USER + 67)
#define EM_SETCHARFORMAT (WM_USER + 68)
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_SETPARAFORMAT (WM_USER + 71)
#define EM_STREAMIN (WM_USER + 73)
#define EM_STREAMOUT (WM_USER + 74)
#define EM_GETTEXTRANGE (WM_USER + 75)
#define EM_SETOPTIONS (WM_USER + 77)
#define EM_GETOPTIONS (WM_USER + 78)
#define EM_AUTOURLDETECT (WM_USER + 91)

#define EN_MSGFILTER 0x0700
#define EN_REQUESTRESIZE 0x0701
#define EN_SELCHANGE 0x0702
#define EN_PROTECTED 0x0704
#define EN_LINK 0x070b

// Bits for EM_SETEVENTMASK, combined with OR. ENM_CHANGE | ENM_LINK is 0x04000001, and EN_LINK is
// sent only while ENM_LINK is in the mask.
#define ENM_NONE 0x00000000
#define ENM_CHANGE 0x00000001
#define ENM_UPDATE 0x00000002
#define ENM_SCROLL 0x00000004
#define ENM_KEYEVENTS 0x00010000
#define ENM_MOUSEEVENTS 0x00020000
#define ENM_REQUESTRESIZE 0x00040000
#define ENM_SELCHANGE 0x00080000
#define ENM_PROTECTED 0x00200000
#define ENM_LINK 0x04000000

#define ES_SAVESEL 0x00008000
#define ES_SUNKEN 0x00004000
#define ES_DISABLENOSCROLL 0x00002000
#define ES_SELECTIONBAR 0x01000000

// CFM_ bits in dwMask say which fields of a CHARFORMATA count. The CFE_ bit of the same value in
// dwEffects holds that effect's on or off state.
#define CFM_BOLD 0x00000001
#define CFM_ITALIC 0x00000002
#define CFM_UNDERLINE 0x00000004
#define CFM_STRIKEOUT 0x00000008
#define CFM_PROTECTED 0x00000010
#define CFM_LINK 0x00000020
#define CFM_SIZE 0x80000000
#define CFM_COLOR 0x40000000
#define CFM_FACE 0x20000000
#define CFM_OFFSET 0x10000000
#define CFM_CHARSET 0x08000000
// CFM_ALL leaves out CFM_LINK (0x20), so a format whose mask is only CFM_ALL neither sets nor
// reads the link effect.
#define CFM_ALL                                                                                                \
    (CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED | CFM_SIZE | CFM_COLOR | CFM_FACE | \
     CFM_OFFSET | CFM_CHARSET)

#define CFE_BOLD 0x00000001
#define CFE_ITALIC 0x00000002
#define CFE_UNDERLINE 0x00000004
#define CFE_STRIKEOUT 0x00000008
#define CFE_PROTECTED 0x00000010
#define CFE_LINK 0x00000020
// CFE_AUTOCOLOR has the same bit as CFM_COLOR. When it is set, crTextColor is ignored in favour of
// the window text colour.
#define CFE_AUTOCOLOR 0x40000000

#define SCF_DEFAULT 0x0000
#define SCF_SELECTION 0x0001
#define SCF_WORD 0x0002
#define SCF_ALL 0x0004

// Formats for EM_STREAMIN and EM_STREAMOUT. An SFF_ flag is ORed in, so SF_RTF | SFF_SELECTION is
// 0x8002 and streams the selection only.
#define SF_TEXT 0x0001
#define SF_RTF 0x0002
#define SF_RTFNOOBJS 0x0003
#define SF_TEXTIZED 0x0004
#define SFF_PLAINRTF 0x4000
#define SFF_SELECTION 0x8000

// Character format, single-byte form (60 bytes).
struct CHARFORMATA {
    // cbSize must be set to sizeof(CHARFORMATA) before sending. The fields take 4 * 6 + 1 + 1 + 32
    // = 58 bytes, which alignment pads to 60.
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    // One twip is 1/20 of a point, so 12 points is 240.
    LONG yHeight;  // twips
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    char szFaceName[LF_FACESIZE];
};
#define CHARFORMAT CHARFORMATA

// Character positions. In this layer they count the bytes of the control's window text
// (UTF-8), in which every line break is a carriage return and a line feed.
struct CHARRANGE {
    // The range is half-open: 0 and 5 cover five bytes. With the byte count above, one line break
    // takes two.
    LONG cpMin;
    LONG cpMax;
};

struct TEXTRANGEA {
    CHARRANGE chrg;
    // lpstrText must have room for cpMax - cpMin bytes and a terminator.
    LPSTR lpstrText;
};
#define TEXTRANGE TEXTRANGEA

using EDITSTREAMCALLBACK = DWORD(CALLBACK*)(DWORD_PTR cookie, LPBYTE buffer, LONG requested, LONG* delivered);
// dwCookie is handed unchanged to pfnCallback. A nonzero return from the callback stops the
// transfer and is left in dwError.
struct EDITSTREAM {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
};

// msg, wParam and lParam are the mouse or key message that reached the link. chrg is the link's
// text range.
struct ENLINK {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    CHARRANGE chrg;
};

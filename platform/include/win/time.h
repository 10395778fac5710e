// Time conversion and formatting: FileTimeToSystemTime, SystemTimeToTzSpecificLocalTime,
// GetDateFormatA and GetTimeFormatA.
//
// The machine's time zone is the C library's (TZ, else /etc/localtime). The user's locale for
// dates and times is the one the desktop exports (LC_ALL, else LC_TIME, else LANG), read
// through Qt's locale data, so that the long date is the locale's own long form ("Tuesday,
// 1 April 2025" in English, "utorak, 01. april 2025." in Serbian) even where the C library
// has no such locale installed. Text comes out in the system code page, UTF-8 here.
#pragma once

#include "win/types.h"

using LCID = DWORD;

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

// Time-zone descriptions are not supported here: the conversions below work only with the
// machine's current zone, so this type stays incomplete.
struct TIME_ZONE_INFORMATION;
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

// A FILETIME (UTC) as calendar fields, day of the week included. FALSE with
// ERROR_INVALID_PARAMETER for a null argument or a value beyond 0x7FFFFFFFFFFFFFFF.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);

// A UTC time as the local time of the machine's zone, with that zone's daylight-saving rule
// for that date. lpTimeZoneInformation must be null (the current zone); otherwise, or for an
// invalid time, FALSE with ERROR_INVALID_PARAMETER.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);

// The date of lpDate (the current local date when null) in the user's short or long date
// format (DATE_SHORTDATE or DATE_LONGDATE). Locale: LOCALE_USER_DEFAULT or
// LOCALE_SYSTEM_DEFAULT, both meaning the desktop's locale. No picture (lpFormat must be
// null). Returns the characters written with the terminating NUL, or with cchDate 0 the
// size needed; 0 on failure with ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS or
// ERROR_INVALID_PARAMETER.
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr, int cchDate);

// The time of lpTime (the current local time when null) in the user's default time format,
// with seconds and without a zone name. Flags must be 0; otherwise as GetDateFormatA.
int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr, int cchTime);

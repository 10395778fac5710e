/*
 * Tests the Windows-style time calls: FILETIME ticks to calendar fields, UTC to local time under
 * the zone named by TZ, and long-date and default-time text under the locale that LC_ALL, LC_TIME
 * and LANG select. Tests set those variables through ScopedEnvironment objects, and every expected
 * value depends on them, so moving or dropping one changes which zone or locale the calls see.
 * Failing calls are checked by their zero or false result together with the error code set by
 * SetLastError.
 */
#include "windows.h"

#include <gtest/gtest.h>

#include "environment.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using quilmo::test::ScopedEnvironment;

// Central European time written as a POSIX rule, so the test needs no zone database.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Splits a 64-bit tick count into its low and high DWORD halves; for example, 0x100000005 gives
// low 5 and high 1.
FILETIME fileTime(unsigned long long ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
}

// 2025-03-31 22:30:00.123 UTC plus 4567 ticks below the millisecond.
constexpr unsigned long long kMarch31 = (1743460200ULL + 11644473600ULL) * 10000000ULL + 1234567ULL;

// Fields not set here, the weekday and the milliseconds among them, stay zero.
SYSTEMTIME utc(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    return t;
}

// On a zero result it gives "<failed>", so a failing call shows up as a mismatch in the
// expectation and the unfilled buffer is never read.
std::string longDate(const SYSTEMTIME& t) {
    char buffer[1024];
    const int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &t, nullptr, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer) : std::string("<failed>");
}

std::string defaultTime(const SYSTEMTIME& t) {
    char buffer[1024];
    const int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer) : std::string("<failed>");
}

TEST(FileTimeToSystemTime, GivesCalendarFieldsWithWeekdayAndMilliseconds) {
    // kMarch31 is the Unix second count plus 11644473600 seconds from 1601 to 1970, times 10^7
    // ticks a second, plus 1234567 ticks; that is 123 ms and 4567 ticks, and the check on 123
    // shows the ticks below a millisecond are dropped.
    const FILETIME ft = fileTime(kMarch31);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 2025);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 31);
    EXPECT_EQ(st.wDayOfWeek, 1);  // Monday
    EXPECT_EQ(st.wHour, 22);
    EXPECT_EQ(st.wMinute, 30);
    EXPECT_EQ(st.wSecond, 0);
    EXPECT_EQ(st.wMilliseconds, 123);
}

// Tick zero is 1601-01-01, a Monday, so the weekday is 1.
TEST(FileTimeToSystemTime, EpochAndLeapDay) {
    const FILETIME zero = fileTime(0);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
    EXPECT_EQ(st.wYear, 1601);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 1);

    // 2024-02-29 23:59:59 UTC.
    const FILETIME leap = fileTime((1709251199ULL + 11644473600ULL) * 10000000ULL);
    ASSERT_TRUE(FileTimeToSystemTime(&leap, &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wDayOfWeek, 4);  // Thursday
    EXPECT_EQ(st.wHour, 23);
    EXPECT_EQ(st.wSecond, 59);
}

TEST(FileTimeToSystemTime, RejectsValuesWithTheTopBitSet) {
    // A high half of 0x80000000 sets the top bit of the 64-bit value, which the call must refuse.
    const FILETIME ft{0, 0x80000000u};
    SYSTEMTIME st{};
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A null input also fails; the error code is not checked for it.
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
}

struct LocalCase {
    SYSTEMTIME utc;
    SYSTEMTIME local;
};

TEST(SystemTimeToTzSpecificLocalTime, FollowsTheZoneAndItsDaylightSavingRule) {
    ScopedEnvironment tz("TZ", kCentralEurope);
    // The rule gives UTC+1 in winter and UTC+2 from 02:00 local on the last Sunday of March
    // (M3.5.0), so on 2025-03-30 00:59:59 UTC becomes 01:59:59 and 01:00:00 UTC jumps to 03:00:00.
    const LocalCase cases[] = {
        {utc(2025, 3, 31, 22, 30, 0), utc(2025, 4, 1, 0, 30, 0)},    // summer: two hours ahead, next day
        {utc(2025, 1, 15, 12, 0, 0), utc(2025, 1, 15, 13, 0, 0)},    // winter: one hour ahead
        {utc(2025, 3, 30, 0, 59, 59), utc(2025, 3, 30, 1, 59, 59)},  // just before the change
        {utc(2025, 3, 30, 1, 0, 0), utc(2025, 3, 30, 3, 0, 0)},      // just after it
        {utc(2024, 12, 31, 23, 0, 0), utc(2025, 1, 1, 0, 0, 0)},     // into the new year
    };
    for (const LocalCase& c : cases) {
        SYSTEMTIME local{};
        // A null zone means the zone the TZ variable names.
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        EXPECT_EQ(local.wYear, c.local.wYear);
        EXPECT_EQ(local.wMonth, c.local.wMonth);
        EXPECT_EQ(local.wDay, c.local.wDay);
        // The loop has no trace, so the UTC case is printed with the failing hour.
        EXPECT_EQ(local.wHour, c.local.wHour) << c.utc.wMonth << "/" << c.utc.wDay << " " << c.utc.wHour;
        EXPECT_EQ(local.wMinute, c.local.wMinute);
        EXPECT_EQ(local.wSecond, c.local.wSecond);
    }
}

TEST(SystemTimeToTzSpecificLocalTime, SeesAChangedZone) {
    const SYSTEMTIME noon = utc(2025, 7, 1, 12, 0, 0);
    SYSTEMTIME local{};
    {
        ScopedEnvironment tz("TZ", "UTC0");
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &noon, &local));
        EXPECT_EQ(local.wHour, 12);
    }
    {
        // July lies in daylight time, UTC-4, so 12:00 UTC is 08:00; 2025-07-01 is a Tuesday, which
        // shows the weekday is filled in on output.
        ScopedEnvironment tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &noon, &local));
        EXPECT_EQ(local.wHour, 8);
        EXPECT_EQ(local.wDayOfWeek, 2);  // Tuesday
    }
}

TEST(SystemTimeToTzSpecificLocalTime, RejectsInvalidTimes) {
    SYSTEMTIME local{};
    // 2025 is no leap year, so 29 February does not exist.
    const SYSTEMTIME bad = utc(2025, 2, 29, 0, 0, 0);
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

struct FormatCase {
    const char* locale;
    const char* date;
    const char* time;
};

// The valid-to text of a certificate that expires on 31 March 2025 at 22:30 UTC, seen from
// Central Europe in summer, in several user locales.
TEST(DateAndTimeFormat, LongDateAndDefaultTimeFollowTheUserLocale) {
    ScopedEnvironment tz("TZ", kCentralEurope);
    // With LC_ALL empty, LC_TIME from each case chooses the locale.
    ScopedEnvironment noOverride("LC_ALL", "");
    const FILETIME ft = fileTime(kMarch31);
    SYSTEMTIME st{};
    SYSTEMTIME local{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    // 22:30 UTC on 31 March is 00:30 CEST on Tuesday 1 April, the date and time every row expects.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &st, &local));
    const FormatCase cases[] = {
        {"C", "Tuesday, 1 April 2025", "00:30:00"},
        {"C.UTF-8", "Tuesday, 1 April 2025", "00:30:00"},
        {"en_US.UTF-8", "Tuesday, April 1, 2025", "12:30:00 AM"},
        {"en_GB.UTF-8", "Tuesday, 1 April 2025", "00:30:00"},
        {"de_DE.UTF-8", "Dienstag, 1. April 2025", "00:30:00"},
        {"sr_RS.UTF-8@latin", "utorak, 1. april 2025.", "00:30:00"},
        {"hr_HR.UTF-8", "utorak, 1. travnja 2025.", "00:30:00"},
    };
    for (const FormatCase& c : cases) {
        ScopedEnvironment lang("LC_TIME", c.locale);
        EXPECT_EQ(longDate(local), c.date) << c.locale;
        EXPECT_EQ(defaultTime(local), c.time) << c.locale;
    }
}

// A non-empty LC_ALL overrides LC_TIME; an empty one leaves LC_TIME in charge, ahead of LANG.
TEST(DateAndTimeFormat, LcAllWinsOverLcTimeAndLang) {
    const SYSTEMTIME t = utc(2025, 4, 1, 0, 30, 0);
    ScopedEnvironment lang("LANG", "de_DE.UTF-8");
    ScopedEnvironment time("LC_TIME", "en_US.UTF-8");
    {
        ScopedEnvironment all("LC_ALL", "C");
        EXPECT_EQ(longDate(t), "Tuesday, 1 April 2025");
    }
    {
        ScopedEnvironment all("LC_ALL", "");
        EXPECT_EQ(longDate(t), "Tuesday, April 1, 2025");
    }
}

TEST(DateAndTimeFormat, BufferSizeRules) {
    ScopedEnvironment all("LC_ALL", "C");
    const SYSTEMTIME t = utc(2025, 4, 1, 0, 30, 0);
    // With no buffer and size zero the call returns the size needed, terminating null included: 21
    // characters plus 1 gives 22.
    const int needed = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &t, nullptr, nullptr, 0);
    EXPECT_EQ(needed, static_cast<int>(std::string("Tuesday, 1 April 2025").size()) + 1);

    char small[8] = "xxxxxxx";
    SetLastError(0);
    // Eight bytes are too few for the date, so the call returns 0 with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &t, nullptr, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char exact[64];
    // A buffer of exactly the needed size is enough, since that count already holds the null.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &t, nullptr, exact, needed), needed);
    EXPECT_STREQ(exact, "Tuesday, 1 April 2025");

    // "00:30:00" in the C locale is 8 characters plus the null.
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, nullptr, 0), 9);
}

TEST(DateAndTimeFormat, RejectsWhatItDoesNotOffer) {
    const SYSTEMTIME t = utc(2025, 4, 1, 0, 30, 0);
    char buffer[64];
    SetLastError(0);
    // 0x10 is a date flag the call does not accept.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0x10, &t, nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    // A format string given together with DATE_LONGDATE is refused as a parameter error, not a
    // flag error.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &t, "yyyy", buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 2, &t, nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    // Month 13 is out of range, as is hour 24 below.
    const SYSTEMTIME bad = utc(2025, 13, 1, 0, 0, 0);
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &bad, nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const SYSTEMTIME badTime = utc(2025, 4, 1, 24, 0, 0);
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &badTime, nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

// FILETIME and SYSTEMTIME conversions.
#include "win/time.h"

#include <cstdint>
#include <ctime>

namespace {

// FILETIME counts 100-nanosecond ticks.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that a leap day falls at the end of its year. January and
    // February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Floor division, so negative years fall into the right 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: March 1 gives 0, and January 1 gives (153*10+2)/5 =
    // 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=134685+92-3+306=135080, and
    // 4*146097+135080-719468=0.
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    // Removes the leap days of the era before dividing by 365, so that the last day of a leap year
    // still falls in its own year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so the values 10 and 11 are January and February.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool isValid(const SYSTEMTIME& t) {
    static const unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Accepts years 1601 to 30827 only, the years a FILETIME can hold.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
    const unsigned days = kDays[t.wMonth - 1] + ((t.wMonth == 2 && isLeap(t.wYear)) ? 1 : 0);
    // Rejects a 60th second. wDayOfWeek is not checked.
    return t.wDay <= days && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    // A set top bit would make the tick count negative as int64, so it is rejected.
    if (lpFileTime == nullptr || lpSystemTime == nullptr || (lpFileTime->dwHighDateTime & 0x80000000u) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(lpFileTime->dwHighDateTime) << 32) |
                                                 lpFileTime->dwLowDateTime);
    // Because the tick count is never negative here, plain division and remainder give whole days
    // and the second of the day.
    const std::int64_t seconds = ticks / kTicksPerSecond;
    const std::int64_t days = seconds / kSecondsPerDay;
    const std::int64_t secondOfDay = seconds % kSecondsPerDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // Days since 1601 are shifted to days since 1970. Ticks 0 give day -134774, which is
    // 1601-01-01.
    civilFromDays(days - kDaysFrom1601To1970, year, month, day);
    lpSystemTime->wYear = static_cast<WORD>(year);
    lpSystemTime->wMonth = static_cast<WORD>(month);
    // 1601-01-01 was a Monday.
    lpSystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    lpSystemTime->wDay = static_cast<WORD>(day);
    lpSystemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
    lpSystemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    lpSystemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
    // The remaining ticks are turned into milliseconds. Anything below a millisecond is dropped.
    lpSystemTime->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10'000);
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
    // Only a null time-zone argument is accepted, and the conversion then uses the process's
    // current TZ.
    if (lpTimeZoneInformation != nullptr || lpUniversalTime == nullptr || lpLocalTime == nullptr ||
        !isValid(*lpUniversalTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& u = *lpUniversalTime;
    // Milliseconds do not enter time_t; they are copied unchanged at the end.
    const std::time_t utc = static_cast<std::time_t>(daysFromCivil(u.wYear, u.wMonth, u.wDay) * kSecondsPerDay +
                                                     u.wHour * 3600 + u.wMinute * 60 + u.wSecond);
    // Pick up a TZ that changed since the last conversion.
    tzset();
    std::tm local{};
    // A local result outside the SYSTEMTIME year range is refused.
    if (localtime_r(&utc, &local) == nullptr || local.tm_year + 1900 < 1601 || local.tm_year + 1900 > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpLocalTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpLocalTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpLocalTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpLocalTime->wDay = static_cast<WORD>(local.tm_mday);
    lpLocalTime->wHour = static_cast<WORD>(local.tm_hour);
    lpLocalTime->wMinute = static_cast<WORD>(local.tm_min);
    lpLocalTime->wSecond = static_cast<WORD>(local.tm_sec);
    lpLocalTime->wMilliseconds = u.wMilliseconds;
    return TRUE;
}

// GetDateFormatA and GetTimeFormatA in the user's locale.
#include "win/time.h"

#include <QtCore/QDate>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QTime>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The locale the desktop exports for dates and times, read afresh on every call (Qt's own
// system locale is read once per process and would miss a change of the environment).
QLocale userTimeLocale() {
    const char* name = nullptr;
    // The first non-empty variable wins, in the order LC_ALL, LC_TIME, LANG.
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = value;
            break;
        }
    }
    if (name == nullptr) return QLocale::c();
    std::string text(name);
    std::string modifier;
    // "sr_RS.UTF-8@latin" becomes "sr_RS" with the modifier "latin". The codeset is dropped next.
    if (const auto at = text.find('@'); at != std::string::npos) {
        modifier = text.substr(at + 1);
        text.erase(at);
    }
    if (const auto dot = text.find('.'); dot != std::string::npos) text.erase(dot);
    if (text.empty() || text == "C" || text == "POSIX") return QLocale::c();
    QLocale locale(QString::fromStdString(text));
    // glibc names the script in the modifier ("sr_RS@latin").
    if (modifier == "latin") {
        // The locale is rebuilt with the named script, keeping its language and territory.
        locale = QLocale(locale.language(), QLocale::LatinScript, locale.territory());
    } else if (modifier == "cyrillic") {
        locale = QLocale(locale.language(), QLocale::CyrillicScript, locale.territory());
    }
    return locale;
}

// The locale's long time format without its time-zone name: Windows' default time format
// shows hours, minutes and seconds only.
QString timeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        // Each apostrophe toggles quoting and is itself kept. Only an unquoted 't', the zone
        // field, is dropped.
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        result.append(c);
    }
    // Cleans up what the dropped zone leaves behind: empty parentheses and double spaces, so
    // "HH:mm:ss (t)" becomes "HH:mm:ss".
    result.replace(QStringLiteral("()"), QString());
    while (result.contains(QStringLiteral("  "))) result.replace(QStringLiteral("  "), QStringLiteral(" "));
    return result.trimmed();
}

// Only the two default locale IDs are served. Any other LCID is refused.
bool knownLocale(LCID locale) { return locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT; }

// The current local time with milliseconds left at zero, used when the caller passes no time.
SYSTEMTIME currentLocalTime() {
    std::time_t now = std::time(nullptr);
    tzset();
    std::tm local{};
    localtime_r(&now, &local);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(local.tm_year + 1900);
    t.wMonth = static_cast<WORD>(local.tm_mon + 1);
    t.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    t.wDay = static_cast<WORD>(local.tm_mday);
    t.wHour = static_cast<WORD>(local.tm_hour);
    t.wMinute = static_cast<WORD>(local.tm_min);
    t.wSecond = static_cast<WORD>(local.tm_sec);
    return t;
}

// Copies the text with its NUL into the caller's buffer under the API's size rules.
int deliver(const QString& text, LPSTR buffer, int size) {
    const QByteArray bytes = text.toUtf8();
    // Counts UTF-8 bytes, not characters, plus the NUL: a 10-byte text needs 11.
    const int needed = static_cast<int>(bytes.size()) + 1;
    // A size of 0 is a query. It returns the size needed and writes nothing.
    if (size == 0) return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(needed));
    return needed;
}

// A negative size, or a null buffer with a nonzero size, is an error. A null buffer with size 0 is
// a valid query.
bool badBuffer(LPSTR buffer, int size) { return size < 0 || (size > 0 && buffer == nullptr); }

}  // namespace

int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                   int cchDate) {
    // Caller-supplied format strings are not supported.
    if (!knownLocale(Locale) || lpFormat != nullptr || badBuffer(lpDateStr, cchDate)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Exactly one of the two flags must be given. Combinations and other flags are refused.
    if (dwFlags != DATE_SHORTDATE && dwFlags != DATE_LONGDATE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const SYSTEMTIME t = lpDate != nullptr ? *lpDate : currentLocalTime();
    const QDate date(t.wYear, t.wMonth, t.wDay);
    // QDate rejects bad months and days. Years before 1601 are refused as Windows would refuse
    // them.
    if (!date.isValid() || t.wYear < 1601) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const QLocale locale = userTimeLocale();
    const auto length = dwFlags == DATE_LONGDATE ? QLocale::LongFormat : QLocale::ShortFormat;
    return deliver(locale.toString(date, locale.dateFormat(length)), lpDateStr, cchDate);
}

int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                   int cchTime) {
    if (!knownLocale(Locale) || lpFormat != nullptr || badBuffer(lpTimeStr, cchTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // No time flags are supported.
    if (dwFlags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const SYSTEMTIME t = lpTime != nullptr ? *lpTime : currentLocalTime();
    // QTime rejects fields out of range, such as hour 24 or 1000 milliseconds.
    const QTime time(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    if (!time.isValid()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const QLocale locale = userTimeLocale();
    return deliver(locale.toString(time, timeFormatWithoutZone(locale)), lpTimeStr, cchTime);
}

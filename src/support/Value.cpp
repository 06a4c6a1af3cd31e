/*
 * Reads a variant as text or as a number, and converts points in time between a millisecond count,
 * a calendar record and ISO 8601 text. The millisecond count is the hub: mktime turns a record
 * into it through days_from_civil, and systemtime turns it back through civil_from_days. The ISO
 * parser checks the fields, then makes that round trip to apply the zone offset and find the day
 * of the week. The two day helpers must stay exact inverses, or times would shift on the way
 * through.
 */
#include "support/Value.h"

#include <chrono>
#include <ctime>

#include "support/Format.h"
#include "support/Guard.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace torva {

std::u16string _value_t::as_wide(const std::string& narrow) { return from_utf8(narrow); }

std::u16string _value_t::as_wstring() const
{
    // A default-made value holds the first alternative, an empty text, and so reads as "".
    if (const auto* s = std::get_if<std::u16string>(&m_v)) return *s;
    return from_utf8(std::to_string(std::get<int64_t>(m_v)));
}

std::string _value_t::as_string() const { return to_utf8(as_wstring()); }

uint32_t _value_t::as_ulong() const
{
    // Keeps the low 32 bits: -1 reads as 4294967295, 4294967296 as 0.
    if (const auto* n = std::get_if<int64_t>(&m_v)) return static_cast<uint32_t>(*n);
    return wcstoul10(std::get<std::u16string>(m_v));
}

namespace {
// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // Years run from March here, so that a leap day comes last; January and February count to the
    // year before.
    y -= m <= 2;
    // An era is 400 years, 146097 days. The -399 rounds negative years down, which keeps yoe
    // within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Gives the month's first day without a table: March 0, April (153 + 2) / 5 = 31, January
    // (1530 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01, era 4 gives 584388 and
    // doe is 135080; the result is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing, or a closing 29 February would open a new year: doe
    // 1460 gives (1460 - 1) / 365 = 3, not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool valid_date(int y, int m, int d)
{
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The years are those a Windows system-time record allows. The month must be tested before it
    // indexes mdays.
    if (y < 1601 || y > 30827 || m < 1 || m > 12 || d < 1) return false;
    int max = mdays[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
    return d <= max;
}
} // namespace

_time_t _time_t::time()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return _time_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

_time_t _time_t::mktime(const SystemTime& st, bool isUtc)
{
    int64_t ms = (days_from_civil(st.wYear, st.wMonth, st.wDay) * 86400 + st.wHour * 3600 +
                  st.wMinute * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    if (!isUtc) {
        std::tm tm{};
        tm.tm_year = st.wYear - 1900;
        tm.tm_mon = st.wMonth - 1;
        tm.tm_mday = st.wDay;
        tm.tm_hour = st.wHour;
        tm.tm_min = st.wMinute;
        tm.tm_sec = st.wSecond;
        // A negative value lets the C library decide whether daylight saving time applies.
        tm.tm_isdst = -1;
        const std::time_t local = std::mktime(&tm);
        ms = static_cast<int64_t>(local) * 1000 + st.wMilliseconds;
    }
    return _time_t(ms);
}

SystemTime _time_t::systemtime() const
{
    int64_t days = m_ms / 86400000;
    int64_t rest = m_ms % 86400000;
    // Division rounds towards zero, so times before 1970 borrow a day: -1 ms becomes day -1 with
    // 86399999 ms left.
    if (rest < 0) { rest += 86400000; --days; }
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    SystemTime st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    // Sunday is 0. The 11 keeps the sum positive before 1970: day 0 gives 4, day -1 gives 3.
    st.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st.wHour = static_cast<uint16_t>(rest / 3600000);
    st.wMinute = static_cast<uint16_t>(rest / 60000 % 60);
    st.wSecond = static_cast<uint16_t>(rest / 1000 % 60);
    st.wMilliseconds = static_cast<uint16_t>(rest % 1000);
    return st;
}

std::u16string SystemTime2Iso8601Time(const SystemTime& st)
{
    // The "Z" is written unconditionally, so st must already be in UTC.
    return wformat(u"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned(st.wYear), unsigned(st.wMonth),
                   unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond),
                   unsigned(st.wMilliseconds));
}

SystemTime Iso8601Time2SystemTime(const std::u16string& text)
{
    const std::string s = to_utf8(text);
    size_t pos = 0;
    auto fail = [&]() {
        Guard::ThrowArgumentException(u"Date", u"Not an ISO 8601 time: \"" + text + u"\"",
                                      GUARD_SOURCE("Value", "torva::Iso8601Time2SystemTime"));
    };
    auto at = [&](char c) { return pos < s.size() && s[pos] == c; };
    auto digits = [&](size_t count) {
        int v = 0;
        for (size_t k = 0; k < count; ++k, ++pos) {
            if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') fail();
            v = v * 10 + (s[pos] - '0');
        }
        return v;
    };
    // Each part in the extended form (with separators) or the basic form
    // (without): "2024-12-18T14:03:55Z" or "20241218T140355Z".
    auto separator = [&](char c) {
        const bool extended = at(c);
        if (extended) ++pos;
        return extended;
    };
    const int year = digits(4);
    const bool extendedDate = separator('-');
    const int month = digits(2);
    // One hyphen demands the other, and digits refuses a stray one: "2024-1218" and "202412-18"
    // both fail.
    if (extendedDate && !separator('-')) fail();
    const int day = digits(2);
    if (!at('T') && !at('t') && !at(' ')) fail();
    ++pos;
    const int hour = digits(2);
    const bool extendedTime = separator(':');
    const int minute = digits(2);
    if (extendedTime && !separator(':')) fail();
    const int second = digits(2);
    // Any number of fraction digits, after a point or a comma; milliseconds are kept.
    int millis = 0;
    if (at('.') || at(',')) {
        ++pos;
        size_t n = 0;
        int scale = 100;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Later digits are cut off, not rounded: ".5" gives 500, ".1239" gives 123.
            if (n < 3) { millis += (s[pos] - '0') * scale; scale /= 10; }
            ++pos;
            ++n;
        }
        if (n == 0) fail();
    }
    // No zone means UTC; an offset is +hh:mm, +hhmm or +hh.
    int offsetMinutes = 0;
    if (at('Z') || at('z')) {
        ++pos;
    } else if (at('+') || at('-')) {
        const int sign = at('-') ? -1 : 1;
        ++pos;
        const int oh = digits(2);
        int om = 0;
        // "+02" ends here with no minutes; "+0530" gives 5 * 60 + 30 = 330.
        if (separator(':') || pos < s.size()) om = digits(2);
        if (oh > 23 || om > 59) fail();
        offsetMinutes = sign * (oh * 60 + om);
    }
    // Leftover text fails here, as does a leap second written as 60.
    if (pos != s.size() || !valid_date(year, month, day) || hour > 23 || minute > 59 || second > 59) fail();

    SystemTime st;
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    st.wHour = static_cast<uint16_t>(hour);
    st.wMinute = static_cast<uint16_t>(minute);
    st.wSecond = static_cast<uint16_t>(second);
    st.wMilliseconds = static_cast<uint16_t>(millis);
    // Normalise to UTC and fill in the day of the week.
    const _time_t t(_time_t::mktime(st, true).milliseconds() - int64_t(offsetMinutes) * 60000);
    return t.systemtime();
}

} // namespace torva

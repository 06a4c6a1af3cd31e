#pragma once
// Variant and time values of the utility library.

#include <cstdint>
#include <string>
#include <variant>

namespace torva {

// A variant made from an integer or a text; read as wide text or as an
// unsigned 32-bit number.
class _value_t {
public:
    _value_t() = default;
    _value_t(int v) : m_v(static_cast<int64_t>(v)) {}
    _value_t(unsigned v) : m_v(static_cast<int64_t>(v)) {}
    _value_t(long v) : m_v(static_cast<int64_t>(v)) {}
    _value_t(unsigned long v) : m_v(static_cast<int64_t>(v)) {}
    _value_t(const char* text) : m_v(std::u16string(as_wide(text))) {}
    _value_t(const std::string& text) : m_v(as_wide(text)) {}
    _value_t(const char16_t* text) : m_v(std::u16string(text ? text : u"")) {}
    _value_t(std::u16string text) : m_v(std::move(text)) {}

    std::u16string as_wstring() const;
    std::string as_string() const;
    // Decimal text read the way wcstoul with base 10 reads it.
    uint32_t as_ulong() const;

private:
    static std::u16string as_wide(const std::string& narrow);
    std::variant<std::u16string, int64_t> m_v;
};

// The Windows system-time record.
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
    bool operator==(const SystemTime&) const = default;
};

// A point in time, kept as milliseconds since 1970-01-01 UTC.
class _time_t {
public:
    _time_t() = default;
    explicit _time_t(int64_t msSinceEpoch) : m_ms(msSinceEpoch) {}

    static _time_t time();
    // isUtc true: the record is UTC (the only form used); false: local time.
    static _time_t mktime(const SystemTime& st, bool isUtc);
    SystemTime systemtime() const;   // UTC
    int64_t milliseconds() const { return m_ms; }
    bool operator==(const _time_t&) const = default;

private:
    int64_t m_ms = 0;
};

// ISO 8601 text in UTC with milliseconds: "2026-12-18T12:43:55.123Z".
std::u16string SystemTime2Iso8601Time(const SystemTime& st);
// Parses ISO 8601 as other writers give it: the extended or the basic form
// ("20241218T140355Z"), "T" or a space between date and time, any number of
// fraction digits after "." or "," (kept to the millisecond), and "Z", an
// offset (+hh:mm, +hhmm, +hh) or no zone, which means UTC. A text in any
// other form throws CArgumentException.
SystemTime Iso8601Time2SystemTime(const std::u16string& text);

} // namespace torva

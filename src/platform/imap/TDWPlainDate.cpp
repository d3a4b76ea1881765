#include "platform/imap/TDWPlainDate.h"

#include "platform/imap/TDWImapOffsetZone.h"

#include <array>

namespace {

constexpr std::array<const char *, 7> DayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char *, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads what a value holds from `at` on, moving past it.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_at == m_text.size(); }

    bool skip(QByteArrayView expected)
    {
        if (!m_text.sliced(m_at).startsWith(expected))
            return false;
        m_at += expected.size();
        return true;
    }

    // Exactly `digits` decimal digits; -1 when they are not there.
    int number(int digits)
    {
        if (m_text.size() - m_at < digits)
            return -1;
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = m_text[m_at + i];
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        m_at += digits;
        return value;
    }

    // A day of the month: one digit or two.
    int day()
    {
        const int two = number(2);
        return two >= 0 ? two : number(1);
    }

    // The index of the name in `names` that comes next; -1 for none.
    template<std::size_t N>
    int name(const std::array<const char *, N> &names)
    {
        for (std::size_t i = 0; i < N; ++i)
            if (skip(names[i]))
                return int(i);
        return -1;
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// 1970-01-01 as a Julian day, the count QDate keeps.
constexpr qint64 EpochJulianDay = 2440588;

} // namespace

std::optional<QDateTime> TDWPlainDate::read(QByteArrayView value)
{
    Reader reader(value);
    if (reader.name(DayNames) >= 0 && !reader.skip(", "))
        return std::nullopt;
    const int day = reader.day();
    if (day < 1 || !reader.skip(" "))
        return std::nullopt;
    const int month = reader.name(MonthNames) + 1;
    if (month < 1 || !reader.skip(" "))
        return std::nullopt;
    // Short years GMime reads as two-digit ones, and some early ones as none: left to it.
    const int year = reader.number(4);
    if (year < 1970 || !QDate::isValid(year, month, day) || !reader.skip(" "))
        return std::nullopt;
    const int hour = reader.number(2);
    const int minute = reader.skip(":") ? reader.number(2) : -1;
    const int second = reader.skip(":") ? reader.number(2) : -1;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || !reader.skip(" "))
        return std::nullopt;
    const int sign = reader.skip("+") ? 1 : reader.skip("-") ? -1 : 0;
    const int zoneHours = reader.number(2);
    const int zoneMinutes = reader.number(2);
    // GMime reads an offset past 23:59 as UTC; that is left to it.
    if (sign == 0 || zoneHours < 0 || zoneHours > 23 || zoneMinutes < 0 || zoneMinutes > 59 || !reader.atEnd())
        return std::nullopt;
    const int offset = sign * (zoneHours * 3600 + zoneMinutes * 60);
    const qint64 local = (QDate(year, month, day).toJulianDay() - EpochJulianDay) * 86400 + hour * 3600 + minute * 60 + second;
    return QDateTime::fromSecsSinceEpoch(local - offset, TDWImapOffsetZone::forOffset(offset));
}

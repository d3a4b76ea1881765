#pragma once

#include <QByteArrayView>
#include <QDateTime>

#include <optional>

// A Date field in the form nearly every mailer writes it
// ("Sat, 14 Jul 2018 07:38:09 +0200", the day's name optional), read without
// GMime as GMime's date decoder reads it: its time at its own offset. GMime
// makes and frees a date object and its zone for each; anything else in a
// value (comments, two-digit years, zone names, out-of-range fields) is left
// to it.
class TDWPlainDate
{
public:
    // The date, or none when the value is not in that form.
    static std::optional<QDateTime> read(QByteArrayView value);
};

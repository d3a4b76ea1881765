#pragma once

#include <QString>

// The preview pages of backed-up vCard and iCalendar files
// (TDWCardCalReader): a contact as its name and fields, a calendar or task
// list as each of its events or tasks with its fields.
class TDWCardCalPreview
{
public:
    TDWCardCalPreview() = delete;

    // Files are read up to this many bytes.
    static constexpr qint64 FileLimit = 16 * 1024 * 1024;

    // The page of the file's first card, titled by its name (else `title`);
    // empty when the file holds no card.
    static QString htmlForCard(const QString &file, const QString &title);
    // The page of the file's events and tasks, titled by the calendar's name
    // (else `title`); empty when the file holds no calendar.
    static QString htmlForCalendar(const QString &file, const QString &title);
};

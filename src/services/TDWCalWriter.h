#pragma once

#include "dataobjects/TDWDocRev.h"
#include "services/TDWCardCalWriter.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Writes task lists of the Google Tasks API as one iCalendar file of to-do
// components, at the revision's path in its service's backup folder. Each task
// list is a map whose "items" holds the Tasks API's task objects ("id",
// "updated", "title", "notes", "status", "due", "completed", "parent",
// "position"), written in their order; a list's "title" names the calendar.
//
// A task's position (its place among its siblings) goes into
// X-GOOGLE-TASK-POSITION and its parent into RELATED-TO, so the list's order
// and nesting survive. A date the writer cannot read fails the whole file, as
// a file with a wrong date would be kept as the list's backup.
//
// One writer serves one file.
class TDWCalWriter : public TDWCardCalWriter
{
public:
    static inline const QString PositionProperty = QStringLiteral("X-GOOGLE-TASK-POSITION");

    TDWCalWriter(TDWDocRev::Ptr docRev, QVariantList taskLists); // initWithDocRev:taskLists:

    // True when the file was written; otherwise the reason is in lastError()
    // (for the caller to log) and an existing file is left as it was.
    bool writeCalendarFile();
    const QString &lastError() const { return m_lastError; }

    // "2012-03-04T05:06:07.000Z" (or any RFC 3339 date-time) gives the UTC
    // "20120304T050607Z"; null when the text is no date-time.
    static QString calDateTimeFromJsonDate(const QString &date);
    // "2012-03-04T00:00:00.000Z" gives "20120304": the Tasks API keeps only
    // the date of a due date. Null when the text starts with no date.
    static QString calDateOnlyFromJsonDate(const QString &date);

private:
    bool addTask(const QVariantMap &task);
    bool addDateLine(const QString &label, const QString &value);
    void fail(const QString &message);

    TDWDocRev::Ptr m_docRev;
    QVariantList m_taskLists;
    QString m_lastError;
};

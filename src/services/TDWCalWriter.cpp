/*
 * Turns stored task lists into VTODO lines of one iCalendar file and writes it at the revision's
 * path under its service's backup folder. writeCalendarFile checks there is a place to write, adds
 * the header and calendar name, then calls addTask for each task; addTask uses addDateLine and the
 * two static converters for its dates. An unreadable date stops the run before replaceBackupFile
 * is reached. fail keeps only the first message, so lastError reports the earliest cause.
 */
#include "services/TDWCalWriter.h"

#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDoc.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>

namespace {

// Builds the map key from a Latin-1 literal; every lookup into the task and list maps goes through
// it.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

TDWCalWriter::TDWCalWriter(TDWDocRev::Ptr docRev, QVariantList taskLists)
    : m_docRev(std::move(docRev))
    , m_taskLists(std::move(taskLists))
{
}

bool TDWCalWriter::writeCalendarFile()
{
    // With no revision the doc is null and an empty service name is passed; the check below still
    // fails on the missing revision, whatever path comes back.
    const TDWDoc::Ptr doc = m_docRev ? m_docRev->doc() : nullptr;
    const QString itemsPath = TDWFileMgr::backedUpItemsPathForService(doc ? doc->service() : QString());
    if (itemsPath.isEmpty() || !m_docRev || m_docRev->filePath().isEmpty()) {
        fail(QStringLiteral("ERROR: No place to write the task list .ics file."));
        return false;
    }
    // QDir::filePath returns the revision's path unchanged if it is absolute; otherwise it joins
    // it under the backup folder.
    const QString path = QDir(itemsPath).filePath(m_docRev->filePath());
    addICalendarHeader();
    if (!m_docRev->title().isEmpty())
        addLine(QStringLiteral("X-WR-CALNAME:") + escape(m_docRev->title()));
    // Tasks go out list by list in stored order. A list without "items" gives an empty list and
    // adds nothing. The first task that fails returns before END:VCALENDAR and before the file is
    // replaced.
    for (const QVariant &taskList : std::as_const(m_taskLists))
        for (const QVariant &task : taskList.toMap().value(key("items")).toList())
            if (!addTask(task.toMap()))
                return false;
    addLine(QStringLiteral("END:VCALENDAR"));

    TDWError error;
    // Only this call writes to disk; on failure the message carries the path and the error's
    // description.
    if (!replaceBackupFile(path, &error)) {
        fail(QStringLiteral("ERROR: Unable to write to task list .ics file: %1: %2").arg(path, error.description()));
        return false;
    }
    return true;
}

// Titles and notes are text the user typed: escaped, so that a line break or
// a line such as "END:VCALENDAR" in a note stays inside its value.
bool TDWCalWriter::addTask(const QVariantMap &task)
{
    // A missing key gives a null QVariant, whose toString() is empty, so absent fields read as
    // empty strings.
    const auto text = [&task](const char *name) { return task.value(key(name)).toString(); };
    addLine(QStringLiteral("BEGIN:VTODO"));
    addLine(QStringLiteral("UID:") + escape(text("id")));
    // A missing "updated" is empty text, which fails the date check, so the task and the whole
    // file fail.
    if (!addDateLine(QStringLiteral("DTSTAMP"), text("updated")))
        return false;
    addLine(QStringLiteral("SUMMARY:") + escape(text("title")));
    addLine(QStringLiteral("SEQUENCE:0"));
    // Any status other than exactly "completed", including none, counts as needing action.
    const bool completed = text("status") == QLatin1String("completed");
    addLine(completed ? QStringLiteral("STATUS:COMPLETED") : QStringLiteral("STATUS:NEEDS-ACTION"));
    // Only a present key is checked, so an absent completion time is skipped but a present,
    // unreadable one fails.
    if (task.contains(key("completed")) && !addDateLine(QStringLiteral("COMPLETED"), text("completed")))
        return false;
    if (task.contains(key("due"))) {
        const QString due = calDateOnlyFromJsonDate(text("due"));
        if (due.isNull()) {
            fail(QStringLiteral("ERROR: Unable to read the due date %1").arg(withoutLineBreaks(text("due"))));
            return false;
        }
        addLine(QStringLiteral("DUE;VALUE=DATE:") + due);
    }
    if (task.contains(key("notes")))
        addLine(QStringLiteral("DESCRIPTION:") + escape(text("notes")));
    // Tested by emptiness, not presence: an empty parent writes no RELATED-TO line.
    if (!text("parent").isEmpty())
        addLine(QStringLiteral("RELATED-TO;RELTYPE=PARENT:") + escape(text("parent")));
    if (task.contains(key("position")))
        addLine(PositionProperty + u':' + escape(text("position")));
    addLine(QStringLiteral("END:VTODO"));
    return true;
}

bool TDWCalWriter::addDateLine(const QString &label, const QString &value)
{
    const QString basic = calDateTimeFromJsonDate(value);
    if (basic.isNull()) {
        fail(QStringLiteral("ERROR: Unable to read the date-time %1").arg(withoutLineBreaks(value)));
        return false;
    }
    addLine(label + u':' + basic);
    return true;
}

QString TDWCalWriter::calDateTimeFromJsonDate(const QString &date)
{
    // A time without its zone would be read in ours; a day or month out of range is no date.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)$"));
    // Seconds and an explicit zone are required: "2012-03-04T05:06" or a zoneless
    // "2012-03-04T05:06:07" is rejected.
    if (!form.match(date).hasMatch())
        return {};
    const QDateTime instant = QDateTime::fromString(date, Qt::ISODateWithMs);
    // Example: "2012-03-04T05:06:07+02:00" becomes "20120304T030607Z". A day that passes the
    // pattern but does not exist gives an invalid QDateTime, hence null.
    return instant.isValid() ? instant.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) : QString();
}

QString TDWCalWriter::calDateOnlyFromJsonDate(const QString &date)
{
    // left(10) of a shorter string is the whole string, which then fails the fixed format; any
    // time part after the date is ignored.
    const QDate day = QDate::fromString(date.left(10), QStringLiteral("yyyy-MM-dd"));
    return day.isValid() ? day.toString(QStringLiteral("yyyyMMdd")) : QString();
}

void TDWCalWriter::fail(const QString &message)
{
    // Later failures of the same writer leave the earliest cause in place.
    if (m_lastError.isEmpty())
        m_lastError = message;
}

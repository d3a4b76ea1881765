/*
 * Writes one task-list revision's calendar file, and carries static helpers that format tasks as
 * comma-separated rows. main fetches the revision in its own context, records nothing to download
 * when the archived list has no tasks member, else makes the file's folder and hands the list to
 * TDWCalWriter, reporting its result as success or failure. addTask, addFieldValue,
 * calDateOnlyFromJsonDate and sortTaskArray build rows on their own and are not called by main.
 */
#include "services/TDWTaskListExportOperation.h"

#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "services/TDWCalWriter.h"

#include <QCoreApplication>

#include <algorithm>

void TDWTaskListExportOperation::main()
{
    if (isCancelled())
        return;
    const std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
    // Without a context the operation ends with no status stored.
    if (!moc)
        return;
    const TDWContextReset reset(moc.get());
    QString failure;
    const TDWDocRev::Ptr docRev = fetchDocRev(*moc, &failure);
    // A revision without its doc is treated as not found.
    if (!docRev || !docRev->doc()) {
        tdwLog(QStringLiteral("ERROR: Unable to find the task list revision to write: %1").arg(failure));
        return;
    }
    const QVariantMap taskList = docRev->extensiblePropertyForKey(TasksListKey).toMap();
    // A revision listed before tasks were fetched has none to write; an empty
    // file would pass for a list without tasks.
    if (!taskList.contains(TasksKey)) {
        // Only a missing "items" member counts; an empty tasks list is still written as a file.
        storeRetrievalStatus(TDWDocRev::NothingToDownload, QString());
        return;
    }
    if (!makeFolderForFile(fullPathOfDocRev(*docRev), &failure)) {
        handleUnableToRetrieveDoc(failure);
        return;
    }
    // The writer gets a single list, the revision's archived object with its tasks.
    TDWCalWriter writer(docRev, {taskList});
    if (writer.writeCalendarFile())
        handleSuccessfulRetrieval();
    else
        handleUnableToRetrieveDoc(writer.lastError());
}

void TDWTaskListExportOperation::addTask(const TDWTask &task, QString &output, int indentLevel)
{
    output += QLatin1Char('\n');
    // Indent is four blanks per level: at level 2 the title "Buy" becomes eight blanks then "Buy".
    addFieldValue(QString(QStringLiteral("    ")).repeated(indentLevel) + task.title(), output);
    output += QLatin1Char(',');
    addFieldValue(task.note(), output);
    output += QLatin1Char(',');
    // The completed flag is written as the translated "yes" or "no", quoted if the translation
    // needs it.
    addFieldValue(QCoreApplication::translate("TDWTaskListExportOperation", task.completed() ? "yes" : "no"), output);
    output += QLatin1Char(',');
    // Dates go in unquoted, cut to their date part.
    output += calDateOnlyFromJsonDate(task.completedDate());
    output += QLatin1Char(',');
    output += calDateOnlyFromJsonDate(task.due());
    // A sorted copy of the children; each nesting level adds one recursion and one indent level.
    QList<TDWTask> children = task.childTasks();
    sortTaskArray(children);
    for (const TDWTask &child : children)
        addTask(child, output, indentLevel + 1);
}

void TDWTaskListExportOperation::addFieldValue(const QString &value, QString &output)
{
    static const QString needsQuotes = QStringLiteral(",\"\n\r\\");
    // A value with none of these characters is appended as it is.
    if (!std::any_of(value.begin(), value.end(), [](QChar c) { return needsQuotes.contains(c); })) {
        output += value;
        return;
    }
    QString quoted = value;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    // CRLF is turned into CR before lone LF is, so "a\r\nb" gives a single CR rather than two; a
    // lone CR is kept.
    quoted.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    quoted.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    output += QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString TDWTaskListExportOperation::calDateOnlyFromJsonDate(const QString &date)
{
    const qsizetype t = date.indexOf(QLatin1Char('T'));
    // A text with no "T", the empty one included, comes back whole; otherwise the text before the
    // first "T".
    return t < 0 ? date : date.left(t);
}

void TDWTaskListExportOperation::sortTaskArray(QList<TDWTask> &tasks)
{
    // Stable, so tasks with equal positions keep their incoming order; position() is compared with
    // its own <.
    std::stable_sort(tasks.begin(), tasks.end(), [](const TDWTask &a, const TDWTask &b) { return a.position() < b.position(); });
}

// The task-list download: a revision's archived tasks written as its
// iCalendar file, a revision listed without tasks given a final status instead
// of being queued again every run, and the rows of a comma-separated task list.
#include "DownloadFixture.h"

#include "common/TDWNotifications.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "services/TDWTaskListExportOperation.h"

#include <QDir>
#include <QFileInfo>

namespace {

using namespace dltest;

// Service name used both for the seeded revisions and for the store whose retrieval queue is
// checked after a run.
const QString Tasks = QStringLiteral("tasks");

// Builds task-list revisions on the DownloadTest fixture and hands each to the export operation by
// name through run().
class TDWTaskListExportOperationTest : public DownloadTest
{
protected:
    // A task list revision whose file is "Home.ics"; `listed` its archived list object (empty: none).
    TDWManagedObjectID seedTaskList(qint64 exportStatus, const QVariantMap &listed = {})
    {
        Seed list;
        list.service = Tasks;
        list.docType = QStringLiteral("tasklist");
        list.title = QStringLiteral("Home.ics");
        list.exportStatus = exportStatus;
        list.listed = listed;
        return seed(list);
    }

    // One list holding one task: the exported file is expected to carry the task's id as UID, its
    // update time as DTSTAMP in compact UTC form and its title as SUMMARY.
    static QVariantMap listWithTasks()
    {
        const QVariantMap task{{"id", "t-paint"}, {"title", "Paint the shed"}, {"updated", "2026-01-01T12:00:00.000Z"}, {"status", "needsAction"}};
        return {{"kind", "tasks#taskList"}, {"id", "tl-home"}, {"title", "Home"}, {"items", QVariantList{task}}};
    }
};

TEST_F(TDWTaskListExportOperationTest, WritesTheArchivedTasksAsTheRevisionsFile)
{
    // A pending and a previously failed revision are both written; each ends BackedUp with no
    // failure text, and each run posts one RetrievalAttempted, two in all.
    for (const qint64 status : {TDWDocRev::DownloadPending, TDWDocRev::DownloadFailed}) {
        const TDWManagedObjectID id = seedTaskList(status, listWithTasks());
        run(QStringLiteral("TDWTaskListExportOperation"), id);
        EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::BackedUp);
        EXPECT_TRUE(stored(id)->lastExportFailureError().isNull());
        const QByteArray file = fileAt(id);
        // iCalendar lines end in CRLF, which the expected text spells out.
        EXPECT_TRUE(file.startsWith("BEGIN:VCALENDAR\r\n")) << file.toStdString();
        EXPECT_TRUE(file.contains("BEGIN:VTODO\r\nUID:t-paint\r\nDTSTAMP:20260101T120000Z\r\nSUMMARY:Paint the shed\r\n")) << file.toStdString();
        // No temporary or leftover file may remain beside the written one.
        EXPECT_EQ(strayFiles(id), QStringList());
    }
    EXPECT_EQ(notificationsPosted(TDWNotifications::RetrievalAttempted), 2);
}

TEST_F(TDWTaskListExportOperationTest, AFileThatCannotBeWrittenFailsTheRevisionWithTheReason)
{
    const TDWManagedObjectID id = seedTaskList(TDWDocRev::DownloadPending, listWithTasks());
    // A folder where the file belongs: nothing can be renamed over it.
    ASSERT_TRUE(QDir().mkpath(pathOf(id) + QStringLiteral("/kept")));
    // The run must fail rather than remove the folder: the status becomes DownloadFailed, the
    // reason names the path, the folder survives and no partly written file is left.
    run(QStringLiteral("TDWTaskListExportOperation"), id);
    EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::DownloadFailed);
    EXPECT_TRUE(stored(id)->lastExportFailureError().startsWith(QStringLiteral("ERROR: Unable to write to task list .ics file: ") + pathOf(id)))
        << stored(id)->lastExportFailureError().toStdString();
    EXPECT_TRUE(QFileInfo(pathOf(id) + QStringLiteral("/kept")).isDir());
    EXPECT_EQ(strayFiles(id), QStringList());
}

TEST_F(TDWTaskListExportOperationTest, ARevisionListedWithoutTasksIsRecordedAsHavingNothingToDownloadAndIsNotQueuedAgain)
{
    // One revision has no list object at all; the other has a list object without an items key,
    // which is not the same as an empty items list.
    const TDWManagedObjectID pending = seedTaskList(TDWDocRev::DownloadPending);
    const TDWManagedObjectID failed = seedTaskList(TDWDocRev::DownloadFailed, {{"kind", "tasks#taskList"}, {"title", "Home"}});
    run(QStringLiteral("TDWTaskListExportOperation"), pending);
    run(QStringLiteral("TDWTaskListExportOperation"), failed);
    for (const TDWManagedObjectID &id : {pending, failed}) {
        // Neither counts as a failure, so the failure text stays null and no file is written.
        EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::NothingToDownload);
        EXPECT_TRUE(stored(id)->lastExportFailureError().isNull());
        EXPECT_EQ(fileAt(id), QByteArray("<no file>"));
    }
    TDWError error;
    // Asking the store, with no limit, for revisions needing retrieval must return none:
    // NothingToDownload is final, so these are not picked up on the next run.
    const auto queued = TDWDocRev::idsNeedingRetrievalByService(Tasks, stack.store(Alice, Tasks), TDWDocRev::NoLimit, *stack.moc, &error);
    ASSERT_TRUE(queued);
    EXPECT_TRUE(queued->isEmpty());
    // Nothing was downloaded, so the monitor hears of nothing.
    EXPECT_EQ(notificationsPosted(TDWNotifications::RetrievalAttempted), 0);
}

TEST_F(TDWTaskListExportOperationTest, TheDoNotBackUpRuleStillExcludesATaskList)
{
    // The rule is a predicate string stored under the dontbackuppredicate default; it matches the
    // seeded title, so the run records ExcludedByRule.
    stack.engine->defaults().setString(QStringLiteral("title == 'Home.ics'"), QStringLiteral("dontbackuppredicate"));
    const TDWManagedObjectID id = seedTaskList(TDWDocRev::DownloadPending);
    run(QStringLiteral("TDWTaskListExportOperation"), id);
    EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::ExcludedByRule);
}

// Builds a task with a title, a position and child tasks for the row writer.
TDWTask task(const QString &title, const QString &position, const QList<TDWTask> &children = {})
{
    TDWTask made;
    made.setTitle(title);
    made.setPosition(position);
    made.setChildTasks(children);
    return made;
}

TEST(TDWTaskListRows, FieldsAreQuotedWhereNeededAndChildrenFollowByPosition)
{
    struct Case
    {
        QString value;
        QString written;
    };
    // A value is quoted when it holds a comma, quote, line break or backslash; quotes inside are
    // doubled, and a newline or a CRLF pair becomes a lone carriage return.
    const QList<Case> fields{
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QString(), QString()},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\"\nnow"), QStringLiteral("\"say \"\"hi\"\"\rnow\"")},
        {QStringLiteral("one\r\ntwo"), QStringLiteral("\"one\rtwo\"")},
        {QStringLiteral("C:\\dir"), QStringLiteral("\"C:\\dir\"")},
    };
    for (const Case &c : fields) {
        QString output;
        TDWTaskListExportOperation::addFieldValue(c.value, output);
        EXPECT_EQ(output, c.written) << c.value.toStdString();
    }

    // A full timestamp is cut to its date part; an empty value stays empty and a bare date passes
    // through unchanged.
    EXPECT_EQ(TDWTaskListExportOperation::calDateOnlyFromJsonDate(QStringLiteral("2013-05-01T00:00:00.000Z")), QStringLiteral("2013-05-01"));
    EXPECT_EQ(TDWTaskListExportOperation::calDateOnlyFromJsonDate(QString()), QString());
    EXPECT_EQ(TDWTaskListExportOperation::calDateOnlyFromJsonDate(QStringLiteral("2013-05-01")), QStringLiteral("2013-05-01"));

    // Children given as positions 0002 then 0001 come out sorted by position, so "a,b" precedes
    // "b".
    TDWTask parent = task(QStringLiteral("Shop"), QStringLiteral("0001"), {task(QStringLiteral("b"), QStringLiteral("0002")), task(QStringLiteral("a,b"), QStringLiteral("0001"))});
    parent.setNote(QStringLiteral("list"));
    parent.setCompleted(true);
    parent.setCompletedDate(QStringLiteral("2013-04-30T10:00:00.000Z"));
    parent.setDue(QStringLiteral("2013-05-01T00:00:00.000Z"));
    QString rows;
    // Each row starts with a newline and holds title, note, completed as yes or no, completed date
    // and due date, both date-only; child titles are indented by four spaces, and the indent sits
    // inside the quotes when the title needs quoting.
    TDWTaskListExportOperation::addTask(parent, rows, 0);
    EXPECT_EQ(rows, QStringLiteral("\nShop,list,yes,2013-04-30,2013-05-01"
                                   "\n\"    a,b\",,no,,"
                                   "\n    b,,no,,"));
}

} // namespace

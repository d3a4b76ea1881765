// The task-list writer: the to-do components with every field a task has,
// their dates, text that must stay inside its value, the file read back by
// vobject and icalendar, and failures that keep the old file.
#include "services/TDWCalWriter.h"

#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "WriterFixture.h"
#include "WriterTestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Every written file is expected to start with these lines, each ending in CRLF.
const QString Header = QStringLiteral(
    "BEGIN:VCALENDAR\r\nPRODID:-//Tidewell//Tidewell Calendar Backup//EN\r\nMETHOD:PUBLISH\r\nVERSION:2.0\r\nCALSCALE:GREGORIAN\r\n");

QVariantMap task(const QVariantMap &fields)
{
    QVariantMap task{{"id", "t1"}, {"updated", "2012-03-04T05:06:07.000Z"}, {"title", "Task"}};
    // QMap::insert of a map replaces existing keys, so given fields override the defaults, e.g.
    // {"id","t2"} gives id t2 with the default title.
    task.insert(fields);
    return task;
}

QVariantMap taskList(const QVariantList &items)
{
    return {{"kind", "tasks#taskList"}, {"items", items}};
}

class TDWCalWriterTest : public WriterFixture
{
protected:
    // What check_icalendar.py finds wrong with the file against the expected to-dos; empty when nothing.
    static QString problems(const QString &icsPath, const QJsonArray &expected)
    {
        // A write failure returns a non-empty message, so the test fails rather than checking
        // against a missing file.
        const QString expectedPath = QDir(tdwtest::freshDir(QStringLiteral("expected"))).filePath(QStringLiteral("expected.json"));
        QFile file(expectedPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(expected).toJson()) < 0)
            return QStringLiteral("the expected to-dos could not be written");
        file.close();
        const ScriptRun run = runScript(QStringLiteral("check_icalendar.py"), {icsPath, expectedPath});
        // A zero exit gives a null QString, which prints as "" in the callers' comparisons.
        return run.exitCode == 0 ? QString() : run.output.trimmed();
    }
};

TEST(TDWCalWriter, ConvertsServerDatesToTheBasicForm)
{
    struct Case
    {
        const char *given;
        const char *dateTime; // null: not a date-time
        const char *date;     // null: starts with no date
    };
    // The +01:00 case moves 06:06:07 to 05:06:07Z and drops the .250; date-only and offset-free
    // inputs give no date-time but still a date; a trailing line break still yields the leading
    // date; month 13, words and empty give neither.
    const Case cases[] = {
        {"2012-03-04T05:06:07.000Z", "20120304T050607Z", "20120304"},
        {"2012-03-04T05:06:07Z", "20120304T050607Z", "20120304"},
        {"2012-03-04T06:06:07.250+01:00", "20120304T050607Z", "20120304"},
        {"2012-03-04T00:00:00.000Z", "20120304T000000Z", "20120304"},
        {"2012-03-04T05:06:07", nullptr, "20120304"},
        {"2012-03-04", nullptr, "20120304"},
        {"2012-03-04\r\nX", nullptr, "20120304"},
        {"2012-13-04T05:06:07Z", nullptr, nullptr},
        {"soon", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const QString given = QString::fromLatin1(c.given);
        EXPECT_EQ(TDWCalWriter::calDateTimeFromJsonDate(given), c.dateTime ? QString::fromLatin1(c.dateTime) : QString()) << c.given;
        EXPECT_EQ(TDWCalWriter::calDateOnlyFromJsonDate(given), c.date ? QString::fromLatin1(c.date) : QString()) << c.given;
    }
}

TEST_F(TDWCalWriterTest, WritesEveryTaskWithItsFieldsAsAToDo)
{
    // t2 covers escaping: ';' and ',' get a backslash and the newline in notes becomes \n, so
    // END:VCALENDAR stays inside DESCRIPTION; its midnight due date is written as a DATE value.
    const QVariantList items = {
        task({{"position", "00000000000000000001"}, {"status", "needsAction"}}),
        task({{"id", "t2"}, {"title", "Pay; rent, now"}, {"status", "completed"}, {"completed", "2012-03-05T10:00:00.000Z"},
              {"due", "2012-03-06T00:00:00.000Z"}, {"notes", "first\nEND:VCALENDAR"}, {"parent", "t1"}, {"position", "00000000000000000000"}}),
    };
    const TDWDocRev::Ptr rev = revision(Tasks, QStringLiteral("tasklist"), QStringLiteral("Home"), QStringLiteral("ics"));
    TDWCalWriter writer(rev, {taskList(items)});
    ASSERT_TRUE(writer.writeCalendarFile()) << writer.lastError().toStdString();
    // DTSTAMP comes from the updated field, which both tasks take from the default.
    EXPECT_EQ(writertest::readAll(onDisk(rev)).toStdString(),
              (Header +
               "X-WR-CALNAME:Home\r\n"
               "BEGIN:VTODO\r\nUID:t1\r\nDTSTAMP:20120304T050607Z\r\nSUMMARY:Task\r\nSEQUENCE:0\r\nSTATUS:NEEDS-ACTION\r\n"
               "X-GOOGLE-TASK-POSITION:00000000000000000001\r\nEND:VTODO\r\n"
               "BEGIN:VTODO\r\nUID:t2\r\nDTSTAMP:20120304T050607Z\r\nSUMMARY:Pay\\; rent\\, now\r\nSEQUENCE:0\r\nSTATUS:COMPLETED\r\n"
               "COMPLETED:20120305T100000Z\r\nDUE;VALUE=DATE:20120306\r\nDESCRIPTION:first\\nEND:VCALENDAR\r\n"
               "RELATED-TO;RELTYPE=PARENT:t1\r\nX-GOOGLE-TASK-POSITION:00000000000000000000\r\nEND:VTODO\r\n"
               "END:VCALENDAR\r\n")
                  .toStdString());

    // Both readers find every field of each task.
    const QJsonArray expected = {
        QJsonObject{{"component", "VTODO"}, {"uid", "t1"}, {"summary", "Task"}, {"description", QJsonValue()}, {"status", "NEEDS-ACTION"},
                    {"due", QJsonValue()}, {"completed", QJsonValue()}, {"dtstamp", "2012-03-04T05:06:07Z"}, {"related_to", QJsonValue()},
                    {"position", "00000000000000000001"}},
        QJsonObject{{"component", "VTODO"}, {"uid", "t2"}, {"summary", "Pay; rent, now"}, {"description", "first\nEND:VCALENDAR"},
                    {"status", "COMPLETED"}, {"due", "2012-03-06"}, {"completed", "2012-03-05T10:00:00Z"}, {"dtstamp", "2012-03-04T05:06:07Z"},
                    {"related_to", "t1"}, {"position", "00000000000000000000"}},
    };
    EXPECT_EQ(problems(onDisk(rev), expected).toStdString(), "");
}

TEST_F(TDWCalWriterTest, WritesTheTasksOfEveryListGivenAndNoneForAnEmptyList)
{
    const TDWDocRev::Ptr rev = revision(Tasks, QStringLiteral("tasklist"), QStringLiteral("Lists"), QStringLiteral("ics"));
    // Three lists, the middle one empty; the first task has the default id t1.
    ASSERT_TRUE(TDWCalWriter(rev, {taskList({task({})}), taskList({}), taskList({task({{"id", "t3"}}), task({{"id", "t4"}})})}).writeCalendarFile());
    const QJsonObject todo{{"component", "VTODO"}, {"status", "NEEDS-ACTION"}};
    QJsonArray expected;
    for (const char *uid : {"t1", "t3", "t4"}) {
        QJsonObject each = todo;
        each.insert("uid", uid);
        expected.append(each);
    }
    EXPECT_EQ(problems(onDisk(rev), expected).toStdString(), "");

    const TDWDocRev::Ptr empty = revision(Tasks, QStringLiteral("tasklist"), QStringLiteral("Empty"), QStringLiteral("ics"));
    ASSERT_TRUE(TDWCalWriter(empty, {taskList({})}).writeCalendarFile());
    // An empty list still writes the header, the calendar name and the end line.
    EXPECT_EQ(writertest::readAll(onDisk(empty)).toStdString(), (Header + "X-WR-CALNAME:Empty\r\nEND:VCALENDAR\r\n").toStdString());
}

TEST_F(TDWCalWriterTest, AFailureKeepsTheOldFile)
{
    QVariantList large;
    // 50 tasks with 100 characters of notes each come to more than the 1024-byte limit of the
    // FullDisk case.
    for (int i = 0; i < 50; ++i)
        large << task({{"notes", QString(100, u'n')}});
    struct Case
    {
        const char *name;
        QVariantList items;
        qint64 sizeLimit; // 0: none
        const char *reason;
    };
    // BadUpdate fails the whole file although its first task is valid; BadCompletion names
    // February 30, which is not a date.
    const Case cases[] = {
        {"FullDisk", large, 1024, "ERROR: Unable to write to task list .ics file: "},
        {"BadUpdate", {task({}), task({{"updated", "yesterday"}})}, 0, "ERROR: Unable to read the date-time yesterday"},
        {"BadCompletion", {task({{"completed", "2012-02-30T10:00:00Z"}})}, 0, "ERROR: Unable to read the date-time 2012-02-30T10:00:00Z"},
        {"BadDue", {task({{"due", "next week"}})}, 0, "ERROR: Unable to read the due date next week"},
    };
    for (const Case &c : cases) {
        const TDWDocRev::Ptr rev = revision(Tasks, QStringLiteral("tasklist"), QString::fromLatin1(c.name), QStringLiteral("ics"));
        const QString path = onDisk(rev);
        // The old content is written first so the check can show it survived the failed write.
        ASSERT_TRUE(writertest::writeFile(path, "old tasks"));
        TDWCalWriter writer(rev, {taskList(c.items)});
        {
            // Only cases with a nonzero sizeLimit create the limit, and it lives just for the
            // write call, ending before the file is read back.
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit)
                limit.emplace(c.sizeLimit);
            EXPECT_FALSE(writer.writeCalendarFile()) << c.name;
        }
        // Only the prefix is compared, so any text after the reason is not checked.
        EXPECT_TRUE(writer.lastError().startsWith(QString::fromLatin1(c.reason))) << c.name << ": " << writer.lastError().toStdString();
        EXPECT_EQ(writertest::readAll(path), QByteArray("old tasks")) << c.name;
    }
}

} // namespace

/*
 * Tests for the calendar export operation, run through CalendarFixture's exportCalendar. They
 * cover a calendar with no event store, which gets one and a file without events. They also cover
 * a file path that cannot be written, recorded with its reason and written by the next attempt,
 * and an event store file that cannot be opened. Each test reads the result from the revision's
 * export status and failure fields.
 */
#include "CalendarFixture.h"

#include "TestSupport.h"
#include "services/TDWCalendarExportOperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using namespace caltest;
using dotest::at;

using CalendarExportTest = CalendarFixture;

// With no pass run, the export creates the event store itself.
TEST_F(CalendarExportTest, ACalendarWithoutAStoreGetsOneAndAFileWithoutEvents)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    exportCalendar(revId);
    const TDWDocRev::Ptr rev = revision(revId);
    EXPECT_EQ(rev->exportStatus(), TDWDocRev::BackedUp) << rev->lastExportFailureError().toStdString();
    EXPECT_TRUE(calendarDoc()->databaseFilePath().startsWith(QLatin1String("alice at example dot com/")));
    EXPECT_TRUE(QFileInfo::exists(eventStorePath()));
    QFile file(backupFilePath(rev));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The file is a complete VCALENDAR with CRLF line ends, and it holds no events.
    EXPECT_TRUE(text.startsWith("BEGIN:VCALENDAR\r\nPRODID:"));
    EXPECT_TRUE(text.endsWith("END:VCALENDAR\r\n"));
    EXPECT_FALSE(text.contains("BEGIN:VEVENT"));
}

// A calendar file that cannot be written is recorded as a failed download with the reason, and the
// file written before stays.
TEST_F(CalendarExportTest, AFileThatCannotBeWrittenIsRecordedAsFailedWithItsReason)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    ASSERT_TRUE(synchronise(revId, at(1)));
    const QString path = backupFilePath(revision(revId));
    // A folder where the file belongs: nothing can be renamed over it.
    ASSERT_TRUE(QDir().mkpath(path));
    tdwtest::LogCapture log;
    exportCalendar(revId);
    TDWDocRev::Ptr rev = revision(revId);
    EXPECT_EQ(rev->exportStatus(), TDWDocRev::DownloadFailed);
    EXPECT_TRUE(rev->lastExportFailureError().startsWith(QStringLiteral("ERROR: Unable to write to calendar file: ") + path))
        << rev->lastExportFailureError().toStdString();
    // The date of the attempt is recorded even when the attempt fails.
    EXPECT_TRUE(rev->lastExportAttemptDate().isValid());
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to write to calendar file")));

    // Writable again: the next backup writes it.
    ASSERT_TRUE(QDir(path).removeRecursively());
    exportCalendar(revId);
    rev = revision(revId);
    EXPECT_EQ(rev->exportStatus(), TDWDocRev::BackedUp);
    // A successful write clears the recorded reason, leaving a null string.
    EXPECT_TRUE(rev->lastExportFailureError().isNull());
    // The rewritten file is compared with the expected first-pass contents; an empty string means
    // no differences.
    EXPECT_EQ(icalendarProblems(path, QStringLiteral("expected-first.json")), QString());
}

TEST_F(CalendarExportTest, AnEventStoreThatCannotBeOpenedFailsTheDownload)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    ASSERT_TRUE(synchronise(revId, at(1)));
    // Something that is no store where the store should be, without the log its close left.
    const QString storePath = eventStorePath();
    // The WAL and shared-memory files are removed too, so nothing left over from closing the store
    // can restore it.
    ASSERT_TRUE(QFile::remove(storePath));
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(storePath + suffix);
    QFile junk(storePath);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file is 4096 bytes of 'x', which SQLite cannot open as a database.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    exportCalendar(revId);
    const TDWDocRev::Ptr rev = revision(revId);
    EXPECT_EQ(rev->exportStatus(), TDWDocRev::DownloadFailed);
    // The failure records the operation's own message for a missing event store.
    EXPECT_EQ(rev->lastExportFailureError(), TDWCalendarExportOperation::NoEventStoreMessage);
}

} // namespace

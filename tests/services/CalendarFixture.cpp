/*
 * Implements the calendar fixture. SetUp registers the classes, gives Alice the calendar service,
 * stores her tokens in a file keyring in a fresh folder and starts the server on scenario.json.
 * seedCalendar() stores an item with one latest revision; exportCalendar() and synchronise() run
 * the export and the database update on this thread and then reset the shared context. The readers
 * find the single calendar item, its revisions and its event database, and iCalendar output is
 * judged by an external Python checker whose output is the answer.
 */
#include "CalendarFixture.h"

#include "TestSupport.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWApiBackupOperation.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/keychain/TDWKeyring.h"
#include "services/TDWCalendarDatabaseUpdate.h"
#include "services/TDWCalendarEventStore.h"

#include "common/TDWFileMgr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonDocument>

namespace caltest {

void CalendarFixture::SetUp()
{
    TDWRegisterClasses(*stack.engine);
    stack.addAccount(Alice, {QStringLiteral("calendar")});
    // Each test gets its keyring in a folder of its own; TearDown clears the backend again.
    TDWKeyring::setBackend(std::make_shared<TDWFileKeyring>(tdwtest::freshDir(QStringLiteral("keyring"))));
    auto credential = std::make_shared<TDWCredential>();
    credential->setRefreshToken(QStringLiteral("rt-alice"));
    credential->setAccessToken(QStringLiteral("at-alice"));
    ASSERT_TRUE(stack.engine->keychain().setCredential(credential, Alice, true));
    // ASSERT ends SetUp if the server cannot start, so no test body runs without it.
    ASSERT_TRUE(server.start(scenario()));
}

void CalendarFixture::TearDown()
{
    server.stop();
    // The clock's duration scale goes back to 1.0 in case a test changed it.
    TDWClock::setDurationScale(1.0);
    TDWKeyring::setBackend(nullptr);
}

QJsonObject CalendarFixture::scenario()
{
    QFile file(tdwtest::sourcePath(QStringLiteral("tests/services/fixtures/calendarevents/scenario.json")));
    // A file that cannot be opened fails the expectation and yields an empty object, since empty
    // input is not a valid JSON document.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

TDWManagedObjectID CalendarFixture::seedCalendar(qint64 exportStatus, const QString &docId, const QString &accessRole)
{
    // The item and revision use fixed paths (folder Alice, revision folder Alice/1, file
    // Alice/1/Alice.ics) and are seen at dotest::at(1); the revision is saved as the latest.
    const TDWPersistentStorePtr store = stack.store(Alice, QStringLiteral("calendar"));
    auto doc = TDWDoc::newWithMoc(*stack.moc, store);
    doc->setDocId(docId);
    doc->setDocType(QStringLiteral("calendarmeta"));
    doc->setService(QStringLiteral("calendar"));
    doc->setAccountUsername(Alice);
    doc->setDirPath(QStringLiteral("Alice"));
    auto rev = TDWDocRev::newWithMoc(*stack.moc, store);
    rev->setDoc(doc);
    rev->setTitle(QStringLiteral("Alice"));
    rev->setAccessRole(accessRole);
    rev->setDirPath(QStringLiteral("Alice/1"));
    rev->setFilePath(QStringLiteral("Alice/1/Alice.ics"));
    rev->setExportStatus(exportStatus);
    rev->setLatest(true);
    rev->setFirstSeenDate(dotest::at(1));
    rev->setLastSeenDate(dotest::at(1));
    rev->setExtensibleProperty(true, QStringLiteral("has216fix"));
    rev->setExtensibleProperty(true, QStringLiteral("has252calendarfix"));
    EXPECT_TRUE(stack.moc->save(nullptr));
    // The listing makes the revision's folder with the revision.
    QDir().mkpath(QFileInfo(backupFilePath(rev)).absolutePath());
    // The revision's id is what exportCalendar(), synchronise() and revision() take.
    return rev->objectID();
}

void CalendarFixture::exportCalendar(const TDWManagedObjectID &docRevId)
{
    // The operation is made by class name through the program's registry; a failed ASSERT returns
    // from this helper only, not from the calling test.
    const std::shared_ptr<TDWOperation> operation(stack.engine->part<TDWExportOperationClasses>().create(QStringLiteral("TDWCalendarExportOperation"), *stack.engine, docRevId, Alice));
    ASSERT_TRUE(operation);
    operation->start();
    // waitUntilFinished() blocks until the export is done; the reset then makes later reads go to
    // the store instead of objects the context held from before the export.
    operation->waitUntilFinished();
    stack.moc->reset();
}

bool CalendarFixture::synchronise(const TDWManagedObjectID &docRevId, const QDateTime &iterationDate)
{
    const std::shared_ptr<TDWCalendarDatabaseUpdate> operation(
        stack.engine->part<TDWCalendarUpdateClasses>().create(TDWCalendarDatabaseUpdate::ClassName, *stack.engine, docRevId, Alice, iterationDate));
    EXPECT_TRUE(operation);
    if (!operation)
        return false;
    operation->start();
    // start() is expected to run the whole update on this thread, so the operation is already
    // finished when it returns.
    EXPECT_TRUE(operation->isFinished());
    stack.moc->reset();
    return operation->successful();
}

TDWDoc::Ptr CalendarFixture::calendarDoc()
{
    const auto docs = TDWDoc::allByStore(stack.store(Alice, QStringLiteral("calendar")), *stack.moc, nullptr);
    // Null unless the calendar store holds exactly one item: seeding twice gives null just as
    // seeding nothing does.
    return docs && docs->size() == 1 ? docs->first() : nullptr;
}

TDWDocRev::Ptr CalendarFixture::revision(const TDWManagedObjectID &id)
{
    return std::dynamic_pointer_cast<TDWDocRev>(stack.moc->existingObjectWithID(id, nullptr));
}

TDWDocRev::Ptr CalendarFixture::latestRevision()
{
    return TDWDocRev::latestForDoc(calendarDoc(), QDateTime(), *stack.moc, nullptr);
}

QString CalendarFixture::eventStorePath()
{
    const TDWDoc::Ptr doc = calendarDoc();
    // Empty when there is no single calendar item or it has no database path yet.
    return doc && !doc->databaseFilePath().isEmpty() ? TDWCalendarEventStore::absolutePath(doc->databaseFilePath()) : QString();
}

QString CalendarFixture::storedEventIds()
{
    // Event ids are sorted in the inner query and joined with single spaces, e.g. "a1 b2"; an
    // empty table gives an empty answer.
    return dotest::sqlite(eventStorePath(), QStringLiteral("SELECT group_concat(eventId, ' ') FROM (SELECT eventId FROM Event ORDER BY eventId)"));
}

QString CalendarFixture::backupFilePath(const TDWDocRev::Ptr &rev)
{
    // The revision's relative file path, under the calendar service's backed-up items folder.
    return QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("calendar"))).filePath(rev->filePath());
}

QString CalendarFixture::icalendarProblems(const QString &icsPath, const QString &expectedFixture)
{
    return icalendarProblemsAgainst(icsPath, tdwtest::sourcePath(QStringLiteral("tests/services/fixtures/calendarevents/") + expectedFixture));
}

QString CalendarFixture::icalendarProblems(const QString &icsPath, const QJsonArray &expected)
{
    // The expected events are written as JSON into a fresh folder and checked like a fixture file;
    // if the file cannot be opened or written, that message is the answer instead.
    const QString expectedPath = QDir(tdwtest::freshDir(QStringLiteral("expected"))).filePath(QStringLiteral("expected.json"));
    QFile file(expectedPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(expected).toJson()) < 0)
        return QStringLiteral("the expected events could not be written");
    file.close();
    return icalendarProblemsAgainst(icsPath, expectedPath);
}

QString CalendarFixture::icalendarProblemsAgainst(const QString &icsPath, const QString &expectedPath)
{
    QProcess checker;
    // Merged channels put the checker's error output into the text returned as its problems.
    checker.setProcessChannelMode(QProcess::MergedChannels);
    // Debian's interpreter (see tests/services/CMakeLists.txt), which has python3-vobject and python3-icalendar.
    checker.start(qEnvironmentVariable("TDW_DEBIAN_PYTHON3", QStringLiteral("python3")),
                  {tdwtest::sourcePath(QStringLiteral("tests/services/check_icalendar.py")), icsPath, expectedPath});
    // Not finishing within 60 seconds, or a crash, is itself reported as a problem.
    if (!checker.waitForFinished(60000) || checker.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("the checker did not finish: ") + checker.errorString();
    // Exit code 0 means no problems and answers an empty string; any other code answers the
    // checker's trimmed output.
    return checker.exitCode() == 0 ? QString() : QString::fromUtf8(checker.readAll()).trimmed();
}

} // namespace caltest

// The classes the service table names, as the application's start-up
// registers them: every name the shipped table gives makes an object of the
// right class, and a preflight with mail runs the mail check.
#include "app/TDWRegisterClasses.h"

#include "TestEngineContext.h"
#include "accounts/TDWApiPreflightOperation.h"
#include "accounts/TDWPreflightDelegate.h"
#include "accounts/TDWPreflightMgr.h"
#include "agent/TDWApiBackupOperation.h"
#include "agent/TDWBackupOperationClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "mail/TDWMailPreflightOperation.h"
#include "platform/foundation/TDWPropertyList.h"
#include "prefs/TDWDiagnosticCal.h"
#include "prefs/TDWDiagnosticDocs.h"
#include "prefs/TDWItemDiagnostic.h"
#include "prefs/TDWItemDiagnosticReport.h"
#include "prefs/TDWStoredEntryDiagnostic.h"
#include "restore/TDWCalendarRestoreQueueOperation.h"
#include "restore/TDWContactRestoreQueueOperation.h"
#include "restore/TDWMailRestoreQueueOperation.h"
#include "restore/TDWReaderRestoreQueueOperation.h"
#include "restore/TDWStandardRestoreQueueOperation.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "services/TDWCalendarListParser.h"
#include "services/TDWCalendarServiceDelegate.h"
#include "services/TDWContactsServiceDelegate.h"
#include "services/TDWDocListParser.h"
#include "services/TDWDocsServiceDelegate.h"
#include "services/TDWDriveListParser.h"
#include "services/TDWParserFactory.h"
#include "services/TDWPicasaServiceDelegate.h"
#include "services/TDWReaderSubscriptionListParser.h"
#include "services/TDWReaderServiceDelegate.h"
#include "services/TDWReaderTagListParser.h"
#include "services/TDWTaskListParser.h"

#include "FakeGoogleServer.h"
#include "ReaderServiceTable.h"
#include "TestEngineContext.h"
#include "TestSupport.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every value under `key` anywhere in the entry, in table order.
void collect(const QVariant &value, const QString &key, QStringList *names)
{
    // Maps are searched key by key in QMap's sorted key order, lists item by item, and any other
    // value ends the branch. A matching value is taken as a string and not searched further:
    // {"a":{"k":"X"},"b":[{"k":"Y"}]} with key "k" gives X, then Y.
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.key() == key)
                names->append(it.value().toString());
            else
                collect(it.value(), key, names);
        }
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList())
            collect(item, key, names);
    }
}

// Reads the raw table from getConfig rather than the typed configs; duplicates are removed keeping
// the first, so a class shared by services counts once.
QStringList namesInShippedTable(const TDWServiceTable &table, const QString &key)
{
    QStringList names;
    collect(table.getConfig().value(QStringLiteral("services")), key, &names);
    names.removeDuplicates();
    return names;
}

// A predicate that is true when the object's dynamic type is T or derives from it, and false for
// null; it is the expectation checked for each registered name.
template <class T, class Base>
std::function<bool(const Base *)> isA()
{
    return [](const Base *object) { return dynamic_cast<const T *>(object) != nullptr; };
}

// Each callback leaves a text in outcome, the error's description on failure or "success", so a
// test can wait for outcome to become non-empty.
class RecordingDelegate : public TDWPreflightDelegate
{
public:
    void handlePreflightFailure(const TDWError &error) override { outcome = error.localizedDescription(); }
    void handlePreflightSuccess() override { outcome = QStringLiteral("success"); }
    QString outcome;
};

class TDWRegisterClassesTest : public ::testing::Test
{
protected:
    // Registration is per context, so each test fills its own fresh engine; the member initialiser
    // below has already made it.
    void SetUp() override { TDWRegisterClasses(*engine); }

    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
};

TEST_F(TDWRegisterClassesTest, EveryPreflightClassOfTheTableIsMade)
{
    const QHash<QString, std::function<bool(const TDWPreflight *)>> expected = {
        {QStringLiteral("TDWApiPreflightOperation"), isA<TDWApiPreflightOperation, TDWPreflight>()},
        {QStringLiteral("TDWMailPreflightOperation"), isA<TDWMailPreflightOperation, TDWPreflight>()},
    };
    const QStringList names = namesInShippedTable(engine->serviceTable(), QStringLiteral("preflightClass"));
    // Sets compared both ways: a class the table names without an expectation, or an expectation
    // the table no longer names, fails here.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // Null means the name is not registered; the username is checked to show the arguments
        // reach the object made.
        const std::unique_ptr<TDWPreflight> check =
            engine->part<TDWPreflightClasses>().create(name, *engine, QStringLiteral("user@example.com"), QStringLiteral("token"), QStringLiteral("docs"));
        ASSERT_NE(check, nullptr);
        EXPECT_TRUE(expected.value(name)(check.get()));
        EXPECT_EQ(check->username(), QStringLiteral("user@example.com"));
    }
}

TEST_F(TDWRegisterClassesTest, EveryParserClassOfTheTableIsMade)
{
    const QHash<QString, std::function<bool(const TDWParser *)>> expected = {
        {QStringLiteral("TDWDocListParser"), isA<TDWDocListParser, TDWParser>()},
        {QStringLiteral("TDWDriveListParser"), isA<TDWDriveListParser, TDWParser>()},
        {QStringLiteral("TDWCalendarListParser"), isA<TDWCalendarListParser, TDWParser>()},
        {QStringLiteral("TDWReaderTagListParser"), isA<TDWReaderTagListParser, TDWParser>()},
        {QStringLiteral("TDWReaderSubscriptionListParser"), isA<TDWReaderSubscriptionListParser, TDWParser>()},
        {QStringLiteral("TDWTaskListParser"), isA<TDWTaskListParser, TDWParser>()},
        // A list URL without a class is an Atom list.
        {QString(), isA<TDWDocListParser, TDWParser>()},
    };
    QStringList names = namesInShippedTable(engine->serviceTable(), QStringLiteral("parserClass"));
    // Guards that the shipped table names parsers at all before the two extra names are added.
    ASSERT_FALSE(names.isEmpty());
    // The task lists are reached from the calendar list, not named by the table.
    names << QStringLiteral("TDWTaskListParser") << QString();
    // One parser config made from the whole table is shared by every parser created below.
    const auto config = std::make_shared<const TDWParserConfig>(engine->serviceTable().getConfig());
    for (const QString &name : std::as_const(names)) {
        SCOPED_TRACE(name.toStdString());
        // Every name must have an expectation; an unknown one stops the loop.
        ASSERT_TRUE(expected.contains(name));
        // The empty name stands for a list entry without a class and must give the Atom doc list
        // parser.
        const std::unique_ptr<TDWParser> parser = TDWParserFactory::create(*engine, name, config);
        ASSERT_NE(parser, nullptr);
        EXPECT_TRUE(expected.value(name)(parser.get()));
    }
}

TEST_F(TDWRegisterClassesTest, EveryServiceBackedUpOverTheApisMakesTheApiBackupOperation)
{
    QStringList apiServices;
    // Goes through the typed service configs; each API service's operation must report the
    // username and its own service id.
    for (const TDWServiceConfig &service : engine->serviceTable().serviceConfigs()) {
        if (service.backupOperationClass != QLatin1String("TDWApiBackupOperation"))
            continue;
        SCOPED_TRACE(service.id.toStdString());
        apiServices.append(service.id);
        const std::unique_ptr<TDWOperation> made =
            engine->part<TDWBackupOperationClasses>().create(service.backupOperationClass, *engine, QStringLiteral("user@example.com"), service.id);
        const auto *operation = dynamic_cast<const TDWApiBackupOperation *>(made.get());
        ASSERT_NE(operation, nullptr);
        EXPECT_EQ(operation->username(), QStringLiteral("user@example.com"));
        EXPECT_EQ(operation->service(), service.id);
    }
    // Docs and contacts must be API services and mail must not, which also keeps the loop from
    // passing when no service matches.
    EXPECT_TRUE(apiServices.contains(QStringLiteral("docs")));
    EXPECT_TRUE(apiServices.contains(QStringLiteral("contacts")));
    EXPECT_FALSE(apiServices.contains(QStringLiteral("mail")));
}

// The backup operations are registered in the context given, not for the
// whole process: a context nobody filled makes none.
TEST_F(TDWRegisterClassesTest, TheBackupOperationsAreTheContextsOwn)
{
    // A second context that TDWRegisterClasses never filled: both names make an operation in
    // engine and null in other.
    const std::unique_ptr<TDWEngineContext> other = tdwtest::makeEngineContext();
    for (const QString &name : {QStringLiteral("TDWApiBackupOperation"), QStringLiteral("TDWMailBackupOperation")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_NE(engine->part<TDWBackupOperationClasses>().create(name, *engine, QStringLiteral("user@example.com"), QStringLiteral("mail")),
                  nullptr);
        EXPECT_EQ(other->part<TDWBackupOperationClasses>().create(name, *other, QStringLiteral("user@example.com"), QStringLiteral("mail")),
                  nullptr);
    }
}

TEST_F(TDWRegisterClassesTest, ANameNothingRegisteredMakesNothing)
{
    // An unregistered preflight name gives null.
    EXPECT_EQ(engine->part<TDWPreflightClasses>().create(QStringLiteral("TDWNoSuchCheck"), *engine, QStringLiteral("u"), QStringLiteral("t"), QStringLiteral("mail")),
              nullptr);
    {
        tdwtest::LogCapture log;
        // The parser factory also gives null and logs an ERROR line naming the class.
        EXPECT_EQ(TDWParserFactory::create(*engine, QStringLiteral("TDWNoSuchParser"), std::make_shared<const TDWParserConfig>()), nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: No list parser \"TDWNoSuchParser\"")));
    }

    // A table naming a check that nothing registered fails that service's
    // preflight with a message the user can read, and says why in the log.
    const QVariantMap service{{QStringLiteral("id"), QStringLiteral("mail")},
                              {QStringLiteral("listOfItemsLabel"), QStringLiteral("Gmail message list")},
                              {QStringLiteral("preflightClass"), QStringLiteral("TDWNoSuchCheck")}};
    // A one-service table written to a fresh folder and loaded into this test's engine, in place
    // of the shipped one.
    const QString path = tdwtest::freshDir() + QStringLiteral("/Config.plist");
    ASSERT_TRUE(TDWPropertyList::writeFile(QVariantMap{{QStringLiteral("services"), QVariantList{service}}}, path, nullptr));
    ASSERT_TRUE(engine->serviceTable().load(path, nullptr));
    tdwtest::LogCapture log;
    RecordingDelegate delegate;
    // Given only the mail service, the manager can look up only the unregistered check.
    TDWPreflightMgr manager(*engine, QStringLiteral("user@example.com"), QStringLiteral("token"), {QStringLiteral("mail")}, &delegate);
    manager.start();
    // The result comes through the delegate, so the test waits for it; the message joins the
    // table's listOfItemsLabel with the reason.
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !delegate.outcome.isEmpty(); }));
    EXPECT_EQ(delegate.outcome, QStringLiteral("Unable to retrieve the Gmail message list: No check is available for this service."));
    // No mail preflight is kept when none could be made.
    EXPECT_EQ(manager.mailPreflightOperation(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: No preflight check \"TDWNoSuchCheck\" for service mail")));
}

// The account setup's preflight of a Gmail account runs the mail check (here
// against a port where nothing listens, so it fails as a refused connection).
TEST_F(TDWRegisterClassesTest, APreflightWithMailRunsTheMailCheck)
{
    // Listening and then closing yields a local port where nothing listens.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close();
    engine->defaults().setString(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("Hostname"));

    RecordingDelegate delegate;
    TDWPreflightMgr manager(*engine, QStringLiteral("user@example.com"), QStringLiteral("token"), {QStringLiteral("mail")}, &delegate);
    manager.start();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !delegate.outcome.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(delegate.outcome, QStringLiteral("Unable to connect to Google Mail via IMAP."));
    // Unlike the unregistered case, the manager keeps its check, and it is the mail class.
    EXPECT_NE(dynamic_cast<TDWMailPreflightOperation *>(manager.mailPreflightOperation()), nullptr);
}

} // namespace

TEST_F(TDWRegisterClassesTest, EveryServiceDelegateClassOfTheTableIsMade)
{
    const QHash<QString, std::function<bool(const TDWServiceDelegate *)>> expected = {
        {QStringLiteral("TDWDocsServiceDelegate"), isA<TDWDocsServiceDelegate, TDWServiceDelegate>()},
        {QStringLiteral("TDWCalendarServiceDelegate"), isA<TDWCalendarServiceDelegate, TDWServiceDelegate>()},
        {QStringLiteral("TDWContactsServiceDelegate"), isA<TDWContactsServiceDelegate, TDWServiceDelegate>()},
        {QStringLiteral("TDWReaderServiceDelegate"), isA<TDWReaderServiceDelegate, TDWServiceDelegate>()},
        {QStringLiteral("TDWPicasaServiceDelegate"), isA<TDWPicasaServiceDelegate, TDWServiceDelegate>()},
    };
    // Same pattern as the preflight test: the raw table's set of names must match the expectations
    // exactly.
    const QStringList names = namesInShippedTable(engine->serviceTable(), QStringLiteral("serviceDelegateClass"));
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // Made with the context alone; null would mean the name is not registered.
        const std::unique_ptr<TDWServiceDelegate> delegate = engine->part<TDWServiceDelegateClasses>().create(name, *engine);
        ASSERT_NE(delegate, nullptr);
        EXPECT_TRUE(expected.value(name)(delegate.get()));
    }
}

TEST_F(TDWRegisterClassesTest, EveryDiagnosticClassOfTheTableIsMade)
{
    // Three names map to TDWStoredEntryDiagnostic, so the check shows only that each makes an
    // object of that class, not which service it is for.
    const QHash<QString, std::function<bool(const TDWItemDiagnostic *)>> expected = {
        {QStringLiteral("TDWDiagnosticDocs"), isA<TDWDiagnosticDocs, TDWItemDiagnostic>()},
        {QStringLiteral("TDWDiagnosticCal"), isA<TDWDiagnosticCal, TDWItemDiagnostic>()},
        {QStringLiteral("TDWDiagnosticContacts"), isA<TDWStoredEntryDiagnostic, TDWItemDiagnostic>()},
        {QStringLiteral("TDWDiagnosticReader"), isA<TDWStoredEntryDiagnostic, TDWItemDiagnostic>()},
        {QStringLiteral("TDWDiagnosticPicasaWeb"), isA<TDWStoredEntryDiagnostic, TDWItemDiagnostic>()},
    };
    const QStringList names = namesInShippedTable(engine->serviceTable(), QStringLiteral("diagnosticClass"));
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
    // The typed field of each service says the same as the table.
    QStringList typed;
    // The typed diagnosticClass fields must give the same set as the raw table walk.
    for (const TDWServiceConfig &service : engine->serviceTable().serviceConfigs()) {
        if (!service.diagnosticClass.isEmpty())
            typed << service.diagnosticClass;
    }
    EXPECT_EQ(QSet<QString>(typed.begin(), typed.end()), QSet<QString>(names.begin(), names.end()));
    EXPECT_TRUE(engine->serviceTable().serviceConfig(QStringLiteral("docs")).diagnosticClass == QLatin1String("TDWDiagnosticDocs"));
    // A report that discards all output, since only creation is under test.
    struct NoReport : TDWItemDiagnosticReport
    {
        void addOutputString(const QString &) override {}
        void done() override {}
    } report;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // An empty managed object id: nothing is diagnosed, only made.
        const std::unique_ptr<TDWItemDiagnostic> diagnostic = engine->part<TDWItemDiagnosticClasses>().create(name, *engine, TDWManagedObjectID(), &report);
        ASSERT_NE(diagnostic, nullptr);
        EXPECT_TRUE(expected.value(name)(diagnostic.get()));
    }
}

TEST_F(TDWRegisterClassesTest, EveryExportBuilderClassOfTheTableIsMade)
{
    // Exact classes: the calendar and contact builders derive from the standard one.
    const auto exactly = []<class T>() {
        return std::function<bool(const TDWRestoreQueueOperation *)>(
            [](const TDWRestoreQueueOperation *made) { return made && typeid(*made) == typeid(T); });
    };
    const QHash<QString, std::function<bool(const TDWRestoreQueueOperation *)>> expected = {
        {QStringLiteral("TDWStandardRestoreQueueOperation"), exactly.operator()<TDWStandardRestoreQueueOperation>()},
        {QStringLiteral("TDWContactRestoreQueueOperation"), exactly.operator()<TDWContactRestoreQueueOperation>()},
        {QStringLiteral("TDWCalendarRestoreQueueOperation"), exactly.operator()<TDWCalendarRestoreQueueOperation>()},
        {QStringLiteral("TDWMailRestoreQueueOperation"), exactly.operator()<TDWMailRestoreQueueOperation>()},
        {QStringLiteral("TDWReaderRestoreQueueOperation"), exactly.operator()<TDWReaderRestoreQueueOperation>()},
    };
    // The Reader service is disabled in the shipped table: a copy that enables it.
    ASSERT_TRUE(readertest::loadServiceTableWithReaderEnabled(engine->serviceTable()));
    QStringList names;
    EXPECT_FALSE(engine->serviceTable().serviceConfig(QStringLiteral("reader")).disabled);
    // Names come from the typed configs of every service, duplicates kept, and are compared as
    // sets.
    for (const TDWServiceConfig &service : engine->serviceTable().serviceConfigs())
        names << service.restoreQueueOperationClass;
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
    const QStringList inTable = namesInShippedTable(engine->serviceTable(), QStringLiteral("restoreQueueOperationClass"));
    // The raw table walk and the typed fields must name the same restore classes.
    EXPECT_EQ(QSet<QString>(inTable.begin(), inTable.end()), QSet<QString>(names.begin(), names.end()));
    EXPECT_EQ(engine->serviceTable().serviceConfig(QStringLiteral("mail")).restoreQueueOperationClass,
              QStringLiteral("TDWMailRestoreQueueOperation"));
    EXPECT_EQ(engine->serviceTable().serviceConfig(QStringLiteral("reader")).restoreQueueOperationClass,
              QStringLiteral("TDWReaderRestoreQueueOperation"));
    for (const QString &name : std::as_const(names)) {
        SCOPED_TRACE(name.toStdString());
        const std::unique_ptr<TDWRestoreQueueOperation> builder =
            engine->part<TDWRestoreQueueOperationClasses>().create(name, *engine, QStringLiteral("a@example.com"), QStringLiteral("docs"), QStringLiteral("/x"), {});
        ASSERT_NE(builder, nullptr);
        EXPECT_TRUE(expected.value(name)(builder.get()));
        EXPECT_FALSE(builder->results().has_value());
    }
}

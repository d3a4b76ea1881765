/*
 * Sets up the shared fixture for the diagnostic window tests. Once per suite it runs the demo
 * sample generator, adjusts the resulting scenario and starts the fake Google server with it, so
 * every test in the suite talks to that one server. Before each test it registers the program's
 * classes, clears the fake's request log, pins the clock, adds the Demo account with its services
 * and stores a credential for it. Tests then call seed to put a document and its latest revision
 * in the store, and open or report to run a diagnostic and read its text. TearDown drains pending
 * events and clears the pinned clock.
 */
#include "DiagnosticFixture.h"

#include "TestSupport.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "app/TDWRegisterClasses.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWClock.h"
#include "prefs/TDWDiagnosticReportView.h"
#include "prefs/TDWDiagnosticWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTimeZone>

namespace diagtest {

namespace {

// Generates a one-message sample into a fresh folder and reads its google.json. Failures here are
// EXPECTs, not ASSERTs, so a failed run gives back an empty or partial scenario rather than
// stopping the suite.
QJsonObject demoScenario()
{
    const QString folder = tdwtest::freshDir(QStringLiteral("sample"));
    QProcess sample;
    sample.start(QStringLiteral("python3"), {tdwtest::sourcePath(QStringLiteral("tools/demo/make_sample.py")), folder,
                                             QStringLiteral("--messages"), QStringLiteral("1")});
    EXPECT_TRUE(sample.waitForFinished(60000) && sample.exitCode() == 0) << sample.readAllStandardError().toStdString();
    QFile file(QDir(folder).filePath(QStringLiteral("google.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // A missing or unparsable file gives a null document, and object() on it is empty.
    QJsonObject scenario = QJsonDocument::fromJson(file.readAll()).object();
    // toObject returns a copy, so the nested object is changed here and then written back into the
    // scenario.
    QJsonObject lists = scenario[QStringLiteral("lists")].toObject();
    lists[QStringLiteral("page_size")] = 2;
    scenario[QStringLiteral("lists")] = lists;
    return scenario;
}

} // namespace

void DiagnosticTest::SetUpTestSuite()
{
    startFake(demoScenario());
}

void DiagnosticTest::SetUp()
{
    TDWRegisterClasses(*stack.engine);
    // Fails the test when the suite-level start left no fake server.
    ASSERT_TRUE(s_fake);
    FakeGoogleTest::SetUp();
    // The server is shared by the whole suite, so the log is cleared here and each test's
    // requestsTo counts see only that test's own requests.
    s_fake->clearRequests();
    // A fixed now makes timestamps in the reports the same from run to run.
    TDWClock::setNowProvider([] { return QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), QTimeZone::utc()); });
    stack.addAccount(Demo, {QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar"), QStringLiteral("reader"),
                            QStringLiteral("picasaweb")});
    auto credential = std::make_shared<TDWCredential>();
    credential->setRefreshToken(QStringLiteral("1//demo-sample-account"));
    credential->setAccessToken(DemoToken);
    // Tests that need a different credential overwrite this one for Demo after SetUp.
    ASSERT_TRUE(stack.engine->keychain().setCredential(credential, Demo, true));
}

void DiagnosticTest::TearDown()
{
    // Lets events queued during the test run while the fixed clock is still in place.
    QCoreApplication::processEvents();
    TDWClock::setNowProvider({});
}

// Document and revision go into Demo's store for the service. The document folder is the account
// folder plus "/" plus the title, and the revision folder is that plus "/1". For example, the
// title Lease.pdf gives <account folder>/Lease.pdf/1.
void DiagnosticTest::seed(const QString &service, const QString &docType, const QString &docId, const QString &title, const QString &xmlString,
                          const QVariantMap &json)
{
    TDWManagedObjectContext &moc = *stack.moc;
    // Relies on the account added in SetUp, because the next lines use it without a null check.
    const TDWAccount::Ptr account = TDWAccount::byUsername(Demo, moc, nullptr);
    const TDWDoc::Ptr doc = TDWDoc::newWithMoc(moc, stack.store(Demo, service));
    doc->setDocId(docId);
    doc->setService(service);
    doc->setAccountUsername(Demo);
    doc->setDocType(docType);
    doc->setDirPath(account->dirPath() + QLatin1Char('/') + title);
    const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(moc, stack.store(Demo, service));
    rev->setDoc(doc);
    rev->setTitle(title);
    rev->setLatest(true);
    rev->setDirPath(doc->dirPath() + QStringLiteral("/1"));
    // The check is isNull rather than isEmpty, so an empty but non-null string is still stored as
    // the entry.
    if (!xmlString.isNull())
        rev->setXmlString(xmlString);
    if (!json.isEmpty())
        rev->setExtensibleProperty(json, QStringLiteral("jsonDictionary"));
    TDWError error;
    // An ASSERT in a void helper returns only from seed, so the calling test carries on after a
    // failed save.
    ASSERT_TRUE(moc.save(&error)) << error.description().toStdString();
}

std::unique_ptr<TDWDiagnosticWindowController> DiagnosticTest::open(const QString &service, const QString &docId)
{
    // Nothing waits here. The caller owns the controller and polls isFinished.
    return std::make_unique<TDWDiagnosticWindowController>(*stack.engine, Demo, docId, service);
}

QString DiagnosticTest::report(const QString &service, const QString &docId)
{
    const std::unique_ptr<TDWDiagnosticWindowController> controller = open(service, docId);
    // When it times out, the failure is recorded, but whatever text exists so far is still
    // returned.
    EXPECT_TRUE(tdwtest::waitUntil([&] { return controller->isFinished(); }, std::chrono::seconds(90)));
    return textOf(*controller);
}

QString DiagnosticTest::textOf(const TDWDiagnosticWindowController &controller)
{
    return controller.textView()->toPlainText();
}

} // namespace diagtest

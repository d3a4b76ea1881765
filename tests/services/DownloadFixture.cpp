/*
 * Implements the download fixture. One fake server serves the whole suite from aliceData(); each
 * test then gets a fresh backups folder and defaults, Alice's account with five services and a
 * credential carrying the access token the scenario gives her, the activity monitor, and observers
 * that record two notification names and every log line under m_mutex. seed() writes an item and
 * its latest revision with paths numbered per test, run() builds an export operation by class name
 * and runs it to the end, and the readers open a new context on each call so they see what the
 * operation saved.
 */
#include "DownloadFixture.h"

#include "TestSupport.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWFileMgr.h"
#include "agent/TDWApiBackupOperation.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace dltest {

QJsonObject DownloadTest::aliceData()
{
    // Three Drive files (one given only by its size), three contacts of which the first two have
    // photo etags and only the first a photo, and one album holding one photo.
    return QJsonDocument::fromJson(R"({
      "docs": {"files": [
        {"id": "f1", "title": "Report.pdf", "mimeType": "application/pdf", "content": "%PDF-1.4 the report"},
        {"id": "big", "title": "Big.bin", "mimeType": "application/octet-stream", "size": 3000017},
        {"id": "d1", "title": "Notes", "mimeType": "application/vnd.google-apps.document", "content": "exported notes"}]},
      "contacts": {"contacts": [
        {"id": "c1", "title": "Ann", "photo_etag": "\"p1\"", "photo": "\u00ff\u00d8\u00ff\u00e0JFIF", "photo_type": "image/jpeg"},
        {"id": "c2", "title": "Bob", "photo_etag": "\"p2\""},
        {"id": "c3", "title": "Cy"}]},
      "picasaweb": {"albums": [{"id": "100", "title": "Trip"}],
                    "photos": [{"id": "200", "title": "IMG_1.JPG", "parents": ["100"], "content": "photo bytes"}]}
    })").object();
}

void DownloadTest::SetUpTestSuite()
{
    // The scenario pairs Alice's email with Token and files her items under lists.data by that
    // same email.
    const QJsonObject scenario{
        {QStringLiteral("accounts"), QJsonArray{QJsonObject{{QStringLiteral("email"), Alice}, {QStringLiteral("access_token"), Token}}}},
        {QStringLiteral("lists"), QJsonObject{{QStringLiteral("data"), QJsonObject{{Alice, aliceData()}}}}}};
    startFake(scenario);
}

void DownloadTest::SetUp()
{
    TDWRegisterClasses(*stack.engine);
    // Checked first, since every later step relies on the suite's fake.
    ASSERT_TRUE(s_fake);
    FakeGoogleTest::SetUp();
    // The request log is cleared so requestsTo() sees only this test's requests.
    s_fake->clearRequests();
    TDWUserDefaults *defaults = &stack.engine->defaults();
    // Each test backs up into a fresh folder with backup files locked and no skip predicate, so
    // keys an earlier test changed do not carry over.
    defaults->setString(tdwtest::freshDir(QStringLiteral("backups")), QStringLiteral("altbackuploc"));
    defaults->setBool(true, QStringLiteral("lockBackupFiles"));
    defaults->removeObjectForKey(QStringLiteral("dontbackuppredicate"));
    stack.addAccount(Alice, {QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("picasaweb"), QStringLiteral("calendar"),
                             QStringLiteral("tasks")});
    auto credential = std::make_shared<TDWCredential>();
    credential->setRefreshToken(QStringLiteral("rt-alice"));
    // Token is the access token the suite's scenario lists for Alice.
    credential->setAccessToken(Token);
    ASSERT_TRUE(stack.engine->keychain().setCredential(credential, Alice, true));

    stack.engine->setActivityMonitor(&monitor);
    // name is captured by value, so each observer records its own notification name.
    for (const TDWNotificationName name : {TDWNotifications::RetrievalStarted, TDWNotifications::RetrievalAttempted}) {
        m_tokens.append(TDWNotificationCenter::defaultCenter().addObserver(name, [this, name](const TDWNotification &) {
            std::lock_guard lock(m_mutex);
            m_notifications.append(name);
        }));
    }
    TDWLog::setObserver([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        log.append(line);
    });
}

void DownloadTest::TearDown()
{
    // What the test's operations posted to this thread is delivered here, not in the next test.
    QCoreApplication::processEvents();
    // The observers and the monitor are removed only after the delivery above, so nothing that
    // arrives afterwards is recorded for this fixture.
    TDWLog::setObserver({});
    for (quint64 token : m_tokens)
        TDWNotificationCenter::defaultCenter().removeObserver(token);
    stack.engine->setActivityMonitor(nullptr);
    TDWUserDefaults *defaults = &stack.engine->defaults();
    // The three keys SetUp wrote are removed, leaving the defaults as they were before this test.
    for (const QString &key : {QStringLiteral("altbackuploc"), QStringLiteral("lockBackupFiles"), QStringLiteral("dontbackuppredicate")})
        defaults->removeObjectForKey(key);
}

TDWManagedObjectID DownloadTest::seed(const Seed &seed)
{
    TDWManagedObjectContext &moc = *stack.moc;
    const TDWAccount::Ptr account = TDWAccount::byUsername(Alice, moc, nullptr);
    const TDWDoc::Ptr doc = TDWDoc::newWithMoc(moc, stack.store(Alice, seed.service));
    // Numbers count from 1 in each test: the first seed with Seed's defaults gets docId item1,
    // folder <account dir>/Item1, revision folder <account dir>/Item1/1 and file <account
    // dir>/Item1/1/Report.pdf.
    const QString number = QString::number(m_nextDocId++);
    doc->setDocId(QStringLiteral("item") + number);
    doc->setService(seed.service);
    doc->setAccountUsername(Alice);
    doc->setDocType(seed.docType);
    doc->setDirPath(account->dirPath() + QStringLiteral("/Item") + number);
    const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(moc, stack.store(Alice, seed.service));
    rev->setDoc(doc);
    rev->setTitle(seed.title);
    rev->setLatest(true);
    rev->setDirPath(doc->dirPath() + QStringLiteral("/1"));
    rev->setFilePath(rev->dirPath() + QLatin1Char('/') + seed.title);
    rev->setContentUrl(seed.contentUrl);
    rev->setExportStatus(seed.exportStatus);
    rev->setPhotoEtag(seed.photoEtag);
    rev->setXmlString(seed.xmlString);
    // An empty listing stores nothing, leaving the revision without a jsonDictionary property.
    if (!seed.listed.isEmpty())
        rev->setExtensibleProperty(seed.listed, QStringLiteral("jsonDictionary"));
    TDWError error;
    // On failure the store's error description is printed with the expectation.
    EXPECT_TRUE(moc.save(&error)) << error.description().toStdString();
    return rev->objectID();
}

TDWManagedObjectID DownloadTest::seedFile(const QString &contentUrl, qint64 exportStatus, const QVariantMap &listed)
{
    Seed file;
    file.contentUrl = contentUrl;
    file.exportStatus = exportStatus;
    file.listed = listed;
    return seed(file);
}

void DownloadTest::run(const QString &className, const TDWManagedObjectID &revId, bool cancelFirst)
{
    const std::shared_ptr<TDWOperation> operation(stack.engine->part<TDWExportOperationClasses>().create(className, *stack.engine, revId, Alice));
    ASSERT_TRUE(operation) << className.toStdString() << " is not registered";
    // With cancelFirst the operation is cancelled before start(), so it starts already cancelled.
    if (cancelFirst)
        operation->cancel();
    operation->start();
    operation->waitUntilFinished();
    // Delivers what the monitor posted to this (the main) thread.
    QCoreApplication::processEvents();
}

TDWDocRev::Ptr DownloadTest::stored(const TDWManagedObjectID &revId)
{
    // Each call replaces m_readMoc and destroys the context that read the previous answer, so only
    // the latest answer is backed by a live context.
    m_readMoc = stack.engine->masterStore().newMoc();
    return std::dynamic_pointer_cast<TDWDocRev>(m_readMoc->existingObjectWithID(revId, nullptr));
}

QString DownloadTest::pathOf(const TDWManagedObjectID &revId)
{
    const TDWDocRev::Ptr rev = stored(revId);
    // The file lies under the backed-up items folder of the item's service, at the revision's
    // relative file path.
    return QDir(TDWFileMgr::backedUpItemsPathForService(rev->doc()->service())).filePath(rev->filePath());
}

QByteArray DownloadTest::fileAt(const TDWManagedObjectID &revId)
{
    QFile file(pathOf(revId));
    // A file that cannot be opened reads as the text "<no file>".
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

QStringList DownloadTest::strayFiles(const TDWManagedObjectID &revId)
{
    const QFileInfo file(pathOf(revId));
    // Hidden and system entries are listed as well; folders are not.
    QStringList names = QDir(file.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(file.fileName());
    return names;
}

int DownloadTest::notificationsPosted(TDWNotificationName name)
{
    // Posts still queued for this thread are delivered before counting, so notifications from
    // finished work are included.
    QCoreApplication::processEvents();
    std::lock_guard lock(m_mutex);
    return int(m_notifications.count(name));
}

} // namespace dltest

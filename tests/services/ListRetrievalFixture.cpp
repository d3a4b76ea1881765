/*
 * Runs one item-list retrieval against the server held in s_fake and reads back what it left in
 * the store, on disk and in the log. startFake and stopFake bracket a whole suite and own s_fake.
 * SetUp clears the server's scenario state and request log for each test, hooks the activity
 * monitor and captures log lines. run and runInIteration build the operation by its registered
 * class, queue it and wait up to 60 seconds. The store helpers each go through stack.moc and reset
 * it afterwards, so the next read comes from saved data rather than cached objects.
 */
#include "ListRetrievalFixture.h"

#include "TestSupport.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWApiBackupOperation.h"
#include "agent/TDWListRetrievalOperation.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDataProperty.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>
#include <QUrlQuery>

namespace listtest {

// Shared by every test of the suite; it is null outside startFake..stopFake, and fake()
// dereferences it without a check.
tdwtest::FakeGoogleServer *ListRetrievalTest::s_fake = nullptr;

void ListRetrievalTest::startFake(const QJsonObject &scenario)
{
    s_fake = new tdwtest::FakeGoogleServer;
    // ASSERT_TRUE only returns from this function; s_fake is already set, so stopFake still
    // deletes a server that failed to start.
    ASSERT_TRUE(s_fake->start(scenario));
}

void ListRetrievalTest::stopFake()
{
    delete s_fake;
    s_fake = nullptr;
}

void ListRetrievalTest::SetUp()
{
    // The engine belongs to the per-test stack, so registration is repeated for each test.
    TDWRegisterClasses(*stack.engine);
    // Clearing both the scenario state and the recorded requests keeps queries() limited to this
    // test's own requests.
    s_fake->control(QStringLiteral("reset"), QJsonDocument(QJsonObject{}));
    s_fake->clearRequests();
    stack.engine->setActivityMonitor(&monitor);
    // Appends take m_logMutex, the same lock logged() holds while it reads, so a line arriving
    // during a check cannot race the scan.
    TDWLog::setObserver([this](const QString &line) {
        std::lock_guard lock(m_logMutex);
        log.append(line);
    });
}

void ListRetrievalTest::TearDown()
{
    // The observer captures this, so it is cleared before the fixture is destroyed.
    TDWLog::setObserver({});
    stack.engine->setActivityMonitor(nullptr);
}

void ListRetrievalTest::addAccount(const QStringList &services, bool limitGoogleDocs)
{
    // As in any void helper, a failed ASSERT_TRUE returns from addAccount only, and the calling
    // test goes on.
    ASSERT_TRUE(TDWAccount::addAccountWithUsername(*stack.engine, User, {}, 1, services, limitGoogleDocs, *stack.moc));
    auto credential = std::make_shared<TDWCredential>();
    credential->setAccessToken(Token);
    credential->setRefreshToken(QStringLiteral("rt-user"));
    // The token expires an hour after the current clock value.
    credential->setAccessTokenExpires(TDWClock::now().addSecs(3600));
    credential->setServiceIds(services);
    ASSERT_TRUE(stack.engine->keychain().setCredential(credential, User, true));
}

TDWManagedObjectID ListRetrievalTest::newIteration(const QDateTime &start)
{
    const TDWBackupIteration::Ptr iteration = TDWBackupIteration::newWithMoc(*stack.moc);
    // Whole seconds, as every date the store keeps.
    iteration->setIterationStartTime(start.isValid() ? start : QDateTime::fromSecsSinceEpoch(TDWClock::now().toSecsSinceEpoch(), Qt::UTC));
    // The ID is read only after the save, and reset then empties the context so the operation and
    // later reads load the iteration from the store.
    TDWError error;
    EXPECT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
    const TDWManagedObjectID id = iteration->objectID();
    stack.moc->reset();
    return id;
}

RunOutcome ListRetrievalTest::run(const QString &service)
{
    return runInIteration(service, newIteration());
}

RunOutcome ListRetrievalTest::runInIteration(const QString &service, const TDWManagedObjectID &iterationId)
{
    RunOutcome outcome;
    std::unique_ptr<TDWListRetrievalOperation> made =
        stack.engine->part<TDWListRetrievalClasses>().create(TDWApiBackupOperation::ListRetrievalClass, *stack.engine, User, service, iterationId, nullptr);
    EXPECT_TRUE(made);
    if (!made)
        return outcome;
    // The queue is handed shared ownership, while this function keeps its own reference to poll
    // and to read the failure afterwards.
    const std::shared_ptr<TDWListRetrievalOperation> retrieval(std::move(made));
    TDWOperationQueue queue;
    queue.addOperation(retrieval);
    // On a timeout finished stays false, but the failure and monitor status are still read.
    outcome.finished = tdwtest::waitUntil([&] { return retrieval->isFinished(); }, std::chrono::seconds(60));
    outcome.failure = retrieval->failureCause();
    // The last record for this user and service decides; succeeded is true only if its status is
    // RetrievingList.
    for (const TDWActivityMonitorBackupStatus &record : monitor.currentStatusValues())
        if (record.accountUsername == User && record.service == service)
            outcome.succeeded = record.status == TDWActivityMonitor::RetrievingList;
    stack.moc->reset();
    return outcome;
}

QMap<QString, bool> ListRetrievalTest::items(const QString &service)
{
    QMap<QString, bool> found;
    TDWError error;
    // A failed fetch yields an empty map; a duplicate docId keeps the last document's deleted
    // flag.
    for (const TDWDoc::Ptr &doc : TDWDoc::allByStore(store(service), *stack.moc, &error).value_or(QList<TDWDoc::Ptr>()))
        found.insert(doc->docId(), doc->deleted());
    stack.moc->reset();
    return found;
}

QString ListRetrievalTest::dataProperty(const QString &service, const QString &name)
{
    const QString value = TDWDataProperty::propertyValueForName(name, store(service), *stack.moc);
    stack.moc->reset();
    return value;
}

void ListRetrievalTest::setDataProperty(const QString &service, const QString &name, const QString &value)
{
    // Only a null QString removes; an empty but non-null value is stored as an empty property.
    if (value.isNull())
        TDWDataProperty::removePropertyForName(name, store(service), *stack.moc);
    else
        TDWDataProperty::setPropertyValue(value, name, store(service), *stack.moc);
    TDWError error;
    EXPECT_TRUE(stack.moc->save(&error));
    stack.moc->reset();
}

QString ListRetrievalTest::pageFolder(const QString &service)
{
    TDWError error;
    const TDWAccount::Ptr account = TDWAccount::byUsername(User, *stack.moc, &error);
    // Without the account, dirPath is empty and the result is the service's list folder itself.
    const QString dirPath = account ? account->dirPath() : QString();
    stack.moc->reset();
    return QDir(TDWFileMgr::itemListXmlPathForService(service)).filePath(dirPath);
}

QStringList ListRetrievalTest::queries(const QString &path)
{
    QStringList found;
    for (const QJsonValue &request : s_fake->requestsTo(path))
        found << request.toObject().value(QStringLiteral("query")).toString();
    return found;
}

bool ListRetrievalTest::logged(const QString &fragment) const
{
    std::lock_guard lock(m_logMutex);
    // A substring match anywhere in any captured line is enough.
    for (const QString &line : log)
        if (line.contains(fragment))
            return true;
    return false;
}

} // namespace listtest

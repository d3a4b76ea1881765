/*
 * Implements the entries fixture: SetUp gives Alice five services, and run() saves a backup
 * iteration at the given hour and builds a TDWDocListEntryProcessor for it. The readers open a
 * fresh context on each call to see what processing stored. The processor and the reader are owned
 * here and released in TearDown.
 */
#include "EntriesFixture.h"

#include "common/TDWFileMgr.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"

namespace entrytest {

TDWDocEntry entry(const QString &docId, const QString &title, const QString &docType, const QString &etag, const QDateTime &modified)
{
    TDWDocEntry made;
    made.setDocId(docId);
    made.setTitle(title);
    made.setDocType(docType);
    made.setEtag(etag);
    made.setLastModifiedDate(modified);
    return made;
}

void EntriesTest::SetUp()
{
    stack.addAccount(Alice, {QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar"), QStringLiteral("reader"),
                             QStringLiteral("picasaweb")});
}

void EntriesTest::TearDown()
{
    // The skip-predicate key is removed as well, so a value one test set does not reach the next.
    m_processor.reset();
    m_reader.reset();
    stack.engine->defaults().removeObjectForKey(QStringLiteral("dontbackuppredicate"));
}

TDWDocListEntryProcessor &EntriesTest::run(int hour, const QString &service, TDWServiceDelegate *delegate)
{
    start = dotest::at(hour);
    auto iteration = TDWBackupIteration::newWithMoc(*stack.moc);
    iteration->setIterationStartTime(start);
    EXPECT_TRUE(stack.moc->save(nullptr));
    const QString folderType = stack.engine->serviceTable().serviceConfig(service).folderType;
    // Each call replaces m_processor and destroys the previous one, so the returned reference
    // holds only until the next run() or TearDown.
    m_processor = std::make_unique<TDWDocListEntryProcessor>(*stack.engine, Alice, service, iteration->objectID(), stack.store(Alice, service), folderType,
                                                             delegate);
    stack.moc->reset();
    return *m_processor;
}

TDWDoc::Ptr EntriesTest::doc(const QString &docId, const QString &service)
{
    // Each call opens a new reader and drops the previous one; revisions(), latest() and
    // parentLinks() all answer from the reader their own doc() call made.
    m_reader = stack.engine->masterStore().newMoc();
    return TDWDoc::byDocId(docId, stack.store(Alice, service), *m_reader, nullptr);
}

QList<TDWDocRev::Ptr> EntriesTest::revisions(const QString &docId, const QString &service)
{
    const TDWDoc::Ptr item = doc(docId, service);
    if (!item)
        return {};
    QList<TDWDocRev::Ptr> all = item->docRevs();
    // Row ids follow the order in which the rows were stored.
    std::sort(all.begin(), all.end(), [](const TDWDocRev::Ptr &a, const TDWDocRev::Ptr &b) { return a->objectID().rowId() < b->objectID().rowId(); });
    return all;
}

TDWDocRev::Ptr EntriesTest::latest(const QString &docId, const QString &service)
{
    const TDWDoc::Ptr item = doc(docId, service);
    // Reads through the reader that doc() has just made.
    return item ? TDWDocRev::latestForDoc(item, QDateTime(), *m_reader, nullptr) : nullptr;
}

QList<TDWDocParent::Ptr> EntriesTest::parentLinks(const QString &docId, const QString &service)
{
    const TDWDoc::Ptr item = doc(docId, service);
    return item ? item->parentDocs() : QList<TDWDocParent::Ptr>();
}

QString EntriesTest::itemsPath(const QString &service)
{
    return TDWFileMgr::backedUpItemsPathForService(service);
}

} // namespace entrytest

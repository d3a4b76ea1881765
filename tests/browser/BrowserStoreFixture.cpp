/*
 * Builds metadata objects for one account whose four service stores SetUp creates. Each helper
 * makes one object in the stack's context, placed in a store and dated by hour through at();
 * nothing is written until save(). sqlTitles and memoryTitles select DocRev objects with the same
 * predicate, one by an SQL fetch and one by evaluating it over every revision in memory, and both
 * give sorted titles that tests compare.
 */
#include "BrowserStoreFixture.h"

#include "dataobjects/TDWEntityFetch.h"

namespace browsertest {

void BrowserStoreFixture::SetUp()
{
    stack.addAccount(Alice, {QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar")});
    // A missing store stops SetUp, and with it the test, before any helper hands a null store to a
    // new object.
    for (const QString &service : {QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar")})
        ASSERT_TRUE(store(service));
}

TDWDoc::Ptr BrowserStoreFixture::doc(const QString &service, const QString &docId, const QString &docType)
{
    auto doc = TDWDoc::newWithMoc(*stack.moc, store(service));
    doc->setDocId(docId);
    doc->setDocType(docType);
    doc->setAccountUsername(Alice);
    doc->setService(service);
    doc->setIncludeInStatus(true);
    return doc;
}

TDWDocRev::Ptr BrowserStoreFixture::revision(const TDWDoc::Ptr &doc, const QString &title, int first, int obsoleted, qint64 status)
{
    // A revision goes into its document's store, so a revision of a "docs" document always lands
    // in the docs store.
    auto revision = TDWDocRev::newWithMoc(*stack.moc, doc->persistentStore());
    revision->setDoc(doc);
    revision->setTitle(title);
    revision->setSortTitle(title);
    revision->setFirstSeenDate(at(first));
    // With first 2 and obsoleted 5, the revision was last seen at hour 4, is obsoleted at 5 and is
    // not latest. With obsoleted 0, it was last seen at hour 2, has no obsoleted date and is
    // latest.
    revision->setLastSeenDate(at(obsoleted ? obsoleted - 1 : first));
    if (obsoleted)
        revision->setObsoletedDate(at(obsoleted));
    revision->setLatest(obsoleted == 0);
    revision->setExportStatus(status);
    return revision;
}

TDWMailFolder::Ptr BrowserStoreFixture::folder(const QString &path, qint64 type, int first, int obsoleted)
{
    auto folder = TDWMailFolder::newWithMoc(*stack.moc, store(QStringLiteral("mail")));
    folder->setAccountUsername(Alice);
    folder->setFolderPath(path);
    folder->setFolderType(type);
    folder->setBackup(true);
    folder->setCurrent(obsoleted == 0);
    folder->setFirstSeenDate(at(first));
    if (obsoleted)
        folder->setObsoletedDate(at(obsoleted));
    return folder;
}

TDWMailItem::Ptr BrowserStoreFixture::link(const TDWDoc::Ptr &message, const TDWMailFolder::Ptr &folder, int first, int obsoleted)
{
    auto item = TDWMailItem::newWithMoc(*stack.moc, store(QStringLiteral("mail")));
    item->setMessageDoc(message);
    item->setMailFolder(folder);
    item->setCurrent(obsoleted == 0);
    item->setFirstSeenDate(at(first));
    if (obsoleted)
        item->setObsoletedDate(at(obsoleted));
    return item;
}

TDWDocParent::Ptr BrowserStoreFixture::parent(const TDWDoc::Ptr &child, const TDWDoc::Ptr &parentDoc, int first, int obsoleted)
{
    // The link lives in the child's store, not the parent's.
    auto link = TDWDocParent::newWithMoc(*stack.moc, child->persistentStore());
    link->setDoc(child);
    link->setParentDoc(parentDoc);
    link->setAssocCurrent(obsoleted == 0);
    link->setFirstSeenDate(at(first));
    if (obsoleted)
        link->setObsoletedDate(at(obsoleted));
    return link;
}

void BrowserStoreFixture::save()
{
    // A failed save stops only this helper; the calling test keeps running.
    ASSERT_TRUE(stack.moc->save(nullptr));
}

QStringList BrowserStoreFixture::sqlTitles(const TDWPredicate &predicate, const QString &service)
{
    TDWError error;
    const auto found = TDWEntityFetch(*stack.moc, QStringLiteral("DocRev")).where(predicate).in(store(service)).objects<TDWDocRev>(&error);
    // On failure, the message names both the error and the predicate's format, and the titles come
    // back empty.
    EXPECT_TRUE(found) << error.description().toStdString() << " -- " << predicate.predicateFormat().toStdString();
    QStringList titles;
    for (const TDWDocRev::Ptr &revision : found.value_or(QList<TDWDocRev::Ptr>()))
        titles << revision->title();
    titles.sort();
    return titles;
}

QStringList BrowserStoreFixture::memoryTitles(const TDWPredicate &predicate, const QString &service)
{
    // Fetches every revision without SQL filtering and ignores fetch errors; the predicate is then
    // applied to each revision in turn.
    const auto all = TDWEntityFetch(*stack.moc, QStringLiteral("DocRev")).where(TDWPredicate::truePredicate()).in(store(service)).objects<TDWDocRev>(nullptr);
    QStringList titles;
    for (const TDWDocRev::Ptr &revision : all.value_or(QList<TDWDocRev::Ptr>())) {
        TDWError error;
        if (predicate.evaluate(*revision, &error))
            titles << revision->title();
        // Each revision's evaluation error fails the test separately, and that revision's title is
        // left out.
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    }
    // Sorting makes the result independent of fetch order, so it compares directly with sqlTitles.
    titles.sort();
    return titles;
}

} // namespace browsertest

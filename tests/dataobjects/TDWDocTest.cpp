/*
 * Tests the store-scoped lookups on TDWDoc and the dated parent links and revisions of
 * TDWDocParent and TDWDocRev. Each test starts from one account with a "docs" store and a "mail"
 * store. It builds items through the doc helper in the stack's shared context, saves them or
 * leaves them unsaved, and checks the fetches. The checks cover staying inside the store passed
 * in, seeing unsaved objects in the same context, logging duplicates, and failing with an error
 * when no store is given.
 */
#include "DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"

#include <gtest/gtest.h>

namespace {

using dotest::at;

const QString Alice = QStringLiteral("alice@example.com");

class TDWDocTest : public ::testing::Test
{
protected:
    // The account must exist before its stores can be fetched; the assertion ends the test early
    // if either store is missing.
    void SetUp() override
    {
        stack.addAccount(Alice);
        docs = stack.store(Alice, QStringLiteral("docs"));
        mail = stack.store(Alice, QStringLiteral("mail"));
        ASSERT_TRUE(docs && mail);
    }

    // Makes an unsaved item in the stack's context; the service is chosen by comparing the store
    // pointer, so any store other than mail yields "docs".
    TDWDoc::Ptr doc(const TDWPersistentStorePtr &store, const QString &docId, const QString &docType = QStringLiteral("file"))
    {
        auto doc = TDWDoc::newWithMoc(*stack.moc, store);
        doc->setDocId(docId);
        doc->setDocType(docType);
        doc->setAccountUsername(Alice);
        doc->setService(store == mail ? QStringLiteral("mail") : QStringLiteral("docs"));
        return doc;
    }

    dotest::MetadataStack stack;
    TDWPersistentStorePtr docs;
    TDWPersistentStorePtr mail;
};

TEST_F(TDWDocTest, LookupsByIdStayInTheirStoreAndSeeUnsavedItems)
{
    doc(docs, QStringLiteral("a"));
    doc(mail, QStringLiteral("a"));
    ASSERT_TRUE(stack.moc->save(nullptr));
    // Unsaved items in the same context must be visible to fetches, so "b" is found without a
    // save.
    const auto placeholder = doc(docs, QStringLiteral("b")); // made earlier on the same page, not saved yet

    EXPECT_EQ(TDWDoc::byDocId(QStringLiteral("b"), docs, *stack.moc, nullptr), placeholder);
    EXPECT_EQ(TDWDoc::byDocId(QStringLiteral("a"), docs, *stack.moc, nullptr)->persistentStore(), docs);
    // "b" exists only in docs; a lookup scoped to mail must not reach across stores.
    EXPECT_FALSE(TDWDoc::byDocId(QStringLiteral("b"), mail, *stack.moc, nullptr));

    // The unknown id "zz" is left out of the map rather than failing the whole fetch.
    const auto byIds = TDWDoc::byDocIds({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("zz")}, docs, *stack.moc, nullptr);
    ASSERT_TRUE(byIds);
    EXPECT_EQ(QSet<QString>(byIds->keyBegin(), byIds->keyEnd()), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    const auto none = TDWDoc::byDocIds({}, docs, *stack.moc, nullptr);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    // Two: the saved "a" and the unsaved "b" of docs; mail's "a" is not counted.
    EXPECT_EQ(TDWDoc::countByStore(docs, *stack.moc, nullptr), 2);
    EXPECT_EQ(TDWDoc::allByStore(mail, *stack.moc, nullptr)->size(), 1);
}

TEST_F(TDWDocTest, FolderNamesInUseAreTheLowerCasedLastPartsOfItemFoldersOfThatStoreOnly)
{
    struct Item
    {
        const char *docId;
        const char *docType;
        const char *dirPath;
    };
    // Only items with a non-empty folder path count, and only if their type is not a grouping;
    // empty and unset paths add nothing.
    const Item items[] = {
        {"report", "file", "alice at example dot com/Report"},
        {"mixed", "document", "alice at example dot com/MiXed Case"},
        {"box", "folder", "alice at example dot com/Box"},  // a grouping's folder is no item folder
        {"none", "file", ""},
        {"unset", "file", nullptr},
    };
    for (const Item &item : items) {
        const auto made = doc(docs, QString::fromUtf8(item.docId), QString::fromUtf8(item.docType));
        if (item.dirPath)
            made->setDirPath(QString::fromUtf8(item.dirPath));
    }
    // An item of the mail store, whose folder name must not leak into the docs result.
    doc(mail, QStringLiteral("other"))->setDirPath(QStringLiteral("alice at example dot com/Elsewhere"));
    ASSERT_TRUE(stack.moc->save(nullptr));

    const std::optional<QSet<QString>> names = TDWDoc::folderNamesInUse(stack.engine->serviceTable(), docs, *stack.moc, nullptr);
    ASSERT_TRUE(names);
    // Each name is the last path part lower-cased, so "MiXed Case" becomes "mixed case".
    EXPECT_EQ(*names, (QSet<QString>{QStringLiteral("report"), QStringLiteral("mixed case")}));
    TDWError error;
    // A null store is refused: the result is empty and the error is filled.
    EXPECT_FALSE(TDWDoc::folderNamesInUse(stack.engine->serviceTable(), nullptr, *stack.moc, &error));
    EXPECT_FALSE(error.isNull());
}

// With two saved items sharing id "a", the one created first is returned and the clash is logged.
TEST_F(TDWDocTest, ADuplicateIdIsLoggedAndTheFirstReturned)
{
    const auto first = doc(docs, QStringLiteral("a"));
    doc(docs, QStringLiteral("a"));
    ASSERT_TRUE(stack.moc->save(nullptr));
    tdwtest::LogCapture log;
    EXPECT_EQ(TDWDoc::byDocId(QStringLiteral("a"), docs, *stack.moc, nullptr), first);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Multiple document results for ID a")));
}

TEST_F(TDWDocTest, FetchesWithoutAStoreFailInsteadOfSearchingEveryStore)
{
    doc(docs, QStringLiteral("a"));
    ASSERT_TRUE(stack.moc->save(nullptr));
    tdwtest::LogCapture log;
    TDWError error;
    EXPECT_FALSE(TDWDoc::byDocId(QStringLiteral("a"), nullptr, *stack.moc, &error));
    // Passing an error pointer hands the failure to the caller, so the lookup itself must not log.
    EXPECT_FALSE(error.isNull());
    // The caller that takes the error decides what it means, and logs it.
    EXPECT_FALSE(log.contains(QStringLiteral("ERROR: [Doc byDocId...]")));
    // One that does not leaves the line to the lookup.
    EXPECT_FALSE(TDWDoc::byDocId(QStringLiteral("a"), nullptr, *stack.moc, nullptr));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: [Doc byDocId...] -- NSError error: ")));
}

// Deleted items are skipped when matching a sequence number; two live matches yield no result.
TEST_F(TDWDocTest, AllMailSequenceIgnoresDeletedItemsAndRefusesTwins)
{
    const auto deleted = doc(mail, QStringLiteral("1"));
    deleted->setAllMailSeq(10);
    deleted->setDeleted(true);
    const auto live = doc(mail, QStringLiteral("2"));
    live->setAllMailSeq(10);
    ASSERT_TRUE(stack.moc->save(nullptr));
    EXPECT_EQ(TDWDoc::byAllMailMessageSequence(10, mail, *stack.moc, nullptr), live);

    // The third item is unsaved yet live, so sequence 10 now has two live matches and the lookup
    // returns null with a log line.
    doc(mail, QStringLiteral("3"))->setAllMailSeq(10);
    tdwtest::LogCapture log;
    EXPECT_FALSE(TDWDoc::byAllMailMessageSequence(10, mail, *stack.moc, nullptr));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: multiple results in byAllMailMessageSequence")));
    EXPECT_FALSE(TDWDoc::byAllMailMessageSequence(11, mail, *stack.moc, nullptr));
}

TEST_F(TDWDocTest, TypeAndMessageIdFetches)
{
    doc(docs, QStringLiteral("f"), QStringLiteral("folder"));
    doc(docs, QStringLiteral("d"), QStringLiteral("document"));
    doc(docs, QStringLiteral("c"), QStringLiteral("comment"));
    doc(mail, QStringLiteral("m1"), QStringLiteral("message"))->setGmailMessageId(QStringLiteral("101"));
    doc(mail, QStringLiteral("m2"), QStringLiteral("message"))->setGmailMessageId(QStringLiteral("102"));
    ASSERT_TRUE(stack.moc->save(nullptr));
    // Types in the list are excluded, so of folder, document and comment only "d" remains.
    const auto notFolders = TDWDoc::byDocTypesNotIn({QStringLiteral("folder"), QStringLiteral("comment")}, docs, *stack.moc, nullptr);
    ASSERT_TRUE(notFolders);
    ASSERT_EQ(notFolders->size(), 1);
    EXPECT_EQ(notFolders->first()->docId(), QStringLiteral("d"));
    // The repeated "101" collapses to one match and the unknown "999" adds nothing.
    const auto messages = TDWDoc::byGmailMessageIds({QStringLiteral("101"), QStringLiteral("101"), QStringLiteral("999")}, mail, *stack.moc, nullptr);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1);
    EXPECT_EQ(messages->first()->docId(), QStringLiteral("m1"));
}

TEST_F(TDWDocTest, ContainersAreWhatTheServiceTableSays)
{
    // The answer comes from the service table; an unknown type and a null string are not
    // groupings.
    const QList<QPair<QString, bool>> cases{
        {QStringLiteral("folder"), true}, {QStringLiteral("group"), true}, {QStringLiteral("file"), false},
        {QStringLiteral("nosuchtype"), false}, {QString(), false},
    };
    for (const auto &[type, grouping] : cases)
        EXPECT_EQ(doc(docs, QStringLiteral("x"), type)->isGrouping(stack.engine->serviceTable()), grouping) << type.toStdString();
}

// A link kept by listings at T1 and T2 and missing from the listing at T3.
TEST_F(TDWDocTest, DatedLinkOfThreeListings)
{
    const auto folder = doc(docs, QStringLiteral("folder"), QStringLiteral("folder"));
    const auto file = doc(docs, QStringLiteral("file"));
    // Simulates one listing at a time. When listed, the current link is reused or created with its
    // first-seen date, and its last-seen date is moved to that time. The test relies on forDoc
    // returning only links not seen at that time, which are then marked not current and obsoleted
    // then.
    auto listing = [&](const QDateTime &time, bool listed) {
        if (listed) {
            auto link = TDWDocParent::currentForDoc(file, folder, *stack.moc);
            if (!link) {
                link = TDWDocParent::newWithMoc(*stack.moc, docs);
                link->setDoc(file);
                link->setParentDoc(folder);
                link->setFirstSeenDate(time);
                link->setAssocCurrent(true);
            }
            link->setLastSeenDate(time);
        }
        for (const auto &unconfirmed : TDWDocParent::forDoc(file, time, *stack.moc).value_or(QList<TDWDocParent::Ptr>())) {
            unconfirmed->setAssocCurrent(false);
            unconfirmed->setObsoletedDate(time);
        }
        // Saving after each listing lets the next listing's fetches see the updated link.
        ASSERT_TRUE(stack.moc->save(nullptr));
    };
    listing(at(1), true);
    listing(at(2), true);
    EXPECT_TRUE(TDWDocParent::currentParentDocExistsFor(file, *stack.moc));
    listing(at(3), false);

    // All three listings act on one link: first seen T1, last seen T2, obsoleted T3.
    const auto links = file->parentDocs();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.first()->firstSeenDate(), at(1));
    EXPECT_EQ(links.first()->lastSeenDate(), at(2));
    EXPECT_EQ(links.first()->obsoletedDate(), at(3));
    EXPECT_FALSE(TDWDocParent::currentParentDocExistsFor(file, *stack.moc));
    // The folder sees the same link from the parent side.
    EXPECT_EQ(folder->childDocs(), links);

    // The revision stays valid throughout; only the link decides where it lies.
    auto revision = TDWDocRev::newWithMoc(*stack.moc, docs);
    revision->setDoc(file);
    revision->setFirstSeenDate(at(1));
    revision->setLatest(true);
    ASSERT_TRUE(stack.moc->save(nullptr));
    // At T2 the link is valid, so the folder holds the file; at T3 it is obsoleted, so the folder
    // is empty.
    EXPECT_EQ(TDWDocRev::latestNotDeletedInGroup(folder, at(2), *stack.moc, nullptr)->size(), 1);
    EXPECT_TRUE(TDWDocRev::latestNotDeletedInGroup(folder, at(3), *stack.moc, nullptr)->isEmpty());
    // An invalid date asks for the current state, and the link is no longer current.
    EXPECT_TRUE(TDWDocRev::latestNotDeletedInGroup(folder, {}, *stack.moc, nullptr)->isEmpty());
    // At T2 the file lies in the folder and is not top level; at T3 it has no parent link and
    // counts. The folder has no revision, so it is never counted.
    EXPECT_EQ(TDWDocRev::topLevelItemsByStore(docs, at(2), *stack.moc, nullptr)->size(), 0);
    EXPECT_EQ(TDWDocRev::topLevelItemsByStore(docs, at(3), *stack.moc, nullptr)->size(), 1);

    // The comparison is strict: a link obsoleted at T3 is not obsoleted before T3.
    EXPECT_TRUE(TDWDocParent::obsoletedBefore(at(3), docs, *stack.moc)->isEmpty());
    EXPECT_EQ(TDWDocParent::obsoletedBefore(at(4), docs, *stack.moc)->size(), 1);
}

TEST_F(TDWDocTest, LinksOfUnsavedItemsAreFound)
{
    const auto folder = doc(docs, QStringLiteral("folder"), QStringLiteral("folder"));
    const auto file = doc(docs, QStringLiteral("file"));
    // No link exists yet; the fetch must return null rather than fail.
    EXPECT_FALSE(TDWDocParent::currentForDoc(file, folder, *stack.moc));
    auto link = TDWDocParent::newWithMoc(*stack.moc, docs);
    link->setDoc(file);
    link->setParentDoc(folder);
    link->setAssocCurrent(true);
    // The unsaved link is found in the same context without a save.
    EXPECT_EQ(TDWDocParent::currentForDoc(file, folder, *stack.moc), link);
    EXPECT_TRUE(TDWDocParent::currentParentDocExistsFor(file, *stack.moc));
    // The folder itself has no parent link, so it reports none.
    EXPECT_FALSE(TDWDocParent::currentParentDocExistsFor(folder, *stack.moc));
    // A link whose child is gone: an unsaved item must not be taken for "no item".
    link->setDoc(nullptr);
    ASSERT_TRUE(stack.moc->save(nullptr));
    // A second context whose unsaved item the first context cannot resolve.
    auto other = stack.engine->masterStore().newMoc();
    const auto stranger = TDWDoc::newWithMoc(*other, docs);
    // A fresh unsaved item of the same context simply has no parent link and logs nothing.
    EXPECT_FALSE(TDWDocParent::currentParentDocExistsFor(TDWDoc::newWithMoc(*stack.moc, docs), *stack.moc));
    tdwtest::LogCapture log;
    // An unsaved item from another context yields false and a log line naming the mismatch.
    EXPECT_FALSE(TDWDocParent::currentParentDocExistsFor(stranger, *stack.moc));
    EXPECT_TRUE(log.contains(QStringLiteral("names an unsaved object of another context")));
}

} // namespace

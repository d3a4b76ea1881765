// The walk of a container's tree through the dated parent links.
#include "DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWDocTreeWalk.h"

#include <gtest/gtest.h>

namespace {

using dotest::at;

const QString Alice = QStringLiteral("alice@example.com");

class TDWDocTreeWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stack.addAccount(Alice);
        docs = stack.store(Alice, QStringLiteral("docs"));
        ASSERT_TRUE(docs);
    }

    TDWDoc::Ptr item(const QString &docId, const QString &docType = QStringLiteral("file"))
    {
        auto doc = TDWDoc::newWithMoc(*stack.moc, docs);
        doc->setDocId(docId);
        doc->setDocType(docType);
        doc->setAccountUsername(Alice);
        doc->setService(QStringLiteral("docs"));
        return doc;
    }
    TDWDoc::Ptr folder(const QString &docId) { return item(docId, QStringLiteral("folder")); }

    // A revision valid from `from` until `until` (open when invalid).
    void revision(const TDWDoc::Ptr &doc, const QString &title, const QDateTime &from, const QDateTime &until = {})
    {
        auto rev = TDWDocRev::newWithMoc(*stack.moc, docs);
        rev->setDoc(doc);
        rev->setTitle(title);
        rev->setFirstSeenDate(from);
        rev->setObsoletedDate(until);
        rev->setLatest(!until.isValid());
    }

    // A link of `child` in `parent` valid from `from` until `until` (current when invalid).
    void link(const TDWDoc::Ptr &child, const TDWDoc::Ptr &parent, const QDateTime &from, const QDateTime &until = {})
    {
        auto link = TDWDocParent::newWithMoc(*stack.moc, docs);
        link->setDoc(child);
        link->setParentDoc(parent);
        link->setFirstSeenDate(from);
        link->setObsoletedDate(until);
        link->setAssocCurrent(!until.isValid());
    }

    // The tree as the walk visits it: one line per item, indented by depth.
    QStringList tree(const TDWDoc::Ptr &top, const QDateTime &date)
    {
        QStringList lines;
        const TDWDocTreeWalk::Result result = TDWDocTreeWalk::walk(stack.engine->serviceTable(), top, date, *stack.moc, [&lines](const TDWDocRev::Ptr &rev, int depth) {
            lines << QString(2 * (depth - 1), QLatin1Char(' ')) + rev->title();
            return true;
        }, nullptr);
        EXPECT_EQ(result, TDWDocTreeWalk::Result::Finished);
        return lines;
    }

    dotest::MetadataStack stack;
    TDWPersistentStorePtr docs;
};

// Projects holds Garden and Lease at T1; by T3 the plan has moved from
// Projects into Garden and been renamed, Lease is gone from Projects, and a
// new folder Archive holds the lease.
TEST_F(TDWDocTreeWalkTest, TheTreeAsItStoodAtEachDate)
{
    const auto projects = folder(QStringLiteral("projects"));
    const auto garden = folder(QStringLiteral("garden"));
    const auto archive = folder(QStringLiteral("archive"));
    const auto plan = item(QStringLiteral("plan"));
    const auto lease = item(QStringLiteral("lease"));
    const auto shed = item(QStringLiteral("shed"));
    revision(projects, QStringLiteral("Projects"), at(1));
    revision(garden, QStringLiteral("Garden"), at(1));
    revision(archive, QStringLiteral("Archive"), at(3));
    revision(plan, QStringLiteral("plan"), at(1), at(3));
    revision(plan, QStringLiteral("Planting plan"), at(3));
    revision(lease, QStringLiteral("Lease"), at(1));
    revision(shed, QStringLiteral("shed"), at(1));
    link(garden, projects, at(1));
    link(shed, garden, at(1));
    link(plan, projects, at(1), at(3));
    link(plan, garden, at(3));
    link(lease, projects, at(1), at(3));
    link(archive, projects, at(3));
    link(lease, archive, at(3));
    ASSERT_TRUE(stack.moc->save(nullptr));

    const QStringList atFirst = {QStringLiteral("Garden"), QStringLiteral("  shed"), QStringLiteral("Lease"), QStringLiteral("plan")};
    const QStringList atThird = {QStringLiteral("Archive"), QStringLiteral("  Lease"), QStringLiteral("Garden"), QStringLiteral("  Planting plan"),
                                 QStringLiteral("  shed")};
    EXPECT_EQ(tree(projects, at(1)), atFirst);
    EXPECT_EQ(tree(projects, at(2)), atFirst);
    EXPECT_EQ(tree(projects, at(3)), atThird);
    EXPECT_EQ(tree(projects, {}), atThird) << "now: the current links and latest revisions";
    EXPECT_TRUE(tree(projects, at(0)).isEmpty()) << "before the first backup saw anything";
}

// Drive lets one item lie in several folders, and a store may hold links
// that make a folder its own ancestor: the walk visits an item once under
// each folder that holds it, and enters no folder that is already on its path.
TEST_F(TDWDocTreeWalkTest, EachItemOncePerPathAndNoFolderInsideItself)
{
    const auto a = folder(QStringLiteral("a"));
    const auto b = folder(QStringLiteral("b"));
    const auto c = folder(QStringLiteral("c"));
    const auto shared = item(QStringLiteral("shared"));
    revision(a, QStringLiteral("A"), at(1));
    revision(b, QStringLiteral("B"), at(1));
    revision(c, QStringLiteral("C"), at(1));
    revision(shared, QStringLiteral("shared"), at(1));
    link(b, a, at(1));
    link(c, b, at(1));
    link(a, c, at(1)); // A in C in B in A
    link(b, b, at(1)); // B in itself
    link(shared, a, at(1));
    link(shared, c, at(1));
    link(shared, c, at(1)); // the same link twice
    ASSERT_TRUE(stack.moc->save(nullptr));

    tdwtest::LogCapture log;
    EXPECT_EQ(tree(a, at(1)), (QStringList{QStringLiteral("B"), QStringLiteral("  C"), QStringLiteral("    shared"), QStringLiteral("shared")}));
    EXPECT_EQ(tree(c, {}), (QStringList{QStringLiteral("A"), QStringLiteral("  B"), QStringLiteral("  shared"), QStringLiteral("shared")}));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Skipped the folder “A” inside itself: it is its own ancestor.")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Skipped the folder “B” inside itself: it is its own ancestor.")));
}

TEST_F(TDWDocTreeWalkTest, TheVisitorStopsTheWalk)
{
    const auto top = folder(QStringLiteral("top"));
    revision(top, QStringLiteral("top"), at(1));
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        const auto file = item(name);
        revision(file, name, at(1));
        link(file, top, at(1));
    }
    ASSERT_TRUE(stack.moc->save(nullptr));
    QStringList visited;
    const auto result = TDWDocTreeWalk::walk(stack.engine->serviceTable(), top, at(1), *stack.moc, [&visited](const TDWDocRev::Ptr &rev, int) {
        visited << rev->title();
        return visited.size() < 2;
    }, nullptr);
    EXPECT_EQ(result, TDWDocTreeWalk::Result::Stopped);
    EXPECT_EQ(visited, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

} // namespace

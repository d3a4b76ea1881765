/*
 * Tests the list predicates of TDWNodePredicates: the current list, the deleted list, children of
 * a parent or a mail folder, and unlabeled mail, each at snapshot dates and now. titles() checks
 * every predicate by requiring SQL and in-memory evaluation to return the same rows. Two further
 * tests check that a predicate with parenthesized terms survives print and parse, and that an
 * iteration's start time with milliseconds survives a store reopen and still works as a snapshot
 * date.
 */
#include "BrowserStoreFixture.h"

#include "browser/TDWItemSearch.h"
#include "browser/TDWNodePredicates.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWEntityFetch.h"


namespace {

using namespace browsertest;
using namespace TDWNodePredicates;

const QString Docs = QStringLiteral("docs");

class TDWNodePredicatesTest : public BrowserStoreFixture
{
protected:
    // Both evaluations agree; their rows.
    QStringList titles(const TDWPredicate &predicate, const QString &service = Docs)
    {
        const QStringList sql = sqlTitles(predicate, service);
        // On a mismatch, the failure message prints the predicate's format.
        EXPECT_EQ(sql, memoryTitles(predicate, service)) << predicate.predicateFormat().toStdString();
        return sql;
    }
};

TEST_F(TDWNodePredicatesTest, AModifiedItemIsNeverDeletedAndADeletedOneIsDeletedFromItsEnd)
{
    // The plan was modified at hour 3; the picture deleted at hour 3; the
    // lease deleted at 3 and back at 5.
    const TDWDoc::Ptr plan = doc(Docs, QStringLiteral("plan"), QStringLiteral("file"));
    revision(plan, QStringLiteral("plan 1"), 1, 3);
    revision(plan, QStringLiteral("plan 2"), 3);
    const TDWDoc::Ptr picture = doc(Docs, QStringLiteral("pic"), QStringLiteral("file"));
    revision(picture, QStringLiteral("picture"), 1, 3)->setLatest(true);
    picture->setDeleted(true);
    const TDWDoc::Ptr lease = doc(Docs, QStringLiteral("lease"), QStringLiteral("file"));
    revision(lease, QStringLiteral("lease 1"), 1, 3);
    revision(lease, QStringLiteral("lease 2"), 5);
    save();

    const TDWPredicate all = TDWPredicate::truePredicate();
    // Nothing has been deleted or modified yet at hour 2, so the deleted list is empty.
    EXPECT_EQ(titles(deletedPredicateFor(all, at(2))), QStringList());
    // Obsoleted exactly at S: not in the snapshot, and deleted at S unless its item went on.
    EXPECT_EQ(titles(deletedPredicateFor(all, at(3))), (QStringList{QStringLiteral("lease 1"), QStringLiteral("picture")}));
    // At hour 4 the lease is still gone. Its second revision only counts from hour 5, as the next
    // check shows.
    EXPECT_EQ(titles(deletedPredicateFor(all, at(4))), (QStringList{QStringLiteral("lease 1"), QStringLiteral("picture")}));
    EXPECT_EQ(titles(deletedPredicateFor(all, at(5))), QStringList{QStringLiteral("picture")});
    EXPECT_EQ(titles(deletedPredicateFor(all, {})), QStringList{QStringLiteral("picture")});

    // At hour 2 every item shows its first revision.
    EXPECT_EQ(titles(currentListPredicateFor(all, at(2))), (QStringList{QStringLiteral("lease 1"), QStringLiteral("picture"), QStringLiteral("plan 1")}));
    // At hour 3 only "plan 2" is current: the picture is deleted and the lease's second revision
    // has not yet begun.
    EXPECT_EQ(titles(currentListPredicateFor(all, at(3))), QStringList{QStringLiteral("plan 2")});
    EXPECT_EQ(titles(currentListPredicateFor(all, {})), (QStringList{QStringLiteral("lease 2"), QStringLiteral("plan 2")}));
}

TEST_F(TDWNodePredicatesTest, FolderAndParentLinksCountByTheirOwnValidity)
{
    const TDWDoc::Ptr projects = doc(Docs, QStringLiteral("projects"), QStringLiteral("folder"));
    revision(projects, QStringLiteral("Projects"), 1);
    const TDWDoc::Ptr garden = doc(Docs, QStringLiteral("garden"), QStringLiteral("folder"));
    revision(garden, QStringLiteral("Garden"), 1);
    // Going by the checks below, Garden is a child of Projects at hour 2, but not at hour 3 or
    // now.
    parent(garden, projects, 1, 3);
    const TDWDoc::Ptr message = doc(QStringLiteral("mail"), QStringLiteral("m1"), QStringLiteral("message"));
    revision(message, QStringLiteral("hello"), 1);
    const TDWMailFolder::Ptr work = folder(QStringLiteral("Work"), 1, 1);
    link(message, work, 1, 3);
    save();

    EXPECT_EQ(titles(currentChildOfParentPredicate(projects->objectID(), at(2))), QStringList{QStringLiteral("Garden")});
    EXPECT_EQ(titles(currentChildOfParentPredicate(projects->objectID(), at(3))), QStringList());
    EXPECT_EQ(titles(currentChildOfParentPredicate(projects->objectID(), {})), QStringList());
    // A row's children: only its account's items of its service.
    EXPECT_EQ(titles(childrenOfDocPredicate(projects->objectID(), Docs, Alice, at(2))), QStringList{QStringLiteral("Garden")});
    EXPECT_EQ(titles(childrenOfDocPredicate(projects->objectID(), Docs, QStringLiteral("bob@example.com"), at(2))), QStringList());
    EXPECT_EQ(titles(childrenOfDocPredicate(projects->objectID(), QStringLiteral("contacts"), Alice, at(2))), QStringList());
    EXPECT_EQ(titles(childrenOfDocPredicate(projects->objectID(), Docs, Alice, {})), QStringList());
    const QString mail = QStringLiteral("mail");
    // Children of a mail folder follow the link's own dates: "hello" is listed at hour 2, but not
    // at hour 3 or now.
    EXPECT_EQ(titles(childOfMailFolderPredicate(work->objectID(), at(2)), mail), QStringList{QStringLiteral("hello")});
    EXPECT_EQ(titles(childOfMailFolderPredicate(work->objectID(), at(3)), mail), QStringList());
    EXPECT_EQ(titles(childOfMailFolderPredicate(work->objectID(), {}), mail), QStringList());
}

// Label, Unlabeled, DELETED, folder and "label:" lists are read as membership in
// SQL; they list what evaluation in memory lists, now and at every hour of a
// history of links, folders and items that come and go.
TEST_F(TDWNodePredicatesTest, MembershipListsAgreeWithEvaluationAtEveryDate)
{
    const QString mail = QStringLiteral("mail");
    // Four folders, the last of which, "Old", is created with a fourth argument of 4.
    const QList<TDWMailFolder::Ptr> folders{folder(QStringLiteral("INBOX"), 2, 1), folder(QStringLiteral("Work"), 1, 1),
                                            folder(QStringLiteral("Work/Plans"), 1, 2), folder(QStringLiteral("Old"), 1, 1, 4)};
    for (int i = 0; i < 24; ++i) {
        const TDWDoc::Ptr message = doc(mail, QStringLiteral("m%1").arg(i), QStringLiteral("message"));
        // Messages start at hour 1, 2 or 3, following i % 3.
        const int first = 1 + i % 3;
        // Messages 0, 4, 8, 12, 16 and 20 are modified. Of the rest, 5, 10 and 15 are deleted,
        // since 20 is already taken by the first branch.
        if (i % 4 == 0) {
            // Modified at hour 4.
            revision(message, QStringLiteral("message %1 v1").arg(i), first, 4);
            revision(message, QStringLiteral("message %1 v2").arg(i), 4);
        } else if (i % 5 == 0) {
            // Deleted at hour 5.
            revision(message, QStringLiteral("message %1").arg(i), first, 5)->setLatest(true);
            message->setDeleted(true);
        } else {
            revision(message, QStringLiteral("message %1").arg(i), first);
        }
        // Links that begin, end and move between folders; some messages have none.
        if (i % 6 != 5)
            link(message, folders[i % 4], first, i % 3 == 0 ? 3 + i % 4 : 0);
        // Messages 0, 7, 14 and 21 also get a link to the next folder, starting at hour 3.
        if (i % 7 == 0)
            link(message, folders[(i + 1) % 4], 3);
    }
    const TDWDoc::Ptr projects = doc(Docs, QStringLiteral("projects"), QStringLiteral("folder"));
    revision(projects, QStringLiteral("Projects"), 1);
    for (int i = 0; i < 6; ++i) {
        const TDWDoc::Ptr file = doc(Docs, QStringLiteral("f%1").arg(i), QStringLiteral("file"));
        revision(file, QStringLiteral("file %1").arg(i), 1 + i % 2);
        // Files 0 and 3 are passed 4 as the end of their parent link. The others are passed 0.
        parent(file, projects, 1 + i % 2, i % 3 == 0 ? 4 : 0);
    }
    save();

    const TDWPredicate all = TDWPredicate::truePredicate();
    int listed = 0;
    // Checks six hours plus the present, given as an invalid date.
    for (const QDateTime &s : {at(1), at(2), at(3), at(4), at(5), at(6), QDateTime()}) {
        SCOPED_TRACE(s.isValid() ? s.toString(Qt::ISODate).toStdString() : "now");
        for (const TDWMailFolder::Ptr &label : folders)
            listed += titles(childOfMailFolderPredicate(label->objectID(), s), mail).size();
        listed += titles(unlabeledMailPredicate(s), mail).size();
        listed += titles(deletedPredicateFor(all, s), mail).size();
        listed += titles(currentListPredicateFor(all, s), mail).size();
        listed += titles(currentChildOfParentPredicate(projects->objectID(), s)).size();
        for (const QString &label : {QStringLiteral("label:work"), QStringLiteral("label:WORK*"), QStringLiteral("label:old")})
            listed += titles(TDWItemSearch::predicateForLabelIdentifier(*stack.engine, label, s, Alice), mail).size();
    }
    // Empty lists would agree trivially, so this requires that the history lists more than 200
    // rows over all the checks.
    EXPECT_GT(listed, 200) << "the history lists something at every date";
}

TEST_F(TDWNodePredicatesTest, OtherCalendarsKeepTheirParenthesesThroughPrintAndParse)
{
    const QString calendar = QStringLiteral("calendar");
    const auto owned = [&](const QString &title, const QVariant &owner, bool deleted = false) {
        const TDWDoc::Ptr item = doc(calendar, title, QStringLiteral("calendar"));
        item->setDeleted(deleted);
        const TDWDocRev::Ptr rev = revision(item, title, 1);
        if (owner.isValid())
            rev->setOwnerEmail(owner.toString());
    };
    owned(QStringLiteral("mine"), Alice);
    owned(QStringLiteral("bob's"), QStringLiteral("bob@example.com"));
    owned(QStringLiteral("ownerless"), {});
    owned(QStringLiteral("bob's, deleted"), QStringLiteral("bob@example.com"), true);
    save();

    // Two parenthesized terms joined by "or" are wrapped by the current-list predicate. Parsing
    // the printed form must give an equal predicate.
    const TDWPredicate others = currentListPredicateFor(predicate(QStringLiteral("(ownerEmail != doc.accountUsername) or (ownerEmail == nil)")), {});
    const TDWPredicate reparsed = TDWPredicate::parse(others.predicateFormat());
    EXPECT_EQ(reparsed, others) << others.predicateFormat().toStdString();
    // The calendar owned by its own account is excluded by the first term, and the deleted
    // calendar is excluded by the current list.
    const QStringList expected{QStringLiteral("bob's"), QStringLiteral("ownerless")};
    EXPECT_EQ(titles(others, calendar), expected);
    EXPECT_EQ(titles(reparsed, calendar), expected);
}

TEST_F(TDWNodePredicatesTest, AnIterationsStartAsTheSnapshotDateRoundTripsBitForBit)
{
    // A start with milliseconds, as the clock gives it.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
    const auto iteration = TDWBackupIteration::newWithMoc(*stack.moc);
    iteration->setIterationStartTime(start);
    const TDWDoc::Ptr old = doc(Docs, QStringLiteral("old"), QStringLiteral("file"));
    // Obsoleted exactly at the start, so at that snapshot this revision is deleted rather than
    // current.
    revision(old, QStringLiteral("obsoleted by it"), 1)->setObsoletedDate(start);
    const TDWDoc::Ptr stamped = doc(Docs, QStringLiteral("new"), QStringLiteral("file"));
    // First seen exactly at the start, so at that snapshot this revision is current.
    revision(stamped, QStringLiteral("stamped by it"), 1)->setFirstSeenDate(start);
    save();
    // Reopening makes the dates be read back from the store rather than from the objects held in
    // memory.
    stack.reopen();

    const auto all = TDWEntityFetch(*stack.moc, QStringLiteral("BackupIteration")).where(TDWPredicate::truePredicate()).objects<TDWBackupIteration>(nullptr);
    ASSERT_TRUE(all && all->size() == 1);
    const QDateTime s = all->first()->iterationStartTime();
    // The milliseconds must survive storage unchanged, or the two snapshot lists below would miss
    // the revisions stamped with this exact time.
    EXPECT_EQ(s.toMSecsSinceEpoch(), start.toMSecsSinceEpoch());
    EXPECT_EQ(titles(currentListPredicateFor(TDWPredicate::truePredicate(), s)), QStringList{QStringLiteral("stamped by it")});
    EXPECT_EQ(titles(deletedPredicateFor(TDWPredicate::truePredicate(), s)), QStringList{QStringLiteral("obsoleted by it")});
}

} // namespace

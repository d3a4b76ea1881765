// Restores of folders: the tree below a folder comes from the parent links as
// they stood at the request's snapshot date.
#include "RestoreFixture.h"

#include "TestSupport.h"

#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace {

using State = TDWRecoveryProgress::State;

using FolderRestore = RestoreFixture;

// Projects holds Garden (the shed, the plan and a file never backed up) and
// the lease; at the second date the lease has moved into a new Archive
// folder and the plan has a second revision.
TEST_F(FolderRestore, AFolderBringsItsTreeAsItStoodAtTheDate)
{
    const QDateTime first = revisionDate(0);
    const QDateTime second = revisionDate(1);
    const TDWManagedObjectID projects = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Projects"));
    const TDWManagedObjectID garden = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Garden"));
    const TDWManagedObjectID archive = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Archive"));
    const TDWManagedObjectID shed = addFile(QStringLiteral("shed"), "shed", QStringLiteral("jpg"));
    const TDWManagedObjectID lease = addFile(QStringLiteral("Lease"), "lease", QStringLiteral("pdf"));
    const QList<TDWManagedObjectID> plan = addItem(Docs, QStringLiteral("file"), QStringLiteral("Plan"), QStringLiteral("txt"),
                                                   {{"plan, first draft"}, {"plan, second draft"}});
    const QList<TDWManagedObjectID> never = addItem(Docs, QStringLiteral("file"), QStringLiteral("Notes"), QStringLiteral("txt"),
                                                    {{"x", TDWDocRev::DownloadFailed, false}});
    const TDWManagedObjectID budget = addFile(QStringLiteral("Budget"), "budget", QStringLiteral("csv"));
    link(garden, projects, first);
    link(shed, garden, first);
    link(plan.last(), garden, first);
    link(never.last(), garden, first);
    link(lease, projects, first, second);
    link(archive, projects, second);
    link(lease, archive, second);

    // One folder restored at the destination itself, at the first date.
    const QString atFirst = m_dest + QStringLiteral("/first");
    Outcome outcome = run({queued(projects)}, atFirst, false, QStringLiteral("Projects"), false, {}, {}, first);
    EXPECT_EQ(outcome.state, State::FinishedNotBackedUp) << outcome.text.toStdString();
    EXPECT_EQ(outcome.text, QStringLiteral("Restored 3 of 4 items.  The other was not backed up."));
    EXPECT_EQ(entriesUnder(atFirst), (QStringList{QStringLiteral("Garden"), QStringLiteral("Garden/Plan.txt"), QStringLiteral("Garden/shed.jpg"),
                                                  QStringLiteral("Lease.pdf")}));
    EXPECT_EQ(contentsOf(atFirst + QStringLiteral("/Garden/Plan.txt")), "plan, first draft");
    EXPECT_EQ(contentsOf(atFirst + QStringLiteral("/Garden/shed.jpg")), "shed");
    EXPECT_EQ(contentsOf(atFirst + QStringLiteral("/Lease.pdf")), "lease");

    // Beside another item, at the second date and as it is now.
    const QStringList afterMove = {QStringLiteral("Budget.csv"), QStringLiteral("Projects"), QStringLiteral("Projects/Archive"),
                                   QStringLiteral("Projects/Archive/Lease.pdf"), QStringLiteral("Projects/Garden"),
                                   QStringLiteral("Projects/Garden/Plan.txt"), QStringLiteral("Projects/Garden/shed.jpg")};
    for (const QDateTime &date : {second, QDateTime()}) {
        SCOPED_TRACE(date.isValid() ? "at the second date" : "now");
        const QString dest = tdwtest::freshDir(QStringLiteral("dest"));
        outcome = run({queued(projects), queued(budget)}, dest, true, {}, false, {}, {}, date);
        EXPECT_EQ(outcome.state, State::FinishedNotBackedUp) << outcome.text.toStdString();
        EXPECT_EQ(outcome.text, QStringLiteral("Restored 4 of 5 items.  The other was not backed up."));
        EXPECT_EQ(entriesUnder(dest), afterMove);
        EXPECT_EQ(contentsOf(dest + QStringLiteral("/Projects/Garden/Plan.txt")), "plan, second draft");
        EXPECT_EQ(contentsOf(dest + QStringLiteral("/Projects/Archive/Lease.pdf")), "lease");
    }
}

// A file in two folders of the tree is restored under each; a folder linked
// into its own subtree is restored once, and the request ends.
TEST_F(FolderRestore, EachItemOncePerPathAndAFolderInsideItselfOnce)
{
    const QDateTime date = revisionDate(0);
    const TDWManagedObjectID top = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Top"));
    const TDWManagedObjectID inner = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Inner"));
    const TDWManagedObjectID shared = addFile(QStringLiteral("shared"), "in two folders");
    link(inner, top, date);
    link(top, inner, date);
    link(shared, top, date);
    link(shared, inner, date);

    tdwtest::LogCapture log;
    const Outcome outcome = run({queued(top)}, m_dest, true, {}, false, {}, {}, date);
    EXPECT_EQ(outcome.state, State::Finished) << outcome.text.toStdString();
    EXPECT_EQ(outcome.numDocsRecovered, 2);
    EXPECT_EQ(entriesUnder(m_dest), (QStringList{QStringLiteral("Top"), QStringLiteral("Top/Inner"), QStringLiteral("Top/Inner/shared.txt"),
                                                 QStringLiteral("Top/shared.txt")}));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Skipped the folder “Top” inside itself: it is its own ancestor.")));
}

// A tree that cannot be read (its links' table gone from under the store)
// fails the request rather than finishing it without the folder's files.
TEST_F(FolderRestore, AFolderWhoseTreeCannotBeReadFailsTheRequest)
{
    const TDWManagedObjectID folder = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Projects"));
    const TDWManagedObjectID inside = addFile(QStringLiteral("inside"), "inside");
    link(inside, folder, revisionDate(0));
    const TDWManagedObjectID after = addFile(QStringLiteral("after"), "after");
    const QString store = m_stack.store(Alice, Docs)->path();
    ASSERT_EQ(dotest::sqlite(store, QStringLiteral("ALTER TABLE DocParent RENAME TO DocParentAway")), QString());
    const auto putBack = qScopeGuard([&store] { dotest::sqlite(store, QStringLiteral("ALTER TABLE DocParentAway RENAME TO DocParent")); });

    tdwtest::LogCapture log;
    const Outcome outcome = run({queued(folder), queued(after)}, m_dest, true, {}, false, {}, {}, revisionDate(0));
    EXPECT_EQ(outcome.state, State::Failed);
    EXPECT_EQ(outcome.text, QStringLiteral("Unable to restore items."));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to get children of document: ")));
    EXPECT_EQ(entriesUnder(m_dest), QStringList{QStringLiteral("Projects")}) << "no step ran";
}

// Cancelled while the planning walks a folder (at the log line of the loop
// it finds there, on the planning's own thread): the planning goes no
// further and no step runs.
TEST_F(FolderRestore, CancelDuringPlanningRunsNoStep)
{
    const QDateTime date = revisionDate(0);
    const TDWManagedObjectID loop = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Loop"));
    const TDWManagedObjectID inner = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Inner"));
    link(inner, loop, date);
    link(loop, inner, date);
    const TDWManagedObjectID later = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Later"));
    QList<TDWQueuedRecovery> items = {queued(loop), queued(later)};
    for (int i = 0; i < 5; ++i)
        items << queued(addFile(QStringLiteral("file %1").arg(i), "x"));

    const auto request = std::make_shared<TDWRecoveryUserOperation>(*m_stack.engine, items, m_dest, true, QString(), false, QString(), date);
    TDWLog::setObserver([&request](const QString &line) {
        if (line.contains(QLatin1String("inside itself")))
            request->cancel();
    });
    const auto unobserve = qScopeGuard([] { TDWLog::setObserver({}); });
    TDWOperationQueue queue;
    queue.addOperation(request);
    queue.waitUntilAllOperationsAreFinished();
    QCoreApplication::processEvents();
    EXPECT_EQ(request->progress()->state(), State::Cancelled);
    EXPECT_FALSE(request->progress()->planKnown());
    EXPECT_EQ(entriesUnder(m_dest), (QStringList{QStringLiteral("Loop"), QStringLiteral("Loop/Inner")}));
}

} // namespace

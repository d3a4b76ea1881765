// What the browser shows of the demo backed up twice through the
// application's own start-up: the source tree at each snapshot and now, the
// DELETED section, a label's list and searches, the task lists and their
// to-dos, against what the fake servers held at each backup.
#include "DemoSnapshotsFixture.h"
#include "TestSupport.h"
#include "TreeDump.h"

#include "agent/TDWBackupScheduler.h"
#include "browser/TDWDataSet.h"
#include "browser/TDWItemListRequest.h"
#include "browser/TDWItemSearch.h"
#include "browser/TDWNodePredicates.h"
#include "browser/TDWPreviewItem.h"
#include "browser/TDWRowStatus.h"
#include "browser/TDWSourceTreeBuilder.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWStoreMgr.h"
#include "status/TDWActivityMonitor.h"
#include "ui/statusmenu/TDWStatusItemMgr.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QTest>

using demotest::DemoServers;

namespace {

class DemoBrowserTest : public demotest::DemoSnapshotsFixture
{
protected:
    QList<TDWTreeNode::Ptr> tree(const QDateTime &s)
    {
        TDWSourceTreeOptions options;
        options.username = DemoServers::Address;
        options.snapshotDate = s;
        options.showDeleted = true;
        return TDWSourceTreeBuilder(*engine, options).build();
    }

    static TDWTreeNode::Ptr entry(const QList<TDWTreeNode::Ptr> &headings, const QString &heading, const QString &title)
    {
        for (const TDWTreeNode::Ptr &node : headings)
            if (node->nodeTitle == heading)
                for (const TDWTreeNode::Ptr &child : node->children)
                    if (child->nodeTitle == title)
                        return child;
        return nullptr;
    }

    // The tree as a golden file holds it; TDW_UPDATE_GOLDEN=1 writes the file instead.
    void expectGolden(const QList<TDWTreeNode::Ptr> &headings, const QString &name) const
    {
        expectGolden(QJsonDocument(browsertest::treeJson(*engine, headings)), name);
    }

    static void expectGolden(const QJsonDocument &document, const QString &name)
    {
        const QByteArray json = document.toJson(QJsonDocument::Indented);
        const QString path = tdwtest::sourcePath(QStringLiteral("tests/browser/golden/") + name);
        if (qEnvironmentVariableIntValue("TDW_UPDATE_GOLDEN")) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(json);
            return;
        }
        QFile golden(path);
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(QString::fromUtf8(json).toStdString(), QString::fromUtf8(golden.readAll()).toStdString()) << name.toStdString();
    }

    // The revisions the predicate selects in the store, by SQL and by evaluation in
    // memory (which must agree), as their items' Gmail ids (mail) or titles.
    QStringList selected(const TDWPredicate &predicate, const TDWPersistentStorePtr &store) const
    {
        const auto moc = engine->masterStore().newMoc();
        const auto name = [](const TDWDocRev::Ptr &revision) {
            const TDWDoc::Ptr doc = revision->doc();
            return doc && doc->service() == QLatin1String("mail") ? doc->gmailMessageId() : revision->title();
        };
        TDWError error;
        const auto bySql = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(predicate).in(store).objects<TDWDocRev>(&error);
        EXPECT_TRUE(bySql) << error.description().toStdString();
        QStringList sql, memory;
        for (const TDWDocRev::Ptr &revision : bySql.value_or(QList<TDWDocRev::Ptr>()))
            sql << name(revision);
        const auto all = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(TDWPredicate::truePredicate()).in(store).objects<TDWDocRev>(nullptr);
        for (const TDWDocRev::Ptr &revision : all.value_or(QList<TDWDocRev::Ptr>()))
            if (predicate.evaluate(*revision))
                memory << name(revision);
        sql.sort();
        memory.sort();
        EXPECT_EQ(sql, memory) << predicate.predicateFormat().toStdString();
        return sql;
    }

    // The first page of a node's list, or of a search, by name, as the list loads
    // it (TDWItemListRequest on the account's settings), as JSON: the count and
    // the first rows' name, type or sender, status, unread mark and extension.
    QJsonObject listJson(const TDWTreeNode::Ptr &node, const QString &searchText, const QDateTime &s) const
    {
        TDWItemListRequest request;
        request.username = DemoServers::Address;
        request.node = node;
        request.snapshotDate = s;
        request.searchText = searchText;
        request.sortDescriptors = TDWItemListRequest::fetchOrder(*engine, QStringLiteral("name"), true, node.get());
        const TDWItemListRequest::Result result = request.run(*engine);
        if (!result.dataSet)
            return {{QStringLiteral("outcome"), result.outcome == TDWItemListRequest::Outcome::Overlay ? QStringLiteral("overlay") : QStringLiteral("nothing")}};
        constexpr qsizetype ShownRows = 15;
        QJsonArray rows;
        for (const TDWItemRow &row : result.dataSet->items().mid(0, ShownRows)) {
            QJsonObject json{{QStringLiteral("name"), row.name}, {QStringLiteral("typeOrWho"), row.typeOrWho}, {QStringLiteral("status"), row.status}};
            if (!row.read.isEmpty())
                json.insert(QStringLiteral("read"), row.read);
            if (!row.ext.isEmpty())
                json.insert(QStringLiteral("ext"), row.ext);
            if (row.statusRed)
                json.insert(QStringLiteral("red"), true);
            rows.append(json);
        }
        return {{QStringLiteral("count"), result.dataSet->countText()}, {QStringLiteral("rows"), rows}};
    }

    // Every entry's list and the searches, now or at a snapshot.
    QJsonObject listsJson(const QList<TDWTreeNode::Ptr> &headings, const QDateTime &s) const
    {
        QJsonArray lists;
        for (const TDWTreeNode::Ptr &heading : headings)
            for (const TDWTreeNode::Ptr &entry : heading->children) {
                if (!entry->store)
                    continue;
                QJsonObject list = listJson(entry, {}, s);
                list.insert(QStringLiteral("entry"), heading->nodeTitle + QStringLiteral(" / ") + entry->nodeTitle);
                lists.append(list);
            }
        QJsonObject searches;
        for (const QString &text : {PlanTitle, QStringLiteral("shed"), QStringLiteral("label:Work"), QStringLiteral("label:*")})
            searches.insert(text, listJson(nullptr, text, s));
        return {{QStringLiteral("lists"), lists}, {QStringLiteral("searches"), searches}};
    }

    // The title of a message's revisions, with a check that it has one per run.
    QString titleOf(const QString &gmailMessageId) const
    {
        const auto moc = engine->masterStore().newMoc();
        const TDWPersistentStorePtr mail = engine->masterStore().storeMgr()->storeForAccountUsername(DemoServers::Address, QStringLiteral("mail"));
        const auto revisions =
            TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("doc.gmailMessageId = %@"), {gmailMessageId}).in(mail).objects<TDWDocRev>(nullptr);
        EXPECT_TRUE(revisions && revisions->size() == 2) << gmailMessageId.toStdString();
        return revisions && !revisions->isEmpty() ? revisions->first()->title() : QString();
    }

    // Search results over every store of the account, named as the list names them.
    QStringList search(const QString &text, const QDateTime &s) const
    {
        const QList<TDWPersistentStorePtr> stores = engine->masterStore().storeMgr()->allAccountServiceStoresForAccountUsername(DemoServers::Address);
        const TDWPredicate predicate = TDWItemSearch::predicateForSearch(*engine, text, s, DemoServers::Address);
        const auto moc = engine->masterStore().newMoc();
        const auto found = TDWDocRev::withPredicate(predicate, {}, stores, TDWDocRev::NoLimit, 0, *moc, nullptr);
        EXPECT_TRUE(found) << text.toStdString();
        QStringList names;
        for (const TDWDocRev::Ptr &revision : found.value_or(QList<TDWDocRev::Ptr>())) {
            const TDWDoc::Ptr doc = revision->doc();
            names << TDWRowStatus::name(revision, doc, {true, s}) + (doc->service() == QLatin1String("mail") ? QStringLiteral(" #") + doc->gmailMessageId() : QString());
        }
        names.sort();
        return names;
    }
};

TEST_F(DemoBrowserTest, TheTreeAndSearchesShowEachSnapshotAsTheServersHeldIt)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    const auto atS1 = tree(s1);
    const auto atS2 = tree(s2);
    const auto now = tree({});
    expectGolden(atS1, QStringLiteral("demo-tree-s1.json"));
    expectGolden(atS2, QStringLiteral("demo-tree-s2.json"));
    expectGolden(now, QStringLiteral("demo-tree-current.json"));
    // What each entry lists and what searches find, with the rows' status labels.
    expectGolden(QJsonDocument(listsJson(atS1, s1)), QStringLiteral("demo-lists-s1.json"));
    expectGolden(QJsonDocument(listsJson(atS2, s2)), QStringLiteral("demo-lists-s2.json"));
    expectGolden(QJsonDocument(listsJson(now, {})), QStringLiteral("demo-lists-current.json"));

    // DELETED: C and the picture at S2, nothing at S1.
    for (const auto &[headings, messages, drive] : {std::tuple{atS1, QStringList(), QStringList()},
                                                    std::tuple{atS2, QStringList{messageC.gmailMessageId}, QStringList{PictureTitle}}}) {
        const TDWTreeNode::Ptr deletedMessages = entry(headings, QStringLiteral("DELETED"), QStringLiteral("Messages"));
        const TDWTreeNode::Ptr deletedDrive = entry(headings, QStringLiteral("DELETED"), QStringLiteral("Drive"));
        ASSERT_TRUE(deletedMessages && deletedDrive);
        EXPECT_EQ(selected(deletedMessages->predicate, deletedMessages->store), messages);
        EXPECT_EQ(selected(deletedDrive->predicate, deletedDrive->store), drive);
    }

    // TASKS: every list at each snapshot, and each alone with its to-dos in
    // its preview. Errands, whose task was done between the runs, has a new
    // revision at S2; Home keeps its one.
    QHash<QString, QSet<QString>> taskListRevisions;
    for (const auto &[s, headings, leaseDone] : {std::tuple{s1, atS1, false}, std::tuple{s2, atS2, true}}) {
        const TDWTreeNode::Ptr all = entry(headings, QStringLiteral("TASKS"), QStringLiteral("All task lists"));
        ASSERT_TRUE(all);
        EXPECT_EQ(selected(all->predicate, all->store), (QStringList{QStringLiteral("Errands"), QStringLiteral("Home")}));
        for (const QString &title : {QStringLiteral("Errands"), QStringLiteral("Home")}) {
            SCOPED_TRACE(title.toStdString());
            const TDWTreeNode::Ptr list = entry(headings, QStringLiteral("TASKS"), title);
            ASSERT_TRUE(list);
            const auto moc = engine->masterStore().newMoc();
            const auto shown = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(list->predicate).in(list->store).objects<TDWDocRev>(nullptr);
            ASSERT_TRUE(shown && shown->size() == 1);
            const TDWDocRev::Ptr revision = shown->first();
            taskListRevisions[title].insert(revision->objectID().uriRepresentation().toString());
            const QUrl preview = TDWPreviewItem::previewItemForDocRev(*revision).previewItemURL();
            QFile page(preview.toLocalFile());
            ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << preview.toString().toStdString();
            // The page is UTF-16 after its byte-order mark.
            const QByteArray bytes = page.readAll();
            const QString html = QStringDecoder(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8)).decode(bytes);
            const QStringList tasks = title == QLatin1String("Home")
                ? QStringList{QStringLiteral("Paint the shed"), QStringLiteral("Green, like the gate."), QStringLiteral("Buy brushes"),
                              QStringLiteral("Clear the gutter")}
                : QStringList{QStringLiteral("Post the lease"), QStringLiteral("Due:")};
            for (const QString &text : tasks)
                EXPECT_TRUE(html.contains(text)) << text.toStdString() << "\n" << html.toStdString();
            if (title == QLatin1String("Errands")) {
                EXPECT_EQ(html.contains(QStringLiteral("Completed:")), leaseDone) << html.toStdString();
            }
        }
    }
    EXPECT_EQ(taskListRevisions.value(QStringLiteral("Errands")).size(), 2);
    EXPECT_EQ(taskListRevisions.value(QStringLiteral("Home")).size(), 1);

    // "Work" lists what the server held in "Work" at each backup.
    for (const auto &[headings, members] : {std::pair{atS1, workAtS1}, std::pair{atS2, workAtS2}}) {
        const TDWTreeNode::Ptr work = entry(headings, QStringLiteral("LABELS"), QStringLiteral("Work"));
        ASSERT_TRUE(work);
        const QStringList listed = selected(work->predicate, work->store);
        EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()), members);
        EXPECT_EQ(listed.size(), members.size());
    }
    EXPECT_TRUE(workAtS1.contains(messageB.gmailMessageId));
    EXPECT_FALSE(workAtS2.contains(messageB.gmailMessageId));

    // Label and text searches at each snapshot.
    const auto hasMessage = [](const QStringList &names, const QString &id) {
        return std::any_of(names.begin(), names.end(), [&](const QString &name) { return name.endsWith(QStringLiteral(" #") + id); });
    };
    EXPECT_TRUE(hasMessage(search(QStringLiteral("label:Work"), s1), messageB.gmailMessageId));
    EXPECT_FALSE(hasMessage(search(QStringLiteral("label:Work"), s2), messageB.gmailMessageId));
    EXPECT_TRUE(hasMessage(search(QStringLiteral("label:work"), s2), *workAtS2.begin()));
    EXPECT_EQ(search(PlanTitle, s1), QStringList{PlanTitle});
    // At S2 the renamed plan is found by its new title, and is not deleted.
    EXPECT_EQ(search(PlanTitle, s2), QStringList{RenamedPlanTitle});
    EXPECT_EQ(search(RenamedPlanTitle, s1), QStringList());
    EXPECT_EQ(search(QStringLiteral("shed"), s2), QStringList{PictureTitle + QStringLiteral(" (deleted)")});

    // A, flagged between the runs, has a new revision at S2 and is found by its subject, never as deleted.
    const QString subjectA = titleOf(messageA.gmailMessageId);
    ASSERT_FALSE(subjectA.isEmpty());
    for (const QDateTime &s : {s1, s2}) {
        const QStringList names = search(subjectA, s);
        EXPECT_TRUE(names.contains(subjectA + QStringLiteral(" #") + messageA.gmailMessageId)) << names.join(QLatin1Char('\n')).toStdString();
        for (const QString &name : names)
            EXPECT_FALSE(name.contains(QStringLiteral("(deleted)"))) << name.toStdString();
    }
    EXPECT_EQ(search(QStringLiteral("shed"), s1), QStringList{PictureTitle});
}

// Servers of their own: the sign-in of a first run starts from their first state.
class DemoDownloadStatusTest : public DemoBrowserTest
{
};

TEST_F(DemoDownloadStatusTest, ADownloadThatStallsShowsDownloadingAndOneFailedForGoodEndsFailed)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    // A new file whose download stalls and then fails, every time: the stalls
    // hold until the row was seen downloading, however loaded the machine.
    const QString google = QStringLiteral("http://127.0.0.1:%1/_control/").arg(s_servers->value(QStringLiteral("GOOGLE_HTTP_PORT")));
    post(google + QStringLiteral("run"), "{}");
    post(google + QStringLiteral("fault"), R"({"path": "/drive/v2/files/txt-notes", "status": 500, "stall": 60, "times": -1})");
    const int endedBefore = runsEnded;
    controller->statusItemMgr()->backUpNowItem()->trigger();

    // The item's list is in: its row, followed while the run goes on.
    const TDWPersistentStorePtr docs = engine->masterStore().storeMgr()->storeForAccountUsername(DemoServers::Address, QStringLiteral("docs"));
    const TDWPredicate notes = TDWNodePredicates::currentListPredicateFor(TDWNodePredicates::predicate(QStringLiteral("title = %@"), {QStringLiteral("Notes.txt")}), {});
    // Counted by SQL alone: comparing two reads with the evaluation in memory
    // would race the run's list, saved between them.
    const auto listed = [&] {
        const auto moc = engine->masterStore().newMoc();
        return TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(notes).in(docs).count(nullptr) > 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(listed, demotest::RunTimeoutMs));
    TDWDataSet::Query query;
    query.predicate = notes;
    query.stores = {docs};
    query.currentService = QStringLiteral("docs");
    TDWDataSet set(*engine, query);
    ASSERT_TRUE(set.load());
    ASSERT_EQ(set.itemCount(), 1);
    set.observe();
    const auto downloading = [&] { return engine->activityMonitor()->docRevExportRetrievalInProgress(set.itemAtIndex(0).docRevId); };
    bool seenDownloading = false;
    // While the monitor reports the download, the row says so and is not red.
    const auto checkRow = [&] {
        if (downloading() && set.itemAtIndex(0).status == QStringLiteral("Downloading\u2026")) {
            seenDownloading = true;
            EXPECT_FALSE(set.itemAtIndex(0).statusRed);
        }
    };
    const auto runEnded = [&] { return runsEnded > endedBefore && !controller->backupScheduler()->backupInProgress(); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            checkRow();
            return seenDownloading || runEnded();
        },
        demotest::RunTimeoutMs));
    // Seen: the held answers and the retries' come at once.
    post(google + QStringLiteral("release"), "{}");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            checkRow();
            return runEnded();
        },
        demotest::RunTimeoutMs));
    EXPECT_TRUE(seenDownloading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return set.itemAtIndex(0).status == QStringLiteral("Failed, will retry"); }, 10000))
        << set.itemAtIndex(0).status.toStdString();
    EXPECT_TRUE(set.itemAtIndex(0).statusRed);
    EXPECT_EQ(set.itemAtIndex(0).statusSortOrder, 0);
}

} // namespace

// The item list's commands on the demo backed up twice, reached through the
// application's own start-up: the list's menu, restores of a selection, a
// group and a file (over an existing one), at S1 and now, a task list as its
// iCalendar file at each snapshot, and a revision restored from the history
// window; every restored byte read back.
#include "DemoSnapshotsFixture.h"
#include "RestoredMailboxReaders.h"
#include "TestBrowser.h"
#include "TestSupport.h"

#include "app/TDWAppController.h"
#include "app/TDWWindowRegistry.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "agent/TDWDownloadCountUpdateOperation.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWRestoreTarget.h"
#include "ui/browser/TDWDataView.h"
#include "ui/browser/TDWDataViewController.h"
#include "ui/browser/TDWHistoryViewController.h"
#include "ui/browser/TDWItemListActions.h"
#include "ui/browser/TDWItemListModel.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/common/TDWOpenFileUtils.h"
#include "ui/browser/TDWSourceListView.h"
#include "FileDialogAnswer.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QGuiApplication>
#include <QDirIterator>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

const QString Projects = QStringLiteral("DRIVE/doc:fo-projects");
const QString AllItems = QStringLiteral("DRIVE/All items");
const QByteArray LeaseBytes("%PDF-1.4\r\n% lease for the garden flat\n%%EOF\n");

class DemoItemListActionsTest : public demotest::DemoSnapshotsFixture
{
protected:
    TDWMainWindowController *window() const { return controller->windows()->mainWindowController(); }
    TDWDataViewController *list() const { return window()->dataViewController(); }

    // Selects the entry and waits for its rows.
    void showEntry(const QString &persistentId)
    {
        TDWMainWindowController *main = window();
        ASSERT_TRUE(waitFor([&] { return main->sourceList()->selectPersistentId(persistentId); }));
        ASSERT_TRUE(waitFor([&] {
            return !list()->building() && list()->currentNode() && list()->currentNode()->persistentId == persistentId;
        }));
    }

    // The tree entry of the label "Work".
    QString workEntry() const
    {
        const TDWSourceTreeModel *model = window()->sourceViewController()->model();
        std::function<QString(const TDWTreeNode *)> find = [&](const TDWTreeNode *node) -> QString {
            if (node->nodeTitle == QLatin1String("Work") && node->service == QLatin1String("mail"))
                return node->persistentId;
            for (const TDWTreeNode::Ptr &child : node->children)
                if (const QString id = find(child.get()); !id.isEmpty())
                    return id;
            return {};
        };
        for (const TDWTreeNode::Ptr &heading : model->topLevelNodes())
            if (const QString id = find(heading.get()); !id.isEmpty())
                return id;
        return {};
    }

    // Selects the rows of these names; answers them in list order.
    QList<TDWItemRow> select(const QStringList &names)
    {
        TDWDataView *view = list()->listView();
        view->clearSelection();
        const TDWItemListModel *model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (names.contains(model->index(row, TDWItemListModel::NameColumn).data().toString()))
                view->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        return view->selectedRows();
    }

    // Waits for the restore to end; answers whether its result took its path.
    bool finish(TDWStagedRestore *restore)
    {
        if (!restore)
            return false;
        QSignalSpy ended(restore, &TDWStagedRestore::ended);
        EXPECT_TRUE(ended.wait(120000));
        return !ended.isEmpty() && ended.first().first().toBool();
    }

    static QStringList listing(const QString &folder)
    {
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(folder).relativeFilePath(it.next());
        entries.sort();
        return entries;
    }

    // Python's email and plistlib over every message file below `folder`:
    // the byte count line, a message with a Message-ID, then the flag plist.
    static QString messageFileProblems(const QString &folder)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QStringLiteral("import email,glob,plistlib,sys\n"
                                                           "for p in glob.glob(sys.argv[1]+'/**/*.emlx',recursive=True):\n"
                                                           "    data=open(p,'rb').read()\n"
                                                           "    head,rest=data.split(b'\\n',1)\n"
                                                           "    n=int(head)\n"
                                                           "    m=email.message_from_bytes(rest[:n])\n"
                                                           "    assert m['Message-ID'], p\n"
                                                           "    plistlib.loads(rest[n:])\n"),
                      folder});
        if (!python.waitForFinished(60000))
            return QStringLiteral("python3 did not finish");
        return python.exitCode() == 0 ? QString() : QString::fromUtf8(python.readAllStandardError());
    }

    static QByteArray bytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    static QStringList titles(const QMenu *menu)
    {
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
        return texts;
    }

    // The main window on the account, the tree built for `date`.
    void openWindowAt(const QDateTime &date)
    {
        if (!window())
            controller->windows()->showMainWindow();
        ASSERT_TRUE(window());
        TDWMainWindowController *main = window();
        // Sized and shown, so that rows have places to click.
        main->window()->resize(1000, 620);
        main->window()->show();
        ASSERT_TRUE(waitFor([&] { return main->currentAccountUsername() == demotest::DemoServers::Address; }));
        const quint64 trees = main->sourceViewController()->appliedGeneration();
        main->setSnapshotDate(date);
        ASSERT_TRUE(waitFor([&] { return main->sourceViewController()->appliedGeneration() > trees; }));
    }

    // The list's index of the row of that name (invalid when none).
    QModelIndex rowNamed(const QString &name) const
    {
        const TDWItemListModel *model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, TDWItemListModel::NameColumn).data().toString() == name)
                return model->index(row, 0);
        return {};
    }

    // Where a right-click lands inside the selection: on the first selected
    // row's name (column 0 may have no width).
    QPoint pointInSelection() const
    {
        TDWDataView *view = list()->listView();
        const QModelIndex clicked = list()->model()->index(view->selectionModel()->selectedRows().first().row(), TDWItemListModel::NameColumn);
        const QPoint at = view->visualRect(clicked).center();
        EXPECT_EQ(view->indexAt(at).row(), clicked.row());
        return at;
    }

    // The titles of the menu the list gives for a right-click inside the selection.
    QStringList menuTitlesForSelection()
    {
        const std::unique_ptr<QMenu> menu(list()->listView()->contextMenuAt(pointInSelection()));
        return menu ? titles(menu.get()) : QStringList{QStringLiteral("(no menu)")};
    }

    // Python's mailbox module, Dovecot and notmuch (demotest::readRestoredMailbox)
    // on a restored Maildir or mbox, against the fake server's messages now.
    QJsonObject mailboxVerdict(const QString &kind, const QString &path) const
    {
        return demotest::readRestoredMailbox(*s_servers, kind, path);
    }

    void setExportStatus(const TDWManagedObjectID &revisionId, qint64 status) const
    {
        const auto moc = engine->masterStore().newMoc();
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(revisionId, nullptr));
        ASSERT_TRUE(revision);
        revision->setExportStatus(status);
        ASSERT_TRUE(moc->save(nullptr));
    }

    static void picture(QWidget *widget, const QString &name)
    {
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
    }
};

TEST_F(DemoItemListActionsTest, RestoresFromTheListAndTheHistoryThroughTheStartUp)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    if (!window())
        controller->windows()->showMainWindow();
    ASSERT_TRUE(window());
    TDWMainWindowController *main = window();
    main->window()->resize(1000, 620);
    ASSERT_TRUE(waitFor([&] { return main->currentAccountUsername() == demotest::DemoServers::Address; }));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());

    // At S1 Projects holds Garden and the lease: both restore into one folder.
    const quint64 trees = main->sourceViewController()->appliedGeneration();
    main->setSnapshotDate(s1);
    ASSERT_TRUE(waitFor([&] { return main->sourceViewController()->appliedGeneration() > trees; }));
    showEntry(Projects);
    if (HasFatalFailure())
        return;
    const QList<TDWItemRow> both = select({QStringLiteral("Garden"), QStringLiteral("Lease.pdf")});
    ASSERT_EQ(both.size(), 2);
    TDWDataView *view = list()->listView();
    std::unique_ptr<QMenu> menu(view->contextMenuAt(view->visualRect(list()->model()->index(0, 0)).center()));
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(menu.get()).join(QLatin1Char('|')).toStdString(), "Restore to folder…");

    list()->actions()->copyNames(both);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Garden\nLease.pdf"));

    const QString atS1 = QDir(out.path()).filePath(QStringLiteral("Projects at S1"));
    ASSERT_TRUE(finish(list()->actions()->restoreSelectionToDest(both, atS1, false)));
    const QStringList restored = listing(atS1);
    ASSERT_EQ(restored.size(), 4) << restored.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(restored.at(0), QStringLiteral("Garden"));
    EXPECT_TRUE(restored.at(1).startsWith(QStringLiteral("Garden/Planting plan"))) << restored.at(1).toStdString();
    EXPECT_EQ(restored.mid(2), (QStringList{QStringLiteral("Garden/shed.jpg"), QStringLiteral("Lease.pdf")}));
    EXPECT_EQ(bytes(QDir(atS1).filePath(QStringLiteral("Lease.pdf"))), LeaseBytes);
    EXPECT_TRUE(bytes(QDir(atS1).filePath(restored.at(1))).contains("Beans in May, kale in July."));
    for (const QString &entry : restored)
        EXPECT_TRUE(QFileInfo(QDir(atS1).filePath(entry)).permissions() & QFileDevice::WriteOwner) << entry.toStdString();

    // One group alone: its contents, under the chosen name.
    const QList<TDWItemRow> garden = select({QStringLiteral("Garden")});
    ASSERT_EQ(garden.size(), 1);
    menu.reset(view->contextMenuAt(pointInSelection()));
    ASSERT_TRUE(menu);
    // A folder: its restore alone (folders show no revisions).
    EXPECT_EQ(titles(menu.get()).join(QLatin1Char('|')).toStdString(), "Restore to folder…");
    const QString gardenPath = QDir(out.path()).filePath(QStringLiteral("Garden copy"));
    ASSERT_TRUE(finish(list()->actions()->restoreSelectionToDest(garden, gardenPath, false)));
    EXPECT_EQ(listing(gardenPath).size(), 2) << listing(gardenPath).join(QLatin1Char(',')).toStdString();

    // The messages of "Work" at S1, restored as one mailbox folder: one
    // message file for each member the server had then.
    showEntry(workEntry());
    if (HasFatalFailure())
        return;
    view->selectAll();
    const QList<TDWItemRow> work = view->selectedRows();
    ASSERT_EQ(work.size(), workAtS1.size());
    menu.reset(view->contextMenuAt(view->visualRect(list()->model()->index(0, 0)).center()));
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(menu.get()).join(QLatin1Char('|')).toStdString(), "Restore to folder…|Restore as Mailbox Folder…|Restore to Gmail…");
    const QString mailbox = QDir(out.path()).filePath(QStringLiteral("Work.mbox"));
    ASSERT_TRUE(finish(list()->actions()->restoreSelectionToDest(work, mailbox, true)));
    int messageFiles = 0;
    for (const QString &entry : listing(mailbox))
        messageFiles += entry.endsWith(QLatin1String(".emlx"));
    EXPECT_EQ(messageFiles, workAtS1.size());
    EXPECT_TRUE(QFileInfo::exists(mailbox + QStringLiteral("/Info.plist")));
    EXPECT_EQ(messageFileProblems(mailbox), QString());

    // The backup folder is never a destination: the restore ends refused, the refusal shown on the window.
    EXPECT_FALSE(finish(list()->actions()->restoreSelectionToDest(both, TDWFileMgr::backedUpItemsPath(), false)));
    {
        auto *refusal = main->window()->findChild<QMessageBox *>();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->text(), QStringLiteral("Unable to restore to “%1”: the backups are kept there.").arg(QDir::cleanPath(TDWFileMgr::backedUpItemsPath())));
        delete refusal;
    }

    // Now: the lease restored over a file of that name replaces it; a
    // cancelled restore leaves an existing folder as it was.
    const quint64 treesAtS1 = main->sourceViewController()->appliedGeneration();
    main->setSnapshotDate({});
    ASSERT_TRUE(waitFor([&] { return main->sourceViewController()->appliedGeneration() > treesAtS1; }));
    showEntry(AllItems);
    if (HasFatalFailure())
        return;
    const QList<TDWItemRow> lease = select({QStringLiteral("Lease.pdf")});
    ASSERT_EQ(lease.size(), 1);
    const auto moc = engine->masterStore().newMoc();
    const TDWDocRev::Ptr leaseRevision = TDWItemListActions::retrievalCandidate(lease.first(), *moc);
    ASSERT_TRUE(leaseRevision);
    const QString leaseFile = TDWItemListActions::backedUpPath(*leaseRevision);
    moc->reset();
    // A PDF viewer among the user's applications (the sandbox's), which
    // copies what it is given to `viewed`: Open With lists it and starts it.
    const QString viewed = QDir(out.path()).filePath(QStringLiteral("viewed.pdf"));
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    for (const auto &[name, text] : {std::pair{QStringLiteral("tidewell-test-viewer.desktop"),
                                               QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=/bin/cp %f %1\n"
                                                              "MimeType=application/pdf;\n").arg(viewed)},
                                     std::pair{QStringLiteral("mimeinfo.cache"),
                                               QStringLiteral("[MIME Cache]\napplication/pdf=tidewell-test-viewer.desktop;\n")}}) {
        QFile file(QDir(applications).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    ASSERT_TRUE(waitFor([&] { return !TDWOpenFileUtils::applicationsForPath(leaseFile).isEmpty(); }));
    menu.reset(view->contextMenuAt(pointInSelection()));
    ASSERT_TRUE(menu);
    const QStringList leaseMenu = titles(menu.get());
    // Drive files show their revisions; the lease is backed up and counted in the status.
    EXPECT_EQ(leaseMenu.join(QLatin1Char('|')).toStdString(),
              "Restore to file…|History of “Lease.pdf”|-|Copy|Show in Folder|Open|Open With|-|Perform diagnostics…");
    // Open With starts the chosen application on a copy of the backed-up file.
    {
        QMenu *apps = menu->actions().at(6)->menu();
        ASSERT_TRUE(apps);
        QAction *viewer = nullptr;
        for (QAction *action : apps->actions())
            if (action->property(TDWOpenFileUtils::AppNameProperty).toString() == QLatin1String("tidewell-test-viewer.desktop"))
                viewer = action;
        ASSERT_TRUE(viewer);
        viewer->trigger();
        ASSERT_TRUE(waitFor([&] { return bytes(viewed) == LeaseBytes; }));
    }
    // Open hands the desktop a copy of the backed-up file, never the file itself.
    {
        tdwtest::RecordingUrlHandler desktop({QStringLiteral("file")});
        menu->actions().at(5)->trigger();
        ASSERT_EQ(desktop.opened.size(), 1);
        const QString copy = desktop.opened.first().toLocalFile();
        EXPECT_NE(copy, leaseFile);
        EXPECT_EQ(bytes(copy), LeaseBytes);
    }
    menu->popup(main->window()->mapToGlobal(QPoint(300, 200)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    picture(main->window(), QStringLiteral("item-list"));
    picture(menu.get(), QStringLiteral("item-list-menu"));
    menu->hide();
    // The diagnostics item reaches the application's window registry.
    const qsizetype windowsBefore = controller->windows()->miscWindowControllers().size();
    menu->actions().last()->trigger();
    EXPECT_EQ(controller->windows()->miscWindowControllers().size(), windowsBefore + 1);

    const QString existing = QDir(out.path()).filePath(QStringLiteral("Lease.pdf"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own file");
    }
    ASSERT_TRUE(finish(list()->actions()->restoreSelectionToDest(lease, existing, false)));
    EXPECT_EQ(bytes(existing), LeaseBytes);

    const QString keep = QDir(out.path()).filePath(QStringLiteral("Keep"));
    ASSERT_TRUE(QDir().mkpath(keep + QStringLiteral("/inner")));
    // The user stops the request before its steps run (as the status window's stop does).
    list()->actions()->setEnqueue([this](const std::shared_ptr<TDWRecoveryUserOperation> &request) {
        request->cancel();
        controller->addRecoveryOperation(request);
    });
    EXPECT_FALSE(finish(list()->actions()->restoreSelectionToDest(lease, keep, false)));
    EXPECT_EQ(listing(keep), QStringList{QStringLiteral("inner")});
    list()->actions()->setEnqueue([this](const std::shared_ptr<TDWRecoveryUserOperation> &request) { controller->addRecoveryOperation(request); });

    // Excluding the lease from the status lowers exactly the done counter; a
    // recount from the store agrees; including it again brings it back.
    const auto counters = [this] {
        const auto moc = engine->masterStore().newMoc();
        const auto setting = TDWAccountServiceSetting::byAccountUsername(demotest::DemoServers::Address, QStringLiteral("docs"), *moc);
        return setting ? QList<qint64>{setting->numDownloadsPending(), setting->numDownloadsFailed(), setting->numDownloadsDone(),
                                       setting->numDownloadsMissing(), setting->numDownloadsNoBackup()}
                       : QList<qint64>();
    };
    const QList<qint64> before = counters();
    ASSERT_EQ(before.size(), 5);
    QList<qint64> excluded = before;
    --excluded[2];
    list()->actions()->toggleIncludeInStatus(lease);
    EXPECT_EQ(counters(), excluded);
    TDWDownloadCountUpdateOperation(*engine, demotest::DemoServers::Address, QStringLiteral("docs")).main();
    EXPECT_EQ(counters(), excluded);
    list()->actions()->toggleIncludeInStatus(lease);
    EXPECT_EQ(counters(), before);

    // The plan's history: both revisions, the renamed one on top; the older
    // one restored from the window equals its backed-up file.
    const QList<TDWItemRow> plan = select({RenamedPlanTitle});
    ASSERT_EQ(plan.size(), 1);
    TDWHistoryViewController *history = list()->showHistoryFor(plan.first());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->title(), QStringLiteral("History of “%1”").arg(RenamedPlanTitle));
    ASSERT_EQ(history->rows().size(), 2);
    EXPECT_EQ(history->rows().at(0).title, RenamedPlanTitle);
    EXPECT_EQ(history->rows().at(1).title, PlanTitle);
    EXPECT_EQ(history->selectedRow(), 0);
    EXPECT_EQ(history->window()->windowType(), Qt::Tool);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history->window()));
    picture(history->window(), QStringLiteral("history"));
    history->selectRow(1);
    const QString oldPlan = QDir(out.path()).filePath(QStringLiteral("old plan"));
    QSignalSpy ended(list()->actions(), &TDWItemListActions::restoreEnded);
    history->restoreSelectionTo(oldPlan);
    ASSERT_TRUE(ended.wait(120000));
    EXPECT_TRUE(ended.first().at(1).toBool());
    {
        const auto moc = engine->masterStore().newMoc();
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(history->rows().at(1).docRevId, nullptr));
        ASSERT_TRUE(revision);
        EXPECT_EQ(bytes(oldPlan), bytes(TDWItemListActions::backedUpPath(*revision)));
    }
    EXPECT_TRUE(bytes(oldPlan).contains("Beans in May"));
    // The history's menu opens the selected revision's copy as well.
    {
        const std::unique_ptr<QMenu> historyMenu(history->contextMenu());
        EXPECT_EQ(titles(historyMenu.get()).mid(0, 3), (QStringList{QStringLiteral("Restore…"), QStringLiteral("Show in Folder"), QStringLiteral("Open")}));
        historyMenu->popup(history->window()->mapToGlobal(QPoint(100, 100)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(historyMenu.get()));
        picture(historyMenu.get(), QStringLiteral("history-menu"));
        historyMenu->hide();
        tdwtest::RecordingUrlHandler desktop({QStringLiteral("file")});
        historyMenu->actions().at(2)->trigger();
        ASSERT_EQ(desktop.opened.size(), 1);
        EXPECT_EQ(bytes(desktop.opened.first().toLocalFile()), bytes(oldPlan));
    }

    // Dragged out, the old revision arrives as a copy of its own with one line of text.
    const std::unique_ptr<QMimeData> revisionDrag(history->dragData());
    ASSERT_TRUE(revisionDrag);
    EXPECT_EQ(revisionDrag->text(), QStringLiteral("%1 (%2): %3").arg(PlanTitle, history->rows().at(1).label, history->rows().at(1).status));
    ASSERT_EQ(revisionDrag->urls().size(), 1);
    EXPECT_EQ(bytes(revisionDrag->urls().first().toLocalFile()), bytes(oldPlan));

    // Two quick drags of the lease give two copies, neither of them the backed-up file.
    const std::unique_ptr<QMimeData> first(list()->actions()->dragData(lease, QStringLiteral("Lease.pdf")));
    const std::unique_ptr<QMimeData> second(list()->actions()->dragData(lease, QStringLiteral("Lease.pdf")));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->urls().size(), 1);
    ASSERT_EQ(second->urls().size(), 1);
    const QString firstCopy = first->urls().first().toLocalFile();
    const QString secondCopy = second->urls().first().toLocalFile();
    EXPECT_NE(firstCopy, secondCopy);
    EXPECT_EQ(QFileInfo(firstCopy).fileName(), QStringLiteral("Lease.pdf"));
    EXPECT_EQ(bytes(firstCopy), LeaseBytes);
    EXPECT_EQ(bytes(secondCopy), LeaseBytes);
    EXPECT_FALSE(firstCopy.startsWith(TDWFileMgr::backedUpItemsPath()));
    ASSERT_TRUE(QFile::remove(firstCopy)); // a "move" drop takes the copy away
    EXPECT_EQ(bytes(secondCopy), LeaseBytes);

    // The task list Errands, from its own entry at each snapshot, restores as
    // its iCalendar file as it stood then: its task open at S1, done at S2.
    for (const auto &[date, name, status] : {std::tuple{s1, QStringLiteral("Errands at S1.ics"), QByteArray("STATUS:NEEDS-ACTION")},
                                             std::tuple{s2, QStringLiteral("Errands at S2.ics"), QByteArray("STATUS:COMPLETED")}}) {
        SCOPED_TRACE(name.toStdString());
        const quint64 before = main->sourceViewController()->appliedGeneration();
        main->setSnapshotDate(date);
        ASSERT_TRUE(waitFor([&] { return main->sourceViewController()->appliedGeneration() > before; }));
        showEntry(QStringLiteral("TASKS/doc:tl-errands"));
        if (HasFatalFailure())
            return;
        const QList<TDWItemRow> errands = select({QStringLiteral("Errands")});
        ASSERT_EQ(errands.size(), 1);
        EXPECT_EQ(menuTitlesForSelection().mid(0, 2), (QStringList{QStringLiteral("Restore to file…"), QStringLiteral("History of “Errands”")}));
        const QString restoredList = QDir(out.path()).filePath(name);
        ASSERT_TRUE(finish(list()->actions()->restoreSelectionToDest(errands, restoredList, false)));
        const auto moc = engine->masterStore().newMoc();
        const TDWDocRev::Ptr revision = TDWItemListActions::retrievalCandidate(errands.first(), *moc);
        ASSERT_TRUE(revision);
        EXPECT_EQ(bytes(restoredList), bytes(TDWItemListActions::backedUpPath(*revision)));
        EXPECT_TRUE(bytes(restoredList).contains("SUMMARY:Post the lease\r\n")) << bytes(restoredList).toStdString();
        EXPECT_TRUE(bytes(restoredList).contains(status)) << bytes(restoredList).toStdString();
    }

    // Nothing staged is left behind.
    for (const QString &entry : listing(out.path()))
        EXPECT_FALSE(entry.contains(TDWRestoreTarget::StagingPrefix)) << entry.toStdString();
}

// Drive "Projects" restored through the source tree at S1 and now: what its
// entry lists then, restored, is the tree as it stood, with the sample's bytes,
// every file writable though the backup's are locked. Garden and the lease
// have left Projects since; Garden, a top-level folder now, restores alone.
TEST_F(DemoItemListActionsTest, RestoresProjectsAsItStoodAtEachSnapshot)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    const QHash<QString, QByteArray> sample = sampleDriveFiles();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const struct
    {
        const char *name;
        QDateTime date;
        QString entry;
        QStringList tree;
    } cases[] = {{"Projects at s1", s1, Projects,
                  {QStringLiteral("Garden"), QStringLiteral("Garden/Planting plan.docx"), QStringLiteral("Garden/shed.jpg"), QStringLiteral("Lease.pdf")}},
                 {"Projects now", {}, Projects, {}},
                 {"Garden now", {}, QStringLiteral("DRIVE/doc:fo-garden"), {RenamedPlanTitle + QStringLiteral(".docx")}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openWindowAt(c.date);
        if (HasFatalFailure())
            return;
        showEntry(c.entry);
        if (HasFatalFailure())
            return;
        TDWDataView *view = list()->listView();
        view->selectAll();
        const QList<TDWItemRow> rows = view->selectedRows();
        if (c.tree.isEmpty()) {
            EXPECT_EQ(rows.size(), 0);
            continue;
        }
        // Several rows go into the folder chosen; one file is the file chosen.
        const QString dest = QDir(out.path()).filePath(QLatin1String(c.name));
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(finish(list()->actions()->restoreSelectionToDest(rows, rows.size() > 1 ? dest : QDir(dest).filePath(c.tree.first()), false)));
        EXPECT_EQ(listing(dest).join(QLatin1Char('|')).toStdString(), c.tree.join(QLatin1Char('|')).toStdString());
        for (const QString &entry : listing(dest)) {
            const QFileInfo restored(QDir(dest).filePath(entry));
            EXPECT_TRUE(restored.permissions() & QFileDevice::WriteOwner) << entry.toStdString();
            if (restored.isDir())
                continue;
            const QString title = sample.contains(restored.fileName()) ? restored.fileName() : restored.completeBaseName();
            EXPECT_TRUE(sample.contains(title)) << entry.toStdString();
            EXPECT_EQ(bytes(restored.filePath()), sample.value(title)) << entry.toStdString();
        }
        // The backed-up files restored from stay locked.
        const auto moc = engine->masterStore().newMoc();
        for (const TDWItemRow &row : rows) {
            const TDWDocRev::Ptr revision = TDWItemListActions::retrievalCandidate(row, *moc);
            ASSERT_TRUE(revision || row.isGrouping) << row.name.toStdString();
            if (revision) {
                EXPECT_FALSE(QFileInfo(TDWItemListActions::backedUpPath(*revision)).permissions()
                             & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther))
                    << row.name.toStdString();
            }
        }
    }
}

// The list's menu titles for a file, several files and a file whose own
// revision is not backed up; Open With on a file whose name holds spaces
// and quotes, which an editor then replaces; a drag from a row outside the
// selection.
TEST_F(DemoItemListActionsTest, MenuTitlesOpenWithAndDragsOfTheList)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    openWindowAt({});
    if (HasFatalFailure())
        return;
    showEntry(AllItems);
    if (HasFatalFailure())
        return;
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());

    // An editor among the user's applications, for PDF and word-processing
    // files: it notes its arguments, then saves as editors do, writing a new
    // file and renaming it over the one it was given.
    const QString noted = QDir(out.path()).filePath(QStringLiteral("arguments"));
    const QString editor = QDir(out.path()).filePath(QStringLiteral("editor.sh"));
    {
        QFile script(editor);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "printf 'edited' > \"$1.new\" && mv -f \"$1.new\" \"$1\"\n"
                                    "{ echo \"$#\"; printf '%s' \"$1\"; } > '%1.partial' && mv '%1.partial' '%1'\n")
                         .arg(noted)
                         .toUtf8());
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QString types = QStringLiteral("application/pdf;application/vnd.openxmlformats-officedocument.wordprocessingml.document;");
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    for (const auto &[name, text] :
         {std::pair{QStringLiteral("tidewell-test-editor.desktop"),
                    QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Editor\nExec=%1 %f\nMimeType=%2\n").arg(editor, types)},
          std::pair{QStringLiteral("mimeinfo.cache"),
                    QStringLiteral("[MIME Cache]\napplication/pdf=tidewell-test-editor.desktop;\n"
                                   "application/vnd.openxmlformats-officedocument.wordprocessingml.document=tidewell-test-editor.desktop;\n")}}) {
        QFile file(QDir(applications).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // The menu's titles, as the list view gives them.
    const QList<TDWItemRow> plan = select({RenamedPlanTitle});
    ASSERT_EQ(plan.size(), 1);
    ASSERT_TRUE(waitFor([&] {
        const auto moc = engine->masterStore().newMoc();
        const TDWDocRev::Ptr candidate = TDWItemListActions::retrievalCandidate(plan.first(), *moc);
        return candidate && !TDWOpenFileUtils::applicationsForPath(TDWItemListActions::backedUpPath(*candidate)).isEmpty();
    }));
    const QString file = QStringLiteral("Restore to file…|History of “%1”|-|Copy|Show in Folder|%2|%3|-|Perform diagnostics…");
    const struct
    {
        const char *name;
        QStringList rows;
        bool ownRevisionFailed;
        QString titles;
    } menus[] = {
        {"a file", {QStringLiteral("Lease.pdf")}, false, file.arg(QStringLiteral("Lease.pdf"), QStringLiteral("Open"), QStringLiteral("Open With"))},
        // The plan's newest revision not backed up: its older one opens.
        {"a file backed up in another revision", {RenamedPlanTitle}, true,
         file.arg(RenamedPlanTitle, QStringLiteral("Open most recent"), QStringLiteral("Open with"))
             .replace(QStringLiteral("Show in Folder"), QStringLiteral("Show in Folder (off)"))
             .replace(QStringLiteral("|-|Perform"), QStringLiteral("|-|Exclude item from status determination|Perform"))},
        {"several rows", {QStringLiteral("Household budget"), QStringLiteral("Lease.pdf")}, false, QStringLiteral("Restore to folder…")},
    };
    for (const auto &m : menus) {
        SCOPED_TRACE(m.name);
        const QList<TDWItemRow> rows = select(m.rows);
        ASSERT_EQ(rows.size(), m.rows.size());
        if (m.ownRevisionFailed)
            setExportStatus(rows.first().docRevId, TDWDocRev::DownloadFailed);
        EXPECT_EQ(menuTitlesForSelection().join(QLatin1Char('|')).toStdString(), m.titles.toStdString());
        if (m.ownRevisionFailed)
            setExportStatus(rows.first().docRevId, TDWDocRev::BackedUp);
    }

    // A drag that starts on a row outside the selection restores that row;
    // one that starts inside it, the selection.
    TDWDataView *view = list()->listView();
    ASSERT_EQ(select({QStringLiteral("Household budget")}).size(), 1);
    const QModelIndex leaseIndex = rowNamed(QStringLiteral("Lease.pdf"));
    ASSERT_TRUE(leaseIndex.isValid());
    const QList<TDWItemRow> dragged = view->draggedRows(leaseIndex);
    ASSERT_EQ(dragged.size(), 1);
    EXPECT_EQ(dragged.first().name.toStdString(), "Lease.pdf");
    const std::unique_ptr<QMimeData> drag(view->dragData(dragged));
    ASSERT_TRUE(drag);
    ASSERT_EQ(drag->urls().size(), 1);
    EXPECT_EQ(QFileInfo(drag->urls().first().toLocalFile()).fileName().toStdString(), "Lease.pdf");
    EXPECT_EQ(bytes(drag->urls().first().toLocalFile()), LeaseBytes);
    EXPECT_EQ(view->selectedRows().size(), 1);
    EXPECT_EQ(view->selectedRows().first().name.toStdString(), "Household budget");
    const QList<TDWItemRow> inside = view->draggedRows(rowNamed(QStringLiteral("Household budget")));
    ASSERT_EQ(inside.size(), 1);
    EXPECT_EQ(inside.first().name.toStdString(), "Household budget");

    // Open With on a backed-up file whose name holds spaces and quotes (as an
    // older backup may have named it): the editor gets the copy as one
    // argument; its save replaces the copy, never the backup.
    const QList<TDWItemRow> lease = select({QStringLiteral("Lease.pdf")});
    ASSERT_EQ(lease.size(), 1);
    QString backedUp;
    {
        const auto moc = engine->masterStore().newMoc();
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(lease.first().docRevId, nullptr));
        ASSERT_TRUE(revision);
        const QString quotedName = QStringLiteral("Bo's \"final\" lease $HOME.pdf");
        const QString relative = QFileInfo(revision->filePath()).path() + QLatin1Char('/') + quotedName;
        backedUp = QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("docs"))).filePath(relative);
        ASSERT_TRUE(QFile::copy(TDWItemListActions::backedUpPath(*revision), backedUp));
        ASSERT_TRUE(QFile(backedUp).setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        revision->setFilePath(relative);
        ASSERT_TRUE(moc->save(nullptr));
    }
    std::unique_ptr<QMenu> menu(view->contextMenuAt(pointInSelection()));
    ASSERT_TRUE(menu);
    QAction *editorItem = nullptr;
    for (QAction *item : menu->actions())
        if (item->menu() && item->text() == QStringLiteral("Open With"))
            for (QAction *app : item->menu()->actions())
                if (app->property(TDWOpenFileUtils::AppNameProperty).toString() == QLatin1String("tidewell-test-editor.desktop"))
                    editorItem = app;
    ASSERT_TRUE(editorItem);
    editorItem->trigger();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(noted); }));
    const QStringList arguments = QString::fromUtf8(bytes(noted)).split(QLatin1Char('\n'));
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments.at(0).toStdString(), "1");
    const QString copy = arguments.at(1);
    EXPECT_EQ(QFileInfo(copy).fileName().toStdString(), QFileInfo(backedUp).fileName().toStdString());
    EXPECT_NE(QFileInfo(copy).canonicalFilePath(), QFileInfo(backedUp).canonicalFilePath());
    EXPECT_EQ(bytes(copy), QByteArray("edited"));
    EXPECT_EQ(bytes(backedUp), LeaseBytes);
}

// "Restore as Mailbox Folder…" of the selected messages of "Work", with the
// dialog's file type set to Maildir and then to mbox: the mailbox holds
// exactly the server's members of "Work", each with the bytes backed up
// (Maildir: flags in its name, dated by its internal date; mbox: after undoing
// the quoting), and nothing but the mailboxes stays in the folder.
TEST_F(DemoItemListActionsTest, RestoresSelectedMessagesAsMaildirOrMboxInTheFileTypeChosen)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    openWindowAt({});
    if (HasFatalFailure())
        return;
    showEntry(workEntry());
    if (HasFatalFailure())
        return;
    TDWDataView *view = list()->listView();
    view->selectAll();
    ASSERT_EQ(view->selectedRows().size(), workAtS2.size());
    QList<int> want(mailAtS2.folders.value(QStringLiteral("Work")).cbegin(), mailAtS2.folders.value(QStringLiteral("Work")).cend());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(want.size(), workAtS2.size());
    const QString dest = tdwtest::freshDir(QStringLiteral("list-formats"));
    const struct
    {
        const char *kind;
        QString filter;
        QString name;
    } cases[] = {{"maildir", QStringLiteral("Maildir folders (*)"), QStringLiteral("Work")},
                 {"mbox", QStringLiteral("mbox files (*.mbox)"), QStringLiteral("Work.mbox")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const std::unique_ptr<QMenu> menu(view->contextMenuAt(pointInSelection()));
        ASSERT_TRUE(menu);
        QAction *restore = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Restore as Mailbox Folder…"))
                restore = action;
        ASSERT_TRUE(restore) << titles(menu.get()).join(QLatin1Char('|')).toStdString();
        restore->trigger();
        auto *dialog = window()->window()->findChild<QFileDialog *>(QStringLiteral("restoreAsMailboxFolderDialog"));
        ASSERT_TRUE(dialog);
        // The file type as the user picks it in the dialog's combo.
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        ASSERT_TRUE(types);
        const int index = types->findText(c.filter);
        ASSERT_GE(index, 0) << c.filter.toStdString();
        types->setCurrentIndex(index);
        emit types->activated(index);
        emit types->textActivated(c.filter);
        const QString path = dest + QLatin1Char('/') + c.name;
        QSignalSpy ended(list()->actions(), &TDWItemListActions::restoreEnded);
        tdwtest::enterPath(dialog, path);
        QMetaObject::invokeMethod(dialog, "accept");
        ASSERT_TRUE(ended.wait(120000));
        EXPECT_EQ(ended.first().value(0).toString(), path);
        EXPECT_TRUE(ended.first().value(1).toBool());
        EXPECT_EQ(QString::fromLatin1(c.kind) == QStringLiteral("mbox"), QFileInfo(path).isFile());

        const QJsonObject verdict = mailboxVerdict(QString::fromLatin1(c.kind), path);
        EXPECT_TRUE(verdict.value(QStringLiteral("problems")).toArray().isEmpty()) << QJsonDocument(verdict).toJson().toStdString();
        const QJsonObject mailboxes = verdict.value(QStringLiteral("mailboxes")).toObject();
        EXPECT_EQ(mailboxes.keys(), QStringList{QString()});
        QList<int> got;
        for (const QJsonValue &uid : mailboxes.value(QString()).toArray())
            got << uid.toInt();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
    // Nothing but the two mailboxes: no staging folder stays beside them.
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Work"), QStringLiteral("Work.mbox")}));
}

} // namespace

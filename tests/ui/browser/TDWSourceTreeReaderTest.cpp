// The source tree's Reader commands, with a service table that enables
// Reader (the shipped one does not): the menus of each entry, their
// validation at each state, and the exports, written as the user confirmed
// them whatever happens in the window afterwards.
#include "ReaderExportFixture.h"
#include "ReaderServiceTable.h"

#include "browser/TDWNodePredicates.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "restore/TDWBookmarksFileGenerator.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/browser/TDWSourceListView.h"
#include "ui/browser/TDWSourceTreeCommands.h"
#include "FileDialogAnswer.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <thread>

namespace {

// Builds Alice's Reader data with a subscription and two articles, then opens a main window on her
// account. Recovery blocks are collected instead of run, so each test decides when exports are
// written.
class SourceTreeReaderTest : public ReaderExportFixture
{
protected:
    void SetUp() override
    {
        ReaderExportFixture::SetUp();
        // Without this table the Reader section and its commands would not be enabled, and every
        // test below would find nothing.
        ASSERT_TRUE(readertest::loadServiceTableWithReaderEnabled(m_stack.engine->serviceTable()));
        addSubscription(QStringLiteral("feed/http://a.example/rss"), QStringLiteral("A feed"), QStringLiteral("http://a.example/"));
        const auto zeta = addArticle(QStringLiteral("Zeta"), QStringLiteral("zeta"), QStringLiteral("http://z.example/"), {}, true, false, true);
        // Shared until hour 3: in the snapshot of hour 2, gone now.
        addArticle(QStringLiteral("Middle"), QStringLiteral("middle"), QStringLiteral("http://m.example/"), {}, false, true, false, dotest::at(3));
        // Zeta carries two tags. The "news" tag gives the tag menu, and the tag titled "../x"
        // checks that a proposed file name keeps no path in it.
        link(zeta, addItem(QStringLiteral("articletag"), QStringLiteral("user/1/label/news"), QStringLiteral("news")));
        link(zeta, addItem(QStringLiteral("articletag"), QStringLiteral("user/1/label/x"), QStringLiteral("../x")));
        // Reader was first backed up at hour 1 and listed since.
        const auto account = TDWAccount::byUsername(Alice, *m_stack.moc, nullptr);
        ASSERT_TRUE(account);
        const auto setting = account->settingForService(QStringLiteral("reader"));
        setting->setFirstIterationStartTime(dotest::at(1));
        auto iteration = TDWBackupIteration::newWithMoc(*m_stack.moc);
        iteration->setIterationStartTime(dotest::at(1));
        setting->setLastListIteration(iteration);
        // Saved so that the account setting and its new iteration are stored before the window
        // reads them.
        ASSERT_TRUE(m_stack.moc->save(nullptr));

        // The connection keeps each block the controller hands to the restore queue in m_blocks.
        // Nothing is exported until runBlocks is called.
        m_main = std::make_unique<TDWMainWindowController>(*m_stack.engine, QList<QMenu *>());
        QObject::connect(m_main.get(), &TDWMainWindowController::recoveryBlockRequested, m_main.get(),
                         [this](const std::function<void()> &block) { m_blocks << block; });
        m_main->selectAccountWithUsername(Alice);
        // The tree is built from the event loop, so this waits, for up to 30 seconds, until at
        // least one generation of it has been applied.
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_main->sourceViewController()->appliedGeneration() > 0; }, 30000));
    }

    void TearDown() override
    {
        m_main.reset();
    }

    void showDate(const QDateTime &date)
    {
        // The generation before the change is recorded so the wait below ends only when a tree
        // built for the new date has been applied. An empty QDateTime, as used later, returns to
        // the current state.
        const quint64 trees = m_main->sourceViewController()->appliedGeneration();
        m_main->setSnapshotDate(date);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_main->sourceViewController()->appliedGeneration() > trees; }, 30000));
    }

    // Looks only under the "READER" heading and returns the first child with that title. When none
    // matches it records a non-fatal failure and returns null, so callers assert on the result.
    TDWTreeNode::Ptr entry(const QString &title) const
    {
        for (const TDWTreeNode::Ptr &section : m_main->sourceViewController()->model()->topLevelNodes())
            for (const TDWTreeNode::Ptr &child : section->children)
                if (section->nodeTitle == QStringLiteral("READER") && child->nodeTitle == title)
                    return child;
        ADD_FAILURE() << "no Reader entry " << title.toStdString();
        return nullptr;
    }

    TDWSourceTreeCommands *commands() const { return m_main->treeCommands(); }

    // An item of the application's menus that sends `selector`, validated.
    std::pair<bool, QString> validated(const char *selector)
    {
        // The selector goes in the action's object name, the form the menus here use (compare the
        // selectors in EachEntryHasTheMenuOfItsKind). The result pairs the enabled flag with the
        // title that validation gave the item.
        QAction item;
        item.setObjectName(QString::fromLatin1(selector));
        const bool enabled = commands()->validateMenuItem(&item);
        return {enabled, item.text()};
    }

    // Answers the export dialog with a file of the test's folder; the proposed name.
    QString answerExportDialog(const QString &path)
    {
        // The dialog is looked up by its object name among the window's children. The label check
        // confirms that it is the export dialog.
        auto *dialog = m_main->window()->findChild<QFileDialog *>(QStringLiteral("exportDialog"));
        EXPECT_TRUE(dialog);
        if (!dialog)
            return {};
        EXPECT_EQ(dialog->labelText(QFileDialog::FileName), QStringLiteral("Export to:"));
        // Read before the path is entered, because entering the path replaces the selection.
        const QString proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        tdwtest::enterPath(dialog, path);
        QMetaObject::invokeMethod(dialog, "accept");
        // Lets the acceptance be handled so the export block is queued before this returns.
        QCoreApplication::processEvents();
        return proposed;
    }

    // Runs the blocks handed to the restore queue on a thread of their own.
    void runBlocks()
    {
        // std::exchange empties m_blocks before running, so any block queued during the run waits
        // for the next call. Each thread is joined before the next one starts, so blocks run one
        // at a time, in order, and never on the main thread.
        for (const std::function<void()> &block : std::exchange(m_blocks, {}))
            std::thread(block).join();
    }

    static QByteArray contentsOf(const QString &path)
    {
        QFile file(path);
        // A missing or unreadable file gives an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<TDWMainWindowController> m_main;
    QList<std::function<void()>> m_blocks;
};

// Each Reader entry's menu holds exactly the listed selectors, in order, all enabled. The first
// title says whether the export is to OPML or to a bookmarks file.
TEST_F(SourceTreeReaderTest, EachEntryHasTheMenuOfItsKind)
{
    struct Case
    {
        QString entry;
        QStringList selectors;
    };
    const QString allSaved = QStringLiteral("exportAllSavedReaderArticles:");
    const QList<Case> cases = {
        {QStringLiteral("Subscriptions"), {QStringLiteral("exportFeedsAsOpml:")}},
        {QStringLiteral("Starred Articles"), {QStringLiteral("exportStarredArticles:"), allSaved}},
        {QStringLiteral("Shared Articles"), {QStringLiteral("exportSharedArticles:"), allSaved}},
        {QStringLiteral("Liked Articles"), {QStringLiteral("exportLikedArticles:"), allSaved}},
        {QStringLiteral("news"), {QStringLiteral("exportTag:"), allSaved}},
    };
    for (const Case &c : cases) {
        const TDWTreeNode::Ptr node = entry(c.entry);
        ASSERT_TRUE(node);
        // The caller owns the returned menu. Asking for it also selects the entry in the source
        // list, as the next check shows.
        const std::unique_ptr<QMenu> menu(commands()->menuForEntry(node));
        ASSERT_TRUE(menu) << c.entry.toStdString();
        EXPECT_EQ(m_main->sourceList()->selectedPersistentId(), node->persistentId);
        QStringList selectors;
        QStringList titles;
        for (QAction *item : menu->actions()) {
            selectors << item->objectName();
            titles << item->text();
            EXPECT_TRUE(item->isEnabled()) << item->objectName().toStdString();
        }
        EXPECT_EQ(selectors, c.selectors) << c.entry.toStdString();
        EXPECT_EQ(titles.first(), c.entry == QStringLiteral("Subscriptions") ? QStringLiteral("Export to OPML file…")
                                                                            : QStringLiteral("Export to Bookmarks File…"));
        if (c.entry == QStringLiteral("news")) {
            menu->adjustSize();
            // A picture of the tag menu is saved only when TDW_PICTURE_DIR is set; otherwise this
            // step is skipped.
            if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
                EXPECT_TRUE(menu->grab().save(QDir(folder).filePath(QStringLiteral("tree-reader-tag-menu.png"))));
            }
        }
    }
    // Headings have no menu.
    EXPECT_FALSE(std::unique_ptr<QMenu>(commands()->menuForEntry(m_main->sourceViewController()->model()->topLevelNodes().first())));
}

TEST_F(SourceTreeReaderTest, ItemsAreEnabledOnlyWhenTheStateShownHoldsReaderData)
{
    // With a tag selected, the current-tag export is enabled and its title quotes the tag's name.
    ASSERT_TRUE(m_main->sourceList()->selectPersistentId(entry(QStringLiteral("news"))->persistentId));
    EXPECT_EQ(validated("exportCurrentTag:"), std::make_pair(true, QStringLiteral("Export “news”…")));
    EXPECT_TRUE(validated("exportFeedsAsOpml:").first);
    ASSERT_TRUE(m_main->sourceList()->selectPersistentId(entry(QStringLiteral("Starred Articles"))->persistentId));
    // Selecting an entry that is not a tag turns the current-tag export off.
    EXPECT_FALSE(validated("exportCurrentTag:").first);

    // Before Reader's first backup: every Reader export is off.
    showDate(dotest::at(0));
    for (const char *selector : {"exportFeedsAsOpml:", "exportStarredArticles:", "exportSharedArticles:", "exportLikedArticles:",
                                 "exportAllSavedReaderArticles:"})
        EXPECT_FALSE(validated(selector).first) << selector;
    // Hour 2 follows the first backup, so the exports come back on.
    showDate(dotest::at(2));
    EXPECT_TRUE(validated("exportAllSavedReaderArticles:").first);
}

TEST_F(SourceTreeReaderTest, AnExportWritesTheStateConfirmedWhateverTheWindowDoesAfterwards)
{
    showDate(dotest::at(2));
    // Only opens the dialog; the export is queued when the dialog is accepted.
    commands()->perform(QStringLiteral("exportSharedArticles:"));
    const QString path = m_dir + QStringLiteral("/shared.html");
    // The proposed name is the entry's title with ".html".
    EXPECT_EQ(answerExportDialog(path), QStringLiteral("Shared Articles.html"));
    // Exactly one block is queued, and nothing has been written yet.
    ASSERT_EQ(m_blocks.size(), 1);
    // The user goes back to the current state and closes the window before the queue runs the export.
    showDate({});
    m_main->window()->close();
    runBlocks();

    const QString expected = m_dir + QStringLiteral("/expected.html");
    // The expected file is built on its own from Alice's shared bookmarks as listed at hour 2, the
    // state the user confirmed.
    const TDWPredicate sharedAtTwo = TDWNodePredicates::currentListPredicateFor(
        TDWNodePredicates::predicate(QStringLiteral("doc.docType = %@ and doc.accountUsername = %@ and shared = 1"), {QStringLiteral("bookmark"), Alice}),
        dotest::at(2));
    ASSERT_TRUE(TDWBookmarksFileGenerator::withPredicate(*m_stack.engine, QStringLiteral("Shared Articles"), sharedAtTwo, Alice).writeToFile(expected));
    EXPECT_EQ(contentsOf(path), contentsOf(expected));
    // "Middle" was shared until hour 3, so its URL shows that the hour-2 state was written rather
    // than the state shown when the block ran.
    EXPECT_TRUE(contentsOf(path).contains("http://m.example/"));
}

TEST_F(SourceTreeReaderTest, ProposedNamesAreFileNamesAndFailuresAreShownWithoutWaiting)
{
    // A tag titled "../x" proposes a plain name in the chosen folder.
    const std::unique_ptr<QMenu> menu(commands()->menuForEntry(entry(QStringLiteral("../x"))));
    ASSERT_TRUE(menu);
    // The first item of a tag's menu is its bookmarks export.
    menu->actions().first()->trigger();
    // The tag's title "../x" is proposed as "_..x.html", a name with no path separator in it. The
    // user's chosen path is written as given.
    EXPECT_EQ(answerExportDialog(m_dir + QStringLiteral("/x.html")), QStringLiteral("_..x.html"));
    runBlocks();
    EXPECT_TRUE(contentsOf(m_dir + QStringLiteral("/x.html")).contains("http://z.example/"));
    // Nothing but the chosen file was written in the test's folder.
    EXPECT_EQ(QDir(m_dir).entryList(QDir::Files), QStringList{QStringLiteral("x.html")});

    // The subscriptions into a folder that is gone by the time the queue writes.
    const QString gone = tdwtest::freshDir(QStringLiteral("gone"));
    commands()->perform(QStringLiteral("exportFeedsAsOpml:"));
    EXPECT_EQ(answerExportDialog(gone + QStringLiteral("/Subscriptions.opml")), QStringLiteral("Subscriptions.opml"));
    // The folder is removed after the dialog is accepted but before the queued block writes to it.
    ASSERT_TRUE(QDir(gone).removeRecursively());
    // The block ends on its own thread while the main thread waits for it: it never waits for the main thread.
    runBlocks();
    QMessageBox *alert = nullptr;
    // The failure alert is posted from the block's thread and shows up on the window once the
    // event loop runs, so this polls for up to ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = m_main->window()->findChild<QMessageBox *>()) != nullptr; }, 10000));
    EXPECT_EQ(alert->text(), QStringLiteral("Unable to save the subscriptions file."));
}

} // namespace

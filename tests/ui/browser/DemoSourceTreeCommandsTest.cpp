// The source tree's commands on the demo backed up twice, through the
// application's own start-up: the context menus, "Restore “Work” as
// mailbox…" at each snapshot (the restored message files checked against the
// fake Gmail server), replacing an existing mailbox only once confirmed, and
// mail entries dragged out of the tree.
#include "DemoSnapshotsFixture.h"
#include "RestoredMailboxReaders.h"
#include "TestSupport.h"

#include "app/TDWWindowRegistry.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "common/TDWFileMgr.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/browser/TDWSourceListView.h"
#include "ui/browser/TDWRestoreMimeData.h"
#include "ui/browser/TDWSourceTreeCommands.h"
#include "FileDialogAnswer.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

using demotest::DemoServers;

namespace {

using State = TDWRecoveryProgress::State;

class DemoSourceTreeCommandsTest : public demotest::DemoSnapshotsFixture
{
protected:
    TDWMainWindowController *window() const { return controller->windows()->mainWindowController(); }
    TDWSourceTreeCommands *commands() const { return window()->treeCommands(); }

    // The window on the account, its tree built for `date`, and every restore it hands to the application kept.
    void openWindowAt(const QDateTime &date)
    {
        if (!window())
            controller->windows()->showMainWindow();
        ASSERT_TRUE(window());
        TDWMainWindowController *main = window();
        if (!m_watching) {
            QObject::connect(main, &TDWMainWindowController::recoveryRequested, main,
                             [this](const std::shared_ptr<TDWRecoveryUserOperation> &request) { m_requests << request; });
            m_watching = true;
        }
        ASSERT_TRUE(waitFor([&] { return main->currentAccountUsername() == DemoServers::Address; }));
        const quint64 trees = main->sourceViewController()->appliedGeneration();
        main->setSnapshotDate(date);
        ASSERT_TRUE(waitFor([&] { return main->sourceViewController()->appliedGeneration() > trees; }));
    }

    TDWTreeNode::Ptr entry(const QString &heading, const QString &title) const
    {
        for (const TDWTreeNode::Ptr &section : window()->sourceViewController()->model()->topLevelNodes())
            if (section->nodeTitle == heading)
                for (const TDWTreeNode::Ptr &child : section->children)
                    if (child->nodeTitle == title)
                        return child;
        ADD_FAILURE() << "no entry " << title.toStdString() << " under " << heading.toStdString();
        return nullptr;
    }

    // The last restore handed to the application, run to its end by the application's queue.
    State waitForLastRequest(qsizetype before)
    {
        EXPECT_TRUE(waitFor([&] { return m_requests.size() > before; })) << "no restore was handed over";
        if (m_requests.size() <= before)
            return State::InProgress;
        const auto request = m_requests.last();
        EXPECT_TRUE(waitFor([&] { return request->isFinished() && request->progress()->state() != State::InProgress; }));
        return request->progress()->state();
    }

    // Answers the save dialog of "Restore as mailbox" with `path`.
    void answerSaveDialog(const QString &path, const QString &proposedName)
    {
        auto *dialog = window()->window()->findChild<QFileDialog *>(QStringLiteral("restoreAsMailboxDialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->labelText(QFileDialog::FileName), QStringLiteral("Restore to:"));
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QLatin1Char('/') + proposedName)) << dialog->selectedFiles().value(0).toStdString();
        tdwtest::enterPath(dialog, path);
        QMetaObject::invokeMethod(dialog, "accept");
    }

    // The restored message files of a mailbox, each mapped to the backed-up
    // message file with the same bytes; the All Mail UIDs those name.
    struct Restored
    {
        QJsonObject from;
        QSet<int> uids;
    };
    Restored restoredMessages(const QString &mailbox) const
    {
        QHash<QByteArray, QString> backedUp;
        QDirIterator backups(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")), {QStringLiteral("*.emlx")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (backups.hasNext()) {
            const QString path = backups.next();
            backedUp.insert(QCryptographicHash::hash(contentsOf(path), QCryptographicHash::Sha256), QFileInfo(path).fileName());
        }
        const QRegularExpression uidOfName(QStringLiteral("_\\d+-(\\d+)_[0-9A-Fa-f-]+\\.emlx$"));
        Restored restored;
        QDirIterator files(mailbox, {QStringLiteral("*.emlx")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            EXPECT_TRUE(path.contains(QRegularExpression(QStringLiteral("/Data/(\\d+/)+Messages/\\d+\\.emlx$")))) << path.toStdString();
            const QString source = backedUp.value(QCryptographicHash::hash(contentsOf(path), QCryptographicHash::Sha256));
            EXPECT_FALSE(source.isEmpty()) << "no backed-up file with the bytes of " << path.toStdString();
            restored.from.insert(path, source);
            restored.uids.insert(uidOfName.match(source).captured(1).toInt());
        }
        return restored;
    }

    // The message-file checker's problems with the restored files, against the
    // fake server's messages (the messages not restored left aside).
    QStringList checkerProblems(const Restored &restored) const
    {
        QTemporaryFile map(QDir(tdwtest::freshDir(QStringLiteral("map"))).filePath(QStringLiteral("restored-XXXXXX.json")));
        EXPECT_TRUE(map.open());
        map.write(QJsonDocument(restored.from).toJson());
        map.close();
        QProcess python;
        python.start(QStringLiteral("python3"), {tdwtest::sourcePath(QStringLiteral("tests/tools/demo/check_backed_up_mail.py")),
                                                 TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")),
                                                 s_servers->value(QStringLiteral("TDW_EXTRA_CA")), s_servers->value(QStringLiteral("IMAP_PORT")),
                                                 DemoServers::Address, DemoServers::SampleToken, map.fileName()});
        EXPECT_TRUE(python.waitForFinished(120000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        const QJsonObject verdict = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        EXPECT_EQ(verdict[QStringLiteral("files")].toInt(), restored.from.size());
        QStringList problems;
        for (const QJsonValue &problem : verdict[QStringLiteral("problems")].toArray())
            if (!problem.toString().endsWith(QStringLiteral(": no message file")))
                problems << problem.toString();
        return problems;
    }

    // Python's mailbox module, Dovecot and notmuch (demotest::readRestoredMailbox)
    // on a restored Maildir or mbox, against the fake server's messages now.
    QJsonObject mailboxVerdict(const QString &kind, const QString &path) const
    {
        return demotest::readRestoredMailbox(*s_servers, kind, path);
    }

    // Chooses the file type `filter` in the open mailbox dialog, as the user does in its combo.
    void chooseFileType(const QString &filter)
    {
        auto *dialog = window()->window()->findChild<QFileDialog *>(QStringLiteral("restoreAsMailboxDialog"));
        ASSERT_TRUE(dialog);
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        ASSERT_TRUE(types);
        const int index = types->findText(filter);
        ASSERT_GE(index, 0) << filter.toStdString();
        // What the combo sends when the user picks an entry.
        types->setCurrentIndex(index);
        emit types->activated(index);
        emit types->textActivated(filter);
    }

    static QByteArray contentsOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void picture(QWidget *widget, const QString &name)
    {
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
    }

    QList<std::shared_ptr<TDWRecoveryUserOperation>> m_requests;
    bool m_watching = false;
};

TEST_F(DemoSourceTreeCommandsTest, RestoresAndDragsMailEntriesAsTheyStoodAtEachSnapshot)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    const QString dest = tdwtest::freshDir(QStringLiteral("restored"));

    // At S1 "Work" still holds message B.
    openWindowAt(s1);
    if (HasFatalFailure())
        return;
    TDWTreeNode::Ptr work = entry(QStringLiteral("LABELS"), QStringLiteral("Work"));
    ASSERT_TRUE(work);
    // The context menu selects the entry clicked: the restore then acts on it.
    std::unique_ptr<QMenu> menu(commands()->menuForEntry(work));
    ASSERT_TRUE(menu);
    EXPECT_EQ(window()->sourceList()->selectedPersistentId(), work->persistentId);
    EXPECT_EQ(menu->title(), QStringLiteral("Restore"));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Restore “Work” as mailbox…"));
    EXPECT_TRUE(menu->actions().first()->isEnabled());
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Restore to Gmail…"));
    EXPECT_TRUE(menu->actions().last()->isEnabled());
    menu->adjustSize();
    picture(menu.get(), QStringLiteral("tree-mail-menu"));

    const QString s1Mailbox = dest + QStringLiteral("/Work.mbox");
    qsizetype before = m_requests.size();
    menu->actions().first()->trigger();
    answerSaveDialog(s1Mailbox, QStringLiteral("Work.mbox"));
    EXPECT_EQ(waitForLastRequest(before), State::Finished);
    Restored restored = restoredMessages(s1Mailbox);
    EXPECT_EQ(restored.from.size(), workAtS1.size());
    EXPECT_TRUE(restored.uids.contains(messageB.uid));
    EXPECT_EQ(checkerProblems(restored), QStringList());

    // At S2 it does not; restored over the S1 mailbox once the user confirms.
    openWindowAt(s2);
    if (HasFatalFailure())
        return;
    work = entry(QStringLiteral("LABELS"), QStringLiteral("Work"));
    ASSERT_TRUE(work);
    ASSERT_TRUE(window()->sourceList()->selectPersistentId(work->persistentId));
    before = m_requests.size();
    commands()->restoreAsMailbox();
    answerSaveDialog(s1Mailbox, QStringLiteral("Work.mbox"));
    auto *confirm = window()->window()->findChild<QMessageBox *>(QStringLiteral("replaceMailboxAlert"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(m_requests.size(), before) << "nothing may start before the user confirms";
    picture(confirm, QStringLiteral("tree-replace-alert"));
    for (QAbstractButton *button : confirm->buttons())
        if (button->text() == QStringLiteral("Replace"))
            button->click();
    EXPECT_EQ(waitForLastRequest(before), State::Finished);
    restored = restoredMessages(s1Mailbox);
    EXPECT_EQ(restored.from.size(), workAtS2.size());
    EXPECT_FALSE(restored.uids.contains(messageB.uid));
    EXPECT_EQ(checkerProblems(restored), QStringList());
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Work.mbox")});

    // The File menu of the application's menus forwards to the tree: its item names the selected entry.
    QMenu *file = nullptr;
    for (QAction *action : window()->window()->menuBar()->actions())
        if (action->menu() && action->text() == QStringLiteral("File"))
            file = action->menu();
    ASSERT_TRUE(file);
    emit file->aboutToShow();
    QAction *restoreItem = file->actions().value(0);
    ASSERT_TRUE(restoreItem);
    EXPECT_EQ(restoreItem->objectName(), QStringLiteral("restoreAsMailbox:"));
    EXPECT_EQ(restoreItem->text(), QStringLiteral("Restore “Work” as mailbox…"));
    EXPECT_TRUE(restoreItem->isEnabled());
    QAction *toGmail = file->actions().value(1);
    ASSERT_TRUE(toGmail);
    EXPECT_EQ(toGmail->objectName(), QStringLiteral("restoreToGmail:"));
    EXPECT_EQ(toGmail->text(), QStringLiteral("Restore to Gmail…"));
    EXPECT_TRUE(toGmail->isEnabled());
    // The demo has no Reader backup: the Google Reader items stay hidden.
    QAction *readerMenu = file->actions().value(2);
    ASSERT_TRUE(readerMenu && readerMenu->menu());
    EXPECT_EQ(readerMenu->data().toInt(), 444);
    EXPECT_FALSE(readerMenu->isVisible());
    for (QAction *item : readerMenu->menu()->actions())
        EXPECT_FALSE(item->isVisible()) << item->data().toInt();
    file->adjustSize();
    picture(file, QStringLiteral("file-menu"));
    restoreItem->trigger();
    auto *dialog = window()->window()->findChild<QFileDialog *>(QStringLiteral("restoreAsMailboxDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/Work.mbox")));
    dialog->reject();

    // A drag restores the entry dragged, not the one selected, each drag into a folder of its own.
    const TDWTreeNode::Ptr inbox = entry(QStringLiteral("MAIL"), QStringLiteral("Inbox"));
    ASSERT_TRUE(inbox);
    ASSERT_TRUE(window()->sourceList()->selectPersistentId(inbox->persistentId));
    QStringList dropped;
    for (int drag = 0; drag < 2; ++drag) {
        const std::unique_ptr<QMimeData> data(commands()->mimeDataForDrag(work));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->text(), QStringLiteral("Work"));
        const QList<QUrl> urls = data->urls();
        ASSERT_EQ(urls.size(), 1);
        ASSERT_TRUE(urls.first().isLocalFile());
        dropped << urls.first().toLocalFile();
        EXPECT_EQ(restoredMessages(dropped.last()).from.size(), workAtS2.size());
    }
    ASSERT_EQ(dropped.size(), 2);
    EXPECT_NE(QFileInfo(dropped.first()).path(), QFileInfo(dropped.last()).path());
    for (const QString &path : dropped) {
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Work.mbox"));
        EXPECT_EQ(QFileInfo(QFileInfo(path).path()).path(), TDWRestoreMimeData::dragsFolder());
        EXPECT_TRUE(TDWSafeFile::isTemporaryName(QFileInfo(QFileInfo(path).path()).fileName()));
    }
    EXPECT_EQ(window()->sourceList()->selectedPersistentId(), inbox->persistentId);

    // Headings and the entries of other services have no menu and no drag.
    const TDWTreeNode::Ptr projects = entry(QStringLiteral("DRIVE"), QStringLiteral("Projects"));
    ASSERT_TRUE(projects);
    EXPECT_FALSE(std::unique_ptr<QMenu>(commands()->menuForEntry(projects)));
    EXPECT_FALSE(std::unique_ptr<QMimeData>(commands()->mimeDataForDrag(projects)));
    EXPECT_FALSE(std::unique_ptr<QMenu>(commands()->menuForEntry(window()->sourceViewController()->model()->topLevelNodes().first())));
}

} // namespace

// The tree's mailbox restore as a Maildir and as an mbox file, the format
// chosen as the dialog's file type and offered again the next time: Python's
// mailbox module reads every message of "Work" with the server's bytes (and
// in the Maildir its flags and internal date; in the mbox that date on the
// separator line).
TEST_F(DemoSourceTreeCommandsTest, RestoresAMailEntryAsMaildirOrMboxInTheFormatChosen)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    openWindowAt({});
    if (HasFatalFailure())
        return;
    const TDWTreeNode::Ptr work = entry(QStringLiteral("LABELS"), QStringLiteral("Work"));
    ASSERT_TRUE(work);
    ASSERT_TRUE(window()->sourceList()->selectPersistentId(work->persistentId));
    QList<int> want(mailAtS2.folders.value(QStringLiteral("Work")).cbegin(), mailAtS2.folders.value(QStringLiteral("Work")).cend());
    std::sort(want.begin(), want.end());
    ASSERT_FALSE(want.isEmpty());
    const QString dest = tdwtest::freshDir(QStringLiteral("formats"));
    const struct
    {
        const char *kind;
        QString filter;
        QString name;
        QString offered; // the file type the dialog opens with
    } cases[] = {{"maildir", QStringLiteral("Maildir folders (*)"), QStringLiteral("Work"), QStringLiteral("Mailboxes (*.mbox)")},
                 {"mbox", QStringLiteral("mbox files (*.mbox)"), QStringLiteral("Work.mbox"), QStringLiteral("Maildir folders (*)")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const qsizetype before = m_requests.size();
        commands()->restoreAsMailbox();
        auto *dialog = window()->window()->findChild<QFileDialog *>(QStringLiteral("restoreAsMailboxDialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->selectedNameFilter(), c.offered);
        chooseFileType(c.filter);
        const QString path = dest + QLatin1Char('/') + c.name;
        answerSaveDialog(path, c.name);
        EXPECT_EQ(waitForLastRequest(before), State::Finished);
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
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Work"), QStringLiteral("Work.mbox")}));
}

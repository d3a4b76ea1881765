#include "JourneyFixture.h"
#include "RestoredMailboxReaders.h"

#include "TestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace journey {

namespace {

const QString MaildirType = QStringLiteral("Maildir folders (*)");
const QString MboxType = QStringLiteral("mbox files (*.mbox)");

// A restored Maildir or mbox read by Python's mailbox module, Dovecot and
// notmuch (demotest::readRestoredMailbox), each message matched to the
// server's by its bytes: the All Mail UIDs found, by folder, and what did not match.
struct Verdict
{
    QHash<QString, QList<int>> uids;
    QStringList problems;
};

Verdict readMailbox(const demotest::DemoServers *servers, const QString &kind, const QString &path)
{
    const QJsonObject verdict = demotest::readRestoredMailbox(*servers, kind, path);
    Verdict read;
    const QJsonObject mailboxes = verdict.value(QStringLiteral("mailboxes")).toObject();
    for (auto it = mailboxes.begin(); it != mailboxes.end(); ++it)
        for (const QJsonValue &uid : it.value().toArray())
            read.uids[it.key()] << uid.toInt();
    for (const QJsonValue &problem : verdict.value(QStringLiteral("problems")).toArray())
        read.problems << problem.toString();
    return read;
}

int distinct(const QList<int> &uids)
{
    return int(QSet<int>(uids.begin(), uids.end()).size());
}

// How many messages a Maildir holds, read or not yet.
int maildirMessages(const QString &maildir)
{
    int messages = 0;
    for (const char *part : {"cur", "new"})
        messages += int(QDir(QDir(maildir).filePath(QLatin1String(part))).entryList(QDir::Files).size());
    return messages;
}

// The mbox files under `folder`, by file name.
QHash<QString, QString> mboxFilesUnder(const QString &folder)
{
    QHash<QString, QString> files;
    for (QDirIterator it(folder, {QStringLiteral("*.mbox")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        files.insert(QFileInfo(path).fileName(), path);
    }
    return files;
}

} // namespace

using MailFormatJourney = JourneyFixture;

// A label restored from the tree as a Maildir, the export written as mbox
// files, and each save dialog opening on the type chosen last.
TEST_F(MailFormatJourney, MaildirRestoreMboxExportAndTheChoiceRemembered)
{
    const QString chosen = userFolder(QStringLiteral("Restored"));
    const QString exports = userFolder(QStringLiteral("Exports"));
    const QString maildir = QDir(chosen).filePath(QStringLiteral("Work"));
    const QString receipts = QDir(chosen).filePath(QStringLiteral("Receipts.mbox"));
    journey([&](Driver &d) {
        firstRun(d);
        QAbstractItemView *tree = sourceTree(d);
        QWidget *main = mainWindow(d);

        // The first restore offers the mailbox folder; the user picks Maildir.
        d.rightClickRow(tree, QStringLiteral("Work"));
        d.chooseFromOpenMenu({QStringLiteral("Restore “Work” as mailbox…")});
        QPointer<QFileDialog> dialog = d.fileDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(d.gui([&] { return dialog->selectedNameFilter(); }), QStringLiteral("Mailboxes (*.mbox)"));
        // It opens in the user's home, not wherever the program was started from.
        EXPECT_EQ(d.gui([&] { return dialog->directory().absolutePath(); }), QDir::homePath());
        d.chooseFileType(MaildirType);
        auto *name = d.child<QLineEdit>(dialog, QStringLiteral("fileNameEdit"));
        // A Maildir is proposed without the mailbox suffix.
        d.waitFor([&] { return name->text() == QStringLiteral("Work"); }, QStringLiteral("the name proposed for a Maildir"));
        d.picture(QStringLiteral("maildir-chosen"));
        d.answerFileDialog(maildir);
        d.waitFor([&] { return maildirMessages(maildir) == sampleMessageCount(QStringLiteral("Work")); }, QStringLiteral("the restored Maildir"));

        // The export window offers the type chosen last; the user picks mbox.
        d.clickButton(main, QStringLiteral("Export…"));
        QPointer<QWidget> window = d.window(QStringLiteral("Export Backups"));
        auto *formats = d.child<QComboBox>(window, QStringLiteral("mailboxFormat"));
        EXPECT_EQ(d.gui([&] { return formats->currentText(); }), QStringLiteral("Maildir folder"));
        d.picture(QStringLiteral("export-window-remembers-maildir"));
        d.chooseInCombo(formats, QStringLiteral("mbox file"));
        d.picture(QStringLiteral("export-window-mbox"));
        d.clickButton(window, QStringLiteral("Export…"));
        d.answerFileDialog(QDir(exports).filePath(QStringLiteral("Now")));
        // The window goes once its export has ended.
        d.waitFor([&] { return !window || !window->isVisible(); }, QStringLiteral("the export to end"), 300000);

        // The next restore's dialog opens on mbox, with the name to match.
        d.rightClickRow(tree, QStringLiteral("Receipts"));
        d.chooseFromOpenMenu({QStringLiteral("Restore “Receipts” as mailbox…")});
        dialog = d.fileDialog();
        ASSERT_TRUE(dialog);
        auto *types = d.child<QComboBox>(dialog, QStringLiteral("fileTypeCombo"));
        EXPECT_EQ(d.gui([&] { return types->currentText(); }), MboxType);
        EXPECT_EQ(d.gui([&] { return dialog->selectedNameFilter(); }), MboxType);
        name = d.child<QLineEdit>(dialog, QStringLiteral("fileNameEdit"));
        EXPECT_EQ(d.gui([&] { return name->text(); }), QStringLiteral("Receipts.mbox"));
        d.picture(QStringLiteral("dialog-remembers-mbox"));
        d.answerFileDialog(receipts);
        // The file takes its name once it is whole.
        d.waitFor([&] { return QFileInfo(receipts).isFile(); }, QStringLiteral("the restored mbox file"));
        d.picture(QStringLiteral("after-restores"));
    });

    // Every Work message is in the Maildir, as the server holds it.
    const Verdict work = readMailbox(servers(), QStringLiteral("maildir"), maildir);
    EXPECT_EQ(work.problems, QStringList());
    EXPECT_EQ(work.uids.keys(), QList<QString>{QString()});
    EXPECT_EQ(work.uids.value(QString()).size(), sampleMessageCount(QStringLiteral("Work")));
    EXPECT_EQ(distinct(work.uids.value(QString())), sampleMessageCount(QStringLiteral("Work")));
    EXPECT_FALSE(QFileInfo::exists(maildir + QStringLiteral(".mbox")));

    const Verdict restored = readMailbox(servers(), QStringLiteral("mbox"), receipts);
    EXPECT_EQ(restored.problems, QStringList());
    EXPECT_EQ(distinct(restored.uids.value(QString())), sampleMessageCount(QStringLiteral("Receipts")));

    // Each label is an mbox file with its messages; no mailbox folder is left.
    const QHash<QString, QString> mboxes = mboxFilesUnder(exports);
    QDirIterator folders(exports, {QStringLiteral("*.mbox")}, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    EXPECT_FALSE(folders.hasNext()) << folders.next().toStdString();
    const QList<std::pair<QString, QString>> labels = {{QStringLiteral("Work.mbox"), QStringLiteral("Work")},
                                                       {QStringLiteral("Receipts.mbox"), QStringLiteral("Receipts")},
                                                       {QStringLiteral("Travel Plans.mbox"), QStringLiteral("Travel Plans")},
                                                       {QStringLiteral("INBOX.mbox"), QStringLiteral("INBOX")}};
    for (const auto &[file, label] : labels) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(mboxes.contains(file)) << QStringList(mboxes.keys()).join(QLatin1Char(',')).toStdString();
        EXPECT_GT(sampleMessageCount(label), 0);
        const Verdict read = readMailbox(servers(), QStringLiteral("mbox"), mboxes.value(file));
        EXPECT_EQ(read.problems, QStringList());
        EXPECT_EQ(read.uids.value(QString()).size(), sampleMessageCount(label));
        EXPECT_EQ(distinct(read.uids.value(QString())), sampleMessageCount(label));
    }
    // The other mailboxes read cleanly too.
    for (auto it = mboxes.begin(); it != mboxes.end(); ++it) {
        if (std::any_of(labels.begin(), labels.end(), [&](const auto &label) { return label.first == it.key(); }))
            continue;
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(readMailbox(servers(), QStringLiteral("mbox"), it.value()).problems, QStringList());
    }
}

} // namespace journey

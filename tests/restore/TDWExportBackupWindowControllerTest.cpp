// The export window offscreen: its boxes, the destination guard (refused
// folders, trashing after confirmation), failures of the builders shown in
// the window, and closing or deleting it while an export runs.
#include "PinnedZoneAndLocale.h"
#include "RestoreFixture.h"

#include "TestSupport.h"
#include "WriteGate.h"

#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMailFolder.h"
#include "platform/foundation/TDWWorkerPool.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWExportBackupWindowController.h"
#include "restore/TDWRestoreTarget.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

namespace {

class ExportWindow : public RestoreFixture
{
protected:
    void SetUp() override
    {
        RestoreFixture::SetUp();
        // The guard is tried on home: never the real one.
        m_realHome = qgetenv("HOME");
        m_home = tdwtest::freshDir(QStringLiteral("home"));
        qputenv("HOME", QFile::encodeName(m_home));
        ASSERT_EQ(QDir::homePath(), m_home);
        TDWRegisterClasses(*m_stack.engine);
        const TDWAccountServiceSetting::Ptr setting = TDWAccountServiceSetting::byAccountUsername(Alice, Docs, *m_stack.moc);
        ASSERT_TRUE(setting);
        setting->setFirstIterationStartTime(revisionDate(0));
        ASSERT_TRUE(m_stack.moc->save(nullptr));
        addFile(QStringLiteral("one"), "1");
        openWindow();
    }

    // A new window on the account now, once it shows its boxes.
    void openWindow()
    {
        m_window = std::make_unique<TDWExportBackupWindowController>(*m_stack.engine, Alice, QDateTime());
        m_window->showWindow();
        ASSERT_TRUE(tdwtest::waitUntil([this] { return !m_window->findChildren<QCheckBox *>().isEmpty(); }));
        for (QMessageBox *box : m_window->findChildren<QMessageBox *>())
            delete box;
    }

    // The service's backup has begun, so its box is on.
    void beginBackup(const QString &service)
    {
        const TDWAccount::Ptr account = TDWAccount::byUsername(Alice, *m_stack.moc, nullptr);
        ASSERT_TRUE(account);
        const TDWAccountServiceSetting::Ptr setting = account->settingForService(service);
        ASSERT_TRUE(setting);
        setting->setFirstIterationStartTime(revisionDate(0));
        ASSERT_TRUE(m_stack.moc->save(nullptr));
    }

    // The texts of the alerts the window shows.
    QStringList alertTexts() const
    {
        QStringList texts;
        for (const QMessageBox *alert : m_window->findChildren<QMessageBox *>())
            texts << alert->text();
        return texts;
    }

    // Many more files than are copied at once: an export held at the write gate has most of them to go.
    void addManyFiles()
    {
        for (int i = 0; i < 600; ++i)
            addFile(QStringLiteral("file %1").arg(i), QByteArray(4096, char('a' + i % 26)));
    }

    // Calls `then` once, as soon as the window's progress bar shows files
    // copied: the export is then under way and, while a WriteGate is shut,
    // stays so with most of its copies to go.
    void whenCopying(const std::function<void()> &then)
    {
        auto *bar = m_window->findChild<QProgressBar *>();
        ASSERT_TRUE(bar);
        auto done = std::make_shared<bool>(false);
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [bar, done, then](int value) {
            if (*done || bar->maximum() != 1000 || value <= 0)
                return;
            *done = true;
            EXPECT_LT(value, 1000) << "the export had ended before it could be stopped";
            then();
        });
    }

    void TearDown() override
    {
        if (m_window && m_window->isExporting())
            tdwtest::waitUntil([this] { return !m_window->isExporting(); });
        m_window.reset();
        qputenv("HOME", m_realHome);
        RestoreFixture::TearDown();
    }

    QCheckBox *box(const QString &title) const
    {
        for (QCheckBox *each : m_window->findChildren<QCheckBox *>())
            if (each->text().startsWith(title))
                return each;
        return nullptr;
    }

    QPushButton *exportButton() const
    {
        for (QPushButton *each : m_window->findChildren<QPushButton *>())
            if (each->text().startsWith(QStringLiteral("Export")))
                return each;
        return nullptr;
    }

    // sha256 of every file below `folder`, by relative path.
    static QMap<QString, QByteArray> manifest(const QString &folder)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(folder).relativeFilePath(path), QCryptographicHash::hash(contentsOf(path), QCryptographicHash::Sha256));
        }
        return files;
    }

    // Where the export into `dest` is laid out until it is whole: beside it.
    static QString stagedExport(const QString &dest)
    {
        const QDir beside(QFileInfo(dest).path());
        const QStringList staging = beside.entryList({TDWRestoreTarget::StagingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden);
        EXPECT_EQ(staging.size(), 1) << staging.join(QLatin1Char(' ')).toStdString();
        return beside.filePath(staging.value(0) + QLatin1Char('/') + QFileInfo(dest).fileName());
    }

    // Waits for the export the window started; its result.
    int waitForExport()
    {
        int result = -1;
        const QMetaObject::Connection watch =
            QObject::connect(m_window.get(), &TDWExportBackupWindowController::exportEnded, [&result](int ended) { result = ended; });
        EXPECT_TRUE(tdwtest::waitUntil([&result] { return result != -1; }));
        QObject::disconnect(watch);
        return result;
    }

    std::unique_ptr<TDWExportBackupWindowController> m_window;
    QByteArray m_realHome;
    QString m_home;
};

TEST_F(ExportWindow, ExportIsEnabledOnlyWhileABoxIsOn)
{
    QCheckBox *drive = box(QStringLiteral("Drive"));
    ASSERT_NE(drive, nullptr);
    EXPECT_TRUE(drive->isChecked());
    EXPECT_TRUE(drive->isEnabled());
    // Mail never backed up here: shown, off and disabled.
    QCheckBox *mail = box(QStringLiteral("Gmail"));
    ASSERT_NE(mail, nullptr);
    EXPECT_FALSE(mail->isChecked());
    EXPECT_FALSE(mail->isEnabled());
    ASSERT_NE(exportButton(), nullptr);
    EXPECT_TRUE(exportButton()->isEnabled());
    drive->setChecked(false);
    EXPECT_FALSE(exportButton()->isEnabled());
    EXPECT_FALSE(m_window->exportTo(m_dest + QStringLiteral("/out"), true));
    EXPECT_FALSE(QFileInfo::exists(m_dest + QStringLiteral("/out")));
    drive->setChecked(true);
    EXPECT_TRUE(exportButton()->isEnabled());

    const QImage picture = m_window->grab().toImage();
    EXPECT_FALSE(picture.isNull());
    if (const QString shot = qEnvironmentVariable("TDW_EXPORT_WINDOW_SHOT"); !shot.isEmpty())
        picture.save(shot);
}

TEST_F(ExportWindow, GuardsTheDestination)
{
    const QString nonEmpty = m_dest + QStringLiteral("/Exported backups");
    ASSERT_TRUE(QDir().mkpath(nonEmpty));
    QFile kept(nonEmpty + QStringLiteral("/kept.txt"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("kept");
    kept.close();
    QFile homeFile(m_home + QStringLiteral("/.profile"));
    ASSERT_TRUE(homeFile.open(QIODevice::WriteOnly));
    homeFile.write("profile");
    homeFile.close();
    const QMap<QString, QByteArray> backupBefore = manifest(m_backupFolder);
    const QMap<QString, QByteArray> homeBefore = manifest(m_home);
    const struct
    {
        const char *name;
        QString path;
    } refused[] = {{"the backup folder", m_backupFolder},
                   {"a folder inside it", m_backupFolder + QStringLiteral("/new")},
                   {"its parent", QFileInfo(m_backupFolder).path()},
                   {"the data folder", TDWFileMgr::appSupportDir()},
                   {"home", m_home},
                   {"the root folder", QStringLiteral("/")}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(m_window->exportTo(c.path, true));
        EXPECT_FALSE(m_window->findChildren<QMessageBox *>().isEmpty());
        qDeleteAll(m_window->findChildren<QMessageBox *>());
    }
    EXPECT_EQ(manifest(m_backupFolder), backupBefore);
    EXPECT_EQ(manifest(m_home), homeBefore);

    // Unconfirmed, an existing folder is asked about and left alone.
    EXPECT_FALSE(m_window->exportTo(nonEmpty, false));
    EXPECT_EQ(contentsOf(nonEmpty + QStringLiteral("/kept.txt")), QByteArray("kept"));
    qDeleteAll(m_window->findChildren<QMessageBox *>());

    // Confirmed, it goes to the trash with its record, and the export runs.
    ASSERT_TRUE(m_window->exportTo(nonEmpty, true));
    EXPECT_EQ(waitForExport(), int(TDWAccountExport::Result::Succeeded));
    EXPECT_EQ(entriesUnder(nonEmpty), QStringList({QStringLiteral("one.txt")}));
    const QString trash = QDir(qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"))).filePath(QStringLiteral("Trash"));
    bool trashed = false;
    for (const QString &name : QDir(trash + QStringLiteral("/files")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo::exists(trash + QStringLiteral("/files/") + name + QStringLiteral("/kept.txt"))) {
            trashed = true;
            EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo")));
        }
    }
    EXPECT_TRUE(trashed);
    EXPECT_EQ(manifest(m_backupFolder), backupBefore);
}

TEST_F(ExportWindow, MarkupInTheDestinationIsShownAsWritten)
{
    // A folder name is the user's text: it may hold anything a label would read as markup.
    const QString taken = m_dest + QStringLiteral("/<b>Q3</b> <img src=\"file:///etc/passwd\">");
    ASSERT_TRUE(QDir().mkpath(taken));
    EXPECT_FALSE(m_window->exportTo(taken, false));
    const QList<QMessageBox *> questions = m_window->findChildren<QMessageBox *>();
    ASSERT_EQ(questions.size(), 1);
    auto *label = questions.first()->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("\u201c%1\u201d already exists. Move it to the Trash and export there?").arg(taken));
    qDeleteAll(questions);
}

// Closed while it copies, the window stays until its export has stopped,
// and the export leaves nothing behind; an export that simply finished fails
// the test.
TEST_F(ExportWindow, ClosingDuringAnExportIsACancel)
{
    addManyFiles();
    const QString dest = m_dest + QStringLiteral("/out");
    bool closed = true;
    WriteGate gate;
    whenCopying([this, &closed, &gate] {
        closed = m_window->close();
        EXPECT_TRUE(m_window->isVisible());
        EXPECT_TRUE(tdwtest::waitUntil([] { return WriteGate::held() > 0; })) << "the copies no longer pass the write gate; this test must follow them";
        gate.open();
    });
    ASSERT_TRUE(m_window->exportTo(dest, false));
    EXPECT_EQ(waitForExport(), int(TDWAccountExport::Result::Cancelled));
    EXPECT_FALSE(closed) << "the window closed under its export";
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(tdwtest::waitUntil([this] { return !m_window->isVisible(); }));
}

// The application deletes its windows at quit: a window deleted while its
// export copies stops the export, which removes its folder, rather than
// letting it write on unseen.
TEST_F(ExportWindow, DeletingTheWindowDuringAnExportCancelsIt)
{
    addManyFiles();
    const QString dest = m_dest + QStringLiteral("/out");
    bool deleted = false;
    WriteGate gate;
    whenCopying([this, &deleted] {
        // Later: the bar that reports is the window's own.
        QMetaObject::invokeMethod(
            m_window.get(), [this, &deleted] {
                m_window.reset();
                deleted = true;
            },
            Qt::QueuedConnection);
    });
    ASSERT_TRUE(m_window->exportTo(dest, false));
    ASSERT_TRUE(tdwtest::waitUntil([&deleted] { return deleted; }));
    EXPECT_TRUE(tdwtest::waitUntil([] { return WriteGate::held() > 0; })) << "the copies no longer pass the write gate; this test must follow them";
    gate.open();
    ASSERT_TRUE(TDWWorkerPool::shared().waitForDone(std::chrono::minutes(2)));
    EXPECT_FALSE(QFileInfo::exists(dest)) << entriesUnder(dest).size() << " entries exported after the window went";
}

// The snapshot reads as every snapshot date of the program does.
TEST_F(ExportWindow, TheSnapshotDateReadsLikeTheBrowsers)
{
    const PinnedZoneAndLocale pinned("Europe/Berlin", "en_GB");
    const PinnedNow now(localAt(2026, 12, 14, 20));
    const struct
    {
        QDateTime snapshot;
        QString shown;
    } cases[] = {{localAt(2026, 12, 14, 18, 53), QStringLiteral("Today, 18:53")},
                 {localAt(2026, 12, 13, 23, 5), QStringLiteral("Yesterday, 23:05")},
                 {localAt(2026, 11, 2, 9, 30), QStringLiteral("2 Nov 2026, 09:30")},
                 {QDateTime(), QStringLiteral("current")}};
    for (const auto &c : cases) {
        TDWExportBackupWindowController window(*m_stack.engine, Alice, c.snapshot);
        auto *label = window.findChild<QLabel *>(QStringLiteral("snapshotDate"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.shown);
        ASSERT_TRUE(tdwtest::waitUntil([&window] { return !window.findChildren<QCheckBox *>().isEmpty(); }));
    }
}

// A copy that failed just before the user pressed Cancel: the window goes as
// asked, the failure is told all the same, and no part of the export takes
// the chosen name.
TEST_F(ExportWindow, AFailureJustBeforeACancelIsStillTold)
{
    addManyFiles();
    const QString dest = m_dest + QStringLiteral("/out");
    std::unique_ptr<ReadOnlyFolder> frozen;
    WriteGate gate;
    whenCopying([this, &dest, &frozen, &gate] {
        // The copies held at the gate have made their files; frozen under
        // them, they fail once let go (one not yet begun when the folder was
        // frozen would fail before the gate, and none might be held); the
        // worker has ended before Cancel is pressed.
        EXPECT_TRUE(tdwtest::waitUntil([] { return WriteGate::held() > 0; })) << "the copies no longer pass the write gate; this test must follow them";
        frozen = std::make_unique<ReadOnlyFolder>(stagedExport(dest));
        ASSERT_TRUE(frozen->ok());
        gate.open();
        ASSERT_TRUE(TDWWorkerPool::shared().waitForDone(std::chrono::minutes(2)));
        QPushButton *cancel = nullptr;
        for (QPushButton *each : m_window->findChildren<QPushButton *>())
            if (each->text() == QStringLiteral("Cancel"))
                cancel = each;
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    ASSERT_TRUE(m_window->exportTo(dest, false));
    EXPECT_EQ(waitForExport(), int(TDWAccountExport::Result::Failed));
    frozen.reset();
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(tdwtest::waitUntil([this] { return !m_window->isVisible(); }));
    QStringList told;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *alert = qobject_cast<QMessageBox *>(window); alert && alert->isVisible()) {
            told << alert->text();
            alert->deleteLater();
        }
    EXPECT_EQ(told, QStringList{QStringLiteral("Tidewell was unable to export your backups.")});
}

// Whatever keeps a builder from listing its part fails the export, and the
// window says so; nothing counts as an empty service.
TEST_F(ExportWindow, AFailingBuilderEndsInTheFailureMessage)
{
    const QString failureText = QStringLiteral("Tidewell was unable to export your backups.");
    beginBackup(Mail);
    beginBackup(QStringLiteral("calendar"));
    const TDWAccount::Ptr account = TDWAccount::byUsername(Alice, *m_stack.moc, nullptr);
    ASSERT_TRUE(account);
    account->setBackupUnlabeled(true);
    // Labels enough that laying out their mailboxes takes a while.
    for (int i = 0; i < 300; ++i) {
        const TDWMailFolder::Ptr folder = TDWMailFolder::newWithMoc(*m_stack.moc, m_stack.store(Alice, Mail));
        folder->setAccountUsername(Alice);
        folder->setFolderPath(QStringLiteral("Label %1").arg(i));
        folder->setFolderType(TDWMailFolder::LabelFolderType);
        folder->setBackup(true);
        folder->setCurrent(true);
        folder->setFirstSeenDate(revisionDate(0));
    }
    ASSERT_TRUE(m_stack.moc->save(nullptr));
    addItem(Mail, QStringLiteral("message"), QStringLiteral("A message"), QStringLiteral("emlx"), {{"message"}});
    openWindow();
    ASSERT_FALSE(HasFatalFailure());

    const struct
    {
        const char *name;
        QString service;
        QString table; // renamed away while the export runs
        bool readOnlyParent;
    } cases[] = {{"a calendar fetch error", QStringLiteral("calendar"), QStringLiteral("DocRev"), false},
                 {"a message fetch error", Mail, QStringLiteral("DocRev"), false},
                 {"a mailbox folder that cannot be made", Mail, QString(), true}};
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (QCheckBox *each : m_window->findChildren<QCheckBox *>())
            each->setChecked(each == box(c.service == Mail ? QStringLiteral("Gmail") : QStringLiteral("Calendar")));
        ASSERT_EQ(m_window->checkedServices(), QStringList{c.service});
        const QString store = m_stack.store(Alice, c.service)->path();
        if (!c.table.isEmpty()) {
            ASSERT_EQ(dotest::sqlite(store, QStringLiteral("ALTER TABLE %1 RENAME TO Away").arg(c.table)), QString());
        }
        const auto restoreTable = qScopeGuard([&] {
            if (!c.table.isEmpty())
                dotest::sqlite(store, QStringLiteral("ALTER TABLE Away RENAME TO %1").arg(c.table));
        });
        const QString dest = m_dest + QStringLiteral("/out %1").arg(++number);
        ASSERT_TRUE(m_window->exportTo(dest, false));
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (c.readOnlyParent) {
            // As soon as the first mailbox is there, the folder of the others is read-only.
            // (The main thread waits here: the export needs nothing of it.)
            QElapsedTimer waited;
            waited.start();
            const QString staged = stagedExport(dest);
            while (QDir(staged).entryList({QStringLiteral("*.mbox")}, QDir::Dirs).isEmpty() && waited.elapsed() < 60000)
                QThread::usleep(50);
            readOnly = std::make_unique<ReadOnlyFolder>(staged);
            ASSERT_TRUE(readOnly->ok());
        }
        EXPECT_EQ(waitForExport(), int(TDWAccountExport::Result::Failed));
        EXPECT_FALSE(QFileInfo::exists(dest)) << "a part of the export took the chosen name";
        EXPECT_TRUE(alertTexts().contains(failureText)) << alertTexts().join(QLatin1Char('|')).toStdString();
        // The window stays, ready for another try.
        EXPECT_TRUE(m_window->isVisible());
        EXPECT_TRUE(exportButton()->isEnabled());
        qDeleteAll(m_window->findChildren<QMessageBox *>());
    }
}

} // namespace

// The export window offscreen: its boxes, the destination guard (refused
// folders, trashing after confirmation) and closing during an export.
#include "RestoreFixture.h"

#include "TestSupport.h"

#include "app/TDWRegisterClasses.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWExportBackupWindowController.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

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
        TDWRegisterClasses();
        const TDWAccountServiceSetting::Ptr setting = TDWAccountServiceSetting::byAccountUsername(Alice, Docs, *m_stack.moc);
        ASSERT_TRUE(setting);
        setting->setFirstIterationStartTime(revisionDate(0));
        ASSERT_TRUE(m_stack.moc->save(nullptr));
        addFile(QStringLiteral("one"), "1");
        m_window = std::make_unique<TDWExportBackupWindowController>(Alice, QDateTime());
        m_window->showWindow();
        ASSERT_TRUE(tdwtest::waitUntil([this] { return !m_window->findChildren<QCheckBox *>().isEmpty(); }));
        for (QMessageBox *box : m_window->findChildren<QMessageBox *>())
            delete box;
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

TEST_F(ExportWindow, ClosingDuringAnExportIsACancel)
{
    for (int i = 0; i < 200; ++i)
        addFile(QStringLiteral("file %1").arg(i), QByteArray(4096, char('a' + i % 26)));
    const QString dest = m_dest + QStringLiteral("/out");
    ASSERT_TRUE(m_window->exportTo(dest, false));
    EXPECT_FALSE(m_window->close());
    EXPECT_TRUE(m_window->isVisible());
    const int result = waitForExport();
    EXPECT_NE(result, int(TDWAccountExport::Result::Failed));
    if (result == int(TDWAccountExport::Result::Cancelled))
        EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(tdwtest::waitUntil([this] { return !m_window->isVisible(); }));
}

} // namespace

// The export window reached from the browser's export button, through the
// application's own start-up, on the demo backed up twice: it opens for the
// account and the snapshot the browser shows, and its export lands in the
// folder chosen, the mail as message files the checker accepts.
#include "DemoSnapshotsFixture.h"
#include "TestSupport.h"

#include "app/TDWAppController.h"
#include "app/TDWWindowRegistry.h"
#include "common/TDWFileMgr.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWExportBackupWindowController.h"
#include "ui/TDWMainWindowController.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>

using demotest::DemoServers;

namespace {

class DemoExportWindowTest : public demotest::DemoSnapshotsFixture
{
protected:
    TDWMainWindowController *browser() const { return controller->windows()->mainWindowController(); }

    QList<TDWExportBackupWindowController *> exportWindows() const
    {
        QList<TDWExportBackupWindowController *> windows;
        for (QObject *each : controller->windows()->miscWindowControllers())
            if (auto *window = qobject_cast<TDWExportBackupWindowController *>(each))
                windows << window;
        return windows;
    }

    // Presses the browser's export button: the one new export window, once it lists the services.
    TDWExportBackupWindowController *pressExport()
    {
        const qsizetype before = exportWindows().size();
        EXPECT_TRUE(browser()->exportButton()->isEnabled());
        browser()->exportButton()->click();
        EXPECT_EQ(exportWindows().size(), before + 1);
        TDWExportBackupWindowController *window = exportWindows().value(before);
        EXPECT_TRUE(window && waitFor([window] {
            const QList<QCheckBox *> boxes = window->findChildren<QCheckBox *>();
            return !boxes.isEmpty() && std::all_of(boxes.begin(), boxes.end(), [](const QCheckBox *box) { return box->isVisible(); });
        }));
        return window;
    }

    // Runs the window's export into a new folder of the sandbox, as the file dialog hands it over.
    QString exportFrom(TDWExportBackupWindowController *window)
    {
        const QString destination = tdwtest::freshDir(QStringLiteral("export")) + QStringLiteral("/Exported backups");
        QSignalSpy ended(window, &TDWExportBackupWindowController::exportEnded);
        EXPECT_TRUE(window->exportTo(destination, false));
        EXPECT_TRUE(waitFor([&ended] { return !ended.isEmpty(); }));
        EXPECT_EQ(ended.value(0).value(0).toInt(), int(TDWAccountExport::Result::Succeeded));
        return destination;
    }

    static QStringList listing(const QString &folder)
    {
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(folder).relativeFilePath(it.next());
        return entries;
    }

    // tests/restore/check_exported_mail.py on the export's mailboxes.
    QJsonObject mailVerdict(const QString &mailboxes) const
    {
        QProcess python;
        python.start(QStringLiteral("python3"), {tdwtest::sourcePath(QStringLiteral("tests/restore/check_exported_mail.py")), mailboxes,
                                                 TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")),
                                                 s_servers->value(QStringLiteral("TDW_EXTRA_CA")), s_servers->value(QStringLiteral("IMAP_PORT")),
                                                 DemoServers::Address, DemoServers::SampleToken});
        EXPECT_TRUE(python.waitForFinished(demotest::RunTimeoutMs));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    static void picture(QWidget *widget, const QString &name)
    {
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty())
            EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    }
};

TEST_F(DemoExportWindowTest, TheBrowsersExportButtonExportsTheAccountAsShown)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    if (!browser())
        controller->windows()->showMainWindow();
    ASSERT_TRUE(browser());
    ASSERT_TRUE(waitFor([this] { return browser()->currentAccountUsername() == DemoServers::Address; }));

    // At S1: the window is for S1, and the lease still lies under Projects.
    browser()->setSnapshotDate(s1);
    picture(browser()->window(), QStringLiteral("browser-at-s1-export"));
    TDWExportBackupWindowController *atS1 = pressExport();
    ASSERT_TRUE(atS1);
    EXPECT_EQ(atS1->accountUsername(), DemoServers::Address);
    EXPECT_EQ(atS1->snapshotDate(), s1);
    picture(atS1, QStringLiteral("export-window"));
    const QString s1Export = exportFrom(atS1);
    const QStringList s1Entries = listing(s1Export);
    EXPECT_TRUE(s1Entries.contains(QStringLiteral("Drive/Projects/Lease.pdf"))) << s1Entries.join(QLatin1Char('\n')).toStdString();
    // The window goes once its export has succeeded.
    EXPECT_TRUE(waitFor([this] { return exportWindows().isEmpty(); }));

    // Now: every message file is a sound copy of its message, one per label it carries.
    browser()->setSnapshotDate({});
    TDWExportBackupWindowController *now = pressExport();
    ASSERT_TRUE(now);
    EXPECT_FALSE(now->snapshotDate().isValid());
    const QString nowExport = exportFrom(now);
    EXPECT_TRUE(QFileInfo::exists(nowExport + QStringLiteral("/Drive/Lease.pdf")));
    const QJsonObject verdict = mailVerdict(nowExport + QStringLiteral("/Gmail"));
    EXPECT_EQ(verdict.value(QStringLiteral("problems")).toArray().size(), 0) << QJsonDocument(verdict).toJson().toStdString();
    const QJsonObject mailboxes = verdict.value(QStringLiteral("mailboxes")).toObject();
    EXPECT_EQ(mailboxes.value(QStringLiteral("Work.mbox")).toInt(), serverMembers(QStringLiteral("Work")).size());
    EXPECT_EQ(mailboxes.value(QStringLiteral("Personal Family.mbox")).toInt(), serverMembers(QStringLiteral("Personal/Family")).size());
}

} // namespace

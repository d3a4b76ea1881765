/*
 * Starts the demo servers once per suite behind a static pointer, and stops and deletes them at
 * suite teardown. Each SetUp stores the IMAP host in the settings and counts FailedBackup
 * notifications in runsEnded. The helpers drive the first-run window by its widgets' object names
 * and trigger backups from the status menu, waiting until runsEnded grows and the scheduler is
 * idle.
 */
#include "DemoAppFixture.h"

#include "TestBrowser.h"

#include "agent/TDWBackupScheduler.h"
#include "common/TDWNotifications.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWAccountViewController.h"
#include "ui/common/TDWContentView.h"
#include "ui/firstrun/TDWFirstTimeUserController.h"
#include "ui/accounts/TDWLabelViewController.h"
#include "ui/statusmenu/TDWStatusItemMgr.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace demotest {

DemoServers *DemoAppFixture::s_servers = nullptr;

void DemoAppFixture::startServers(int messages)
{
    // If start() fails, ASSERT_TRUE returns early with s_servers still set, so stopServers()
    // deletes it all the same.
    s_servers = new DemoServers;
    ASSERT_TRUE(s_servers->start(messages));
    s_servers->exportProgramEnvironment();
}

void DemoAppFixture::TearDownTestSuite()
{
    stopServers();
}

void DemoAppFixture::stopServers()
{
    // After the first call the pointer is null, so any later call does nothing.
    if (!s_servers)
        return;
    s_servers->stop();
    delete s_servers;
    s_servers = nullptr;
}

void DemoAppFixture::SetUp()
{
    AppFixture::SetUp();
    // What scripts/demo writes into the settings before the program starts.
    defaults()->setString(s_servers->imapHostname(), QStringLiteral("Hostname"));
    defaults()->synchronize();
    countRunEnds();
}

void DemoAppFixture::TearDown()
{
    // The observer's lambda captures this, so it is removed before the fixture goes.
    if (m_observer)
        TDWNotificationCenter::defaultCenter().removeObserver(*m_observer);
    AppFixture::TearDown();
}

void DemoAppFixture::countRunEnds()
{
    // Every FailedBackup notification counts as one ended run.
    m_observer = TDWNotificationCenter::defaultCenter().addObserver(TDWNotifications::FailedBackup, [this](const TDWNotification &) {
        ++runsEnded;
    });
}

TDWFirstTimeUserController *DemoAppFixture::firstRun() const
{
    return controller->firstTimeUserController();
}

QWidget *DemoAppFixture::page() const
{
    return TDWContentView::current(firstRun()->window());
}

void DemoAppFixture::goThroughFirstRun()
{
    // The recorder collects the URLs the program opens, here the consent page, for the step below.
    tdwtest::RecordingUrlHandler browser;
    makeProgramController();
    launch();
    ASSERT_TRUE(firstRun());
    onPage<QPushButton>(QStringLiteral("continue"))->click();
    ASSERT_TRUE(firstRun()->accountFlowController());
    ASSERT_EQ(page(), firstRun()->accountFlowController()->accountViewController()->view());
    onPage<QLineEdit>(QStringLiteral("usernameField"))->setText(DemoServers::Address);
    for (const QString &service : Services)
        onPage<QCheckBox>(service)->setChecked(true);
    onPage<QPushButton>(QStringLiteral("continue"))->click();

    // Waits for the program to open the consent page, then answers Allow through TestBrowser and
    // expects HTTP 200.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.opened.isEmpty(); }, RunTimeoutMs));
    EXPECT_EQ(tdwtest::TestBrowser::answerConsent(browser.opened.first(), QStringLiteral("allow")).response.statusCode(), 200);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // firstRun() is checked before it is used, so the wait copes with the first-run
            // controller being absent.
            const TDWLabelViewController *labels = firstRun() ? firstRun()->accountFlowController()->labelViewController() : nullptr;
            return labels && page() == labels->view();
        },
        RunTimeoutMs));
    if (!onPage<QCheckBox>(QStringLiteral("unlabeled"))->isChecked())
        onPage<QCheckBox>(QStringLiteral("unlabeled"))->click();
    QCheckBox *customLabels = onPage<QCheckBox>(QStringLiteral("customLabels"));
    // Qt's tristate cycle is Unchecked, PartiallyChecked, Checked: from Unchecked two clicks reach
    // Checked, from PartiallyChecked one does.
    for (int clicks = 0; clicks < 2 && customLabels->checkState() != Qt::Checked; ++clicks)
        customLabels->click();
    ASSERT_EQ(customLabels->checkState(), Qt::Checked);
    onPage<QPushButton>(QStringLiteral("continue"))->click();
    ASSERT_TRUE(waitFor([this] { return startupFinished; }));
    ASSERT_TRUE(controller->windows()->mainWindowController());
}

QByteArray DemoAppFixture::post(const QString &url, const QByteArray &body)
{
    return DemoServers::post(url, body).value_or(QByteArray());
}

bool DemoAppFixture::backUpNow()
{
    QAction *item = controller->statusItemMgr()->backUpNowItem();
    // The item must read "Back Up Now" with no run in progress before it is triggered.
    if (!QTest::qWaitFor([&] { return !controller->backupScheduler()->backupInProgress() && item->text() == QStringLiteral("Back Up Now"); },
                         RunTimeoutMs)) {
        ADD_FAILURE() << "a backup run did not end";
        return false;
    }
    if (!item->isEnabled()) {
        ADD_FAILURE() << "Back Up Now is disabled";
        return false;
    }
    // The count is sampled before the trigger, so only a run that ends after it satisfies the
    // wait.
    const int endedBefore = runsEnded;
    item->trigger();
    return waitForRunEnd(endedBefore);
}

bool DemoAppFixture::waitForRunEnd(int endedBefore)
{
    // Both conditions must hold: a new end was counted and the scheduler reports no backup in
    // progress.
    return QTest::qWaitFor([&] { return runsEnded > endedBefore && !controller->backupScheduler()->backupInProgress(); }, RunTimeoutMs);
}

} // namespace demotest

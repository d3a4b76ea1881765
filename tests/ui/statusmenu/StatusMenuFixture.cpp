/*
 * Gives status-menu tests a controllable world. A fake status manager answers per account and
 * service from a table, defaulting to BackedUp. The fixture builds a backup scheduler whose
 * backups are held runs and whose rule and download-count updates do nothing. make() then creates
 * the status item manager and waits until its menu is on the tray icon. Tests post notifications
 * with post() and read the menu back as text lines through lines() and accountLines().
 */
#include "StatusMenuFixture.h"

#include "common/BKSNotUtils.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "platform/foundation/TDWBlockOperation.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/power/TDWSleepNotices.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace statusmenutest {

namespace {
// setAll assigns codes to services in this order.
const QStringList ActiveServices = {QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar"),
                                    QStringLiteral("tasks")};

QString key(const QString &username, const QString &service)
{
    return username + QLatin1Char('|') + service;
}
} // namespace

qint32 FakeStatusMgr::statusForAccount(const std::shared_ptr<TDWAccount> &account, const QString &service, TDWManagedObjectContext &) const
{
    // A pair never set reports BackedUp, so tests set only the services whose status they care
    // about.
    return codes.value(key(account->username(), service), TDWStatusMgr::BackedUp);
}

void FakeStatusMgr::set(const QString &username, const QString &service, qint32 code)
{
    codes.insert(key(username, service), code);
}

void FakeStatusMgr::setAll(const QString &username, const QList<qint32> &codesInOrder)
{
    // The i-th code goes to the i-th service above, so the list holds at most five codes.
    for (qsizetype i = 0; i < codesInOrder.size(); ++i)
        set(username, ActiveServices.at(i), codesInOrder.at(i));
}

StatusMenuFixture::StatusMenuFixture()
{
    // Removes settings left by earlier tests, so the menu starts with no latest iteration and no
    // debug items.
    stack.engine->defaults().removeObjectForKey(TDWSettingsKeys::LatestBackupIterationUrl);
    stack.engine->defaults().removeObjectForKey(QStringLiteral("ShowDebugMenuItems"));
    TDWBackupSchedulerEnvironment environment;
    environment.reachability = std::make_unique<schedtest::FakeReachability>(true);
    environment.sleepNotices = std::make_unique<TDWSleepNotices>();
    environment.makeTimer = timers.factory();
    // Each backup the scheduler starts is a held run, kept in runs so the fixture can release it
    // later.
    environment.makeBackupOperation = [this] {
        auto run = std::make_shared<schedtest::HeldRun>();
        runs.push_back(run);
        return run;
    };
    environment.makeRuleUpdate = [](const std::optional<QStringList> &, const QStringList &) { return std::make_shared<TDWBlockOperation>([] {}); };
    environment.makeDownloadCountUpdate = [](const QString &, const QString &) { return std::make_shared<TDWBlockOperation>([] {}); };
    // Reads the fake's global status on every call, so changes made during a test are seen.
    environment.globalStatus = [this] { return statusMgr->globalStatus(); };
    scheduler = std::make_unique<TDWBackupScheduler>(*stack.engine, stack.engine->serviceTable().serviceConfigs(), stack.coordinator,
                                                     std::move(environment));
}

StatusMenuFixture::~StatusMenuFixture()
{
    // mgr holds a pointer to the scheduler, so it goes first. The held runs are then released
    // before the scheduler is destroyed.
    mgr.reset();
    for (const std::shared_ptr<schedtest::HeldRun> &run : runs)
        run->release();
    scheduler.reset();
}

TDWStatusItemMgr &StatusMenuFixture::make()
{
    // The username callback reads currentAccountUsername on every call, so tests can change the
    // current account after make().
    mgr = std::make_unique<TDWStatusItemMgr>(*stack.engine, scheduler.get(), stack.coordinator, statusMgr, [this] { return currentAccountUsername; });
    mgr->draw();
    // The item is made from the event loop, a moment after draw().
    EXPECT_TRUE(schedtest::waitFor([this] { return mgr->trayIcon()->contextMenu() == mgr->menu(); }));
    return *mgr;
}

void StatusMenuFixture::post(TDWNotificationName name, const QString &username)
{
    TDWNotificationInfo userInfo;
    // With an empty username, the notification is posted without an account key.
    if (!username.isEmpty())
        userInfo.insert(TDWNotifications::AccountUsernameKey, username);
    BKSNotUtils::postNotificationName(name, nullptr, userInfo, true);
}

QStringList StatusMenuFixture::lines() const
{
    QStringList result;
    // Renders each item as its text, with " [off]" when disabled and " [on]" when checked;
    // separators become "---". For example, a disabled, checked "Pause" gives "Pause [off] [on]".
    for (const QAction *action : mgr->menu()->actions()) {
        if (action->isSeparator()) {
            result.append(QStringLiteral("---"));
            continue;
        }
        QString line = action->text();
        if (!action->isEnabled())
            line += QStringLiteral(" [off]");
        if (action->isChecked())
            line += QStringLiteral(" [on]");
        result.append(line);
    }
    return result;
}

QStringList StatusMenuFixture::accountLines() const
{
    const QStringList all = lines();
    return all.mid(3, all.indexOf(QStringLiteral("Preferences…")) - 3);
}

} // namespace statusmenutest

/*
 * Rebuilds the source tree of the shown account whenever something it depends on changes. Every
 * trigger ends in reload(), which takes the options now, bumps m_generation and queues a build on
 * a worker that runs one operation at a time. The result is posted back to the main thread, and
 * apply() keeps it only when no newer reload has started since. The shared m_alive flag and a
 * QPointer let a build that outlives the controller drop its result. The command queries each open
 * a fresh store context to read the shown account's setting for a service.
 */
#include "browser/TDWSourceViewController.h"

#include "browser/TDWSourceTreeBuilder.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QPointer>

TDWSourceViewController::TDWSourceViewController(const TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_model(new TDWSourceTreeModel(this))
    , m_queue(new TDWOperationQueue(this))
    , m_alive(std::make_shared<std::atomic<bool>>(true))
{
    // Serial queue: builds run one at a time in the order requested, so two builds never overlap.
    m_queue->setMaxConcurrentOperationCount(1);
    // Seeded from the setting so that defaultsChanged() can tell a real switch from a rewrite of
    // the same value.
    m_showingDeleted = m_engine.defaults().boolForKey(TDWSettingsKeys::ShowDeleted);
    connect(&m_engine.defaults(), &TDWUserDefaults::changed, this, &TDWSourceViewController::defaultsChanged);
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    center.addObserver(TDWNotifications::MailFolderListChanged, [this](const TDWNotification &n) { mailLabelsChanged(n); }, this);
    center.addObserver(TDWNotifications::IndexRetrievalSucceeded, [this](const TDWNotification &n) { docListRefresh(n); }, this);
    center.addObserver(TDWNotifications::AccountUpdate, [this](const TDWNotification &n) { handleAccountUpdates(n); }, this);
    // Reloads for any account, because the access level is read into the options of every build.
    center.addObserver(TDWNotifications::CalendarAccessSettingsChanged, [this](const TDWNotification &) { reload(); }, this);
}

TDWSourceViewController::~TDWSourceViewController()
{
    // Cleared before cancelling: a build already running tests the flag after building and then
    // posts nothing back.
    m_alive->store(false);
    m_queue->cancelAllOperations();
}

void TDWSourceViewController::changeSelectionToUsername(const QString &username, const QDateTime &snapshotDate, bool forceRefresh)
{
    // Compared before assigning. A new date with the same username is stored but does not rebuild
    // unless forceRefresh is set.
    const bool changed = username != m_username;
    m_username = username;
    m_snapshotDate = snapshotDate;
    if (changed || forceRefresh)
        reload();
}

void TDWSourceViewController::clearData()
{
    // Only the username is cleared; the tree stays as it is. With an empty username,
    // concernsCurrentAccount() is false, so notifications no longer reload.
    m_username.clear();
}

void TDWSourceViewController::reload()
{
    // Each request takes the next number. For example, two quick reloads take 4 and 5; when 4's
    // tree arrives after 5 was requested, apply() drops it.
    const quint64 generation = ++m_generation;
    // Taken by value here, so the worker reads no setting or member of the controller.
    const TDWSourceTreeOptions options = TDWSourceTreeOptions::fromDefaults(m_engine, m_username, m_snapshotDate, m_showingDeleted);
    const std::shared_ptr<std::atomic<bool>> alive = m_alive;
    QPointer<TDWSourceViewController> self(this);
    m_queue->addOperation([&engine = m_engine, options, generation, alive, self] {
        // Skips the build when the controller was destroyed while this waited in the queue.
        if (!alive->load())
            return;
        TDWSourceTreeBuilder builder(engine, options);
        const QList<TDWTreeNode::Ptr> headings = builder.build();
        const QSet<QString> services = builder.services();
        // Tested again after the build, which may have taken long.
        if (!alive->load())
            return;
        // Dropped when the controller is gone by then.
        TDWMainThread::post(self.data(), [self, generation, headings, services] {
            if (self)
                self->apply(generation, headings, services);
        });
    });
}

void TDWSourceViewController::apply(quint64 generation, const QList<TDWTreeNode::Ptr> &headings, const QSet<QString> &services)
{
    // A newer request is under way: its tree replaces this one soon.
    if (generation != m_generation)
        return;
    // Kept so that handleAccountUpdates() can compare a fresh set with the one this tree was built
    // from.
    m_shownServices = services;
    m_model->setTopLevelNodes(headings);
    // Read through appliedGeneration() by callers waiting until a given reload reached the model.
    m_applied = generation;
    emit treeReloaded();
}

void TDWSourceViewController::defaultsChanged(const QString &key)
{
    // Only the DELETED switch concerns the tree; the view's own saved selection and expansion do not.
    if (key != TDWSettingsKeys::ShowDeleted)
        return;
    // The key alone is not enough: a write of an unchanged value returns at the next test without
    // a rebuild.
    const bool show = m_engine.defaults().boolForKey(TDWSettingsKeys::ShowDeleted);
    if (show == m_showingDeleted)
        return;
    m_showingDeleted = show;
    reload();
}

bool TDWSourceViewController::concernsCurrentAccount(const TDWNotification &notification) const
{
    // A snapshot view follows no live notification. The notification's username must equal the
    // shown account, and an empty username matches nothing.
    return !isHistorical() && !m_username.isEmpty()
           && notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString() == m_username;
}

void TDWSourceViewController::mailLabelsChanged(const TDWNotification &notification)
{
    if (concernsCurrentAccount(notification))
        reload();
}

void TDWSourceViewController::docListRefresh(const TDWNotification &notification)
{
    // Services whose tree names their groups, lists or folders.
    static const QSet<QString> listedServices = {TDWServiceIds::Contacts, TDWServiceIds::Tasks, TDWServiceIds::Docs, TDWServiceIds::PicasaWeb};
    // Index refreshes of other services, such as mail, do not rebuild; mail labels come through
    // mailLabelsChanged().
    if (concernsCurrentAccount(notification) && listedServices.contains(notification.userInfo().value(TDWNotifications::ServiceKey).toString()))
        reload();
}

void TDWSourceViewController::handleAccountUpdates(const TDWNotification &notification)
{
    if (!concernsCurrentAccount(notification))
        return;
    // Computes the shown services on the main thread and rebuilds only when the set differs from
    // the one the last applied tree used. Without a context, nothing happens.
    const auto moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    const QSet<QString> services = TDWSourceTreeBuilder::shownServices(m_engine, m_username, m_snapshotDate, *moc);
    if (services != m_shownServices)
        reload();
}

TDWAccountServiceSetting::Ptr TDWSourceViewController::shownSetting(const QString &service, const QString &caller, TDWManagedObjectContext &moc) const
{
    // The account is looked up first, so that a missing account is logged with the asking command
    // instead of only yielding null.
    if (!TDWAccount::byUsername(m_username, moc, nullptr)) {
        tdwLog(QStringLiteral("ERROR: Unable to find account in TDWSourceViewController %1").arg(caller));
        return nullptr;
    }
    return TDWAccountServiceSetting::byAccountUsername(m_username, service, moc);
}

bool TDWSourceViewController::hasItemListForService(const QString &service) const
{
    const auto moc = m_engine.masterStore().newMoc();
    if (!moc)
        return false;
    const TDWContextReset resetContext(moc.get());
    const auto setting = shownSetting(service, QStringLiteral("validateMenuItem:"), *moc);
    if (!setting)
        return false;
    // Now: the service must have been listed at least once. At a snapshot: its first backup must
    // have begun by that date.
    if (!isHistorical())
        return setting->lastListIteration() != nullptr;
    return setting->begunBy(m_snapshotDate);
}

bool TDWSourceViewController::canDragEntry(const TDWTreeNode &entry) const
{
    // Only mail leaves can be dragged; headings and other services are refused before any store is
    // opened.
    if (!entry.isLeaf || entry.service != TDWServiceIds::Mail)
        return false;
    const auto moc = m_engine.masterStore().newMoc();
    if (!moc)
        return false;
    const TDWContextReset resetContext(moc.get());
    const auto setting = shownSetting(entry.service, QStringLiteral("writeItems:toPasteboard:"), *moc);
    // Unlike hasItemListForService(), begunBy() is asked with m_snapshotDate even for the current
    // state, where that date is null.
    return setting && setting->begunBy(m_snapshotDate);
}

/*
 * Runs one access check per service on a bounded operation queue and reports one outcome. start()
 * builds every check and sets their count in a Shared block that the worker tasks hold by
 * shared_ptr. Each task counts down under the lock, and the last one posts finishRun() through
 * TDWMainThread if the manager still exists. finishRun() walks the checks in service order and
 * reports the first failure, or success. The destructor clears the manager pointer before
 * cancelling, so a late last worker posts nothing.
 */
#include "accounts/TDWPreflightMgr.h"

#include "accounts/TDWAccountAccessError.h"
#include "accounts/TDWPreflight.h"
#include "accounts/TDWPreflightDelegate.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperationQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

// One service's check; `preflight` is null when the service's class is unknown.
struct TDWPreflightMgr::Check
{
    QString service;
    std::unique_ptr<TDWPreflight> preflight;
};

// What the workers share with the manager: how many checks are still running,
// and the manager while it exists (under the lock, so it cannot go away while
// the last worker queues the outcome).
struct TDWPreflightMgr::Shared
{
    std::mutex mutex;
    // Cleared by the destructor under the mutex. A worker posts only while this is non-null.
    TDWPreflightMgr *manager = nullptr;
    // Set to the number of checks before any of them is queued, so no worker can reach zero early.
    int remaining = 0;
};

TDWPreflightMgr::TDWPreflightMgr(TDWEngineContext &engine, const QString &accountUsername, const QString &accessToken, const QStringList &services,
                                 TDWPreflightDelegate *delegate, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_accessToken(accessToken)
    , m_services(services)
    , m_delegate(delegate)
    , m_authenticatorQueue(std::make_unique<TDWOperationQueue>())
{
    // At most 4 checks run at once; the rest wait in the queue.
    m_authenticatorQueue->setMaxConcurrentOperationCount(4);
}

TDWPreflightMgr::~TDWPreflightMgr()
{
    if (m_shared) {
        // Under the lock, a worker about to post either sees the pointer cleared or finishes
        // posting before the destructor goes on.
        std::lock_guard lock(m_shared->mutex);
        m_shared->manager = nullptr;
    }
    for (const auto &check : m_authenticators) {
        if (check->preflight)
            check->preflight->cancel();
    }
    // Waits for the checks under way to return.
    m_authenticatorQueue.reset();
}

void TDWPreflightMgr::start()
{
    if (m_running)
        return;
    m_running = true;
    // A new run drops the previous run's checks and its mail-check pointer.
    m_authenticators.clear();
    m_mailPreflightOperation = nullptr;

    for (const QString &service : std::as_const(m_services)) {
        const QString className = m_engine.serviceTable().serviceConfig(service).preflightClass;
        auto check = std::make_shared<Check>();
        check->service = service;
        // Null for a class name the registry does not know. The check is still kept, so that
        // finishRun() reports it as a failure.
        check->preflight = m_engine.part<TDWPreflightClasses>().create(className, m_engine, m_accountUsername, m_accessToken, service);
        if (!check->preflight)
            tdwLog(QStringLiteral("ERROR: No preflight check \"%1\" for service %2").arg(className, service));
        else if (className == MailPreflightClass)
            m_mailPreflightOperation = check->preflight.get();
        m_authenticators.push_back(check);
    }

    // Each run gets a fresh Shared block, so workers from an earlier run cannot touch this run's
    // count.
    m_shared = std::make_shared<Shared>();
    m_shared->manager = this;
    m_shared->remaining = int(m_authenticators.size());
    if (m_authenticators.empty()) {
        // Nothing to check is a success, reported like any other outcome:
        // after start() has returned.
        QMetaObject::invokeMethod(this, &TDWPreflightMgr::finishRun, Qt::QueuedConnection);
        return;
    }
    for (const auto &check : m_authenticators) {
        // Each task holds the check and the shared block by value, keeping both alive even if the
        // manager is destroyed meanwhile.
        m_authenticatorQueue->addOperation([check, shared = m_shared] {
            if (check->preflight)
                check->preflight->run();
            std::lock_guard lock(shared->mutex);
            // Only the worker that brings the count to zero posts, so finishRun() runs once per
            // run.
            if (--shared->remaining == 0 && shared->manager)
                TDWMainThread::post(shared->manager, [manager = shared->manager] { manager->finishRun(); });
        });
    }
}

void TDWPreflightMgr::finishRun()
{
    m_running = false;
    // Walks the checks in service order, not finishing order, so the reported failure does not
    // depend on timing.
    for (const auto &check : m_authenticators) {
        TDWError error;
        if (check->preflight) {
            error = check->preflight->error();
            if (error.isNull())
                continue;
        } else {
            // Falls back to the service id when the service has no label.
            const QString label = m_engine.serviceTable().serviceConfig(check->service).listOfItemsLabel;
            error = TDWAccountAccessError::make(TDWAccountAccessError::NoServiceCheck,
                                                QCoreApplication::translate("TDWPreflightMgr", "Unable to retrieve the %1: %2")
                                                    .arg(label.isEmpty() ? check->service : label,
                                                         QCoreApplication::translate("TDWPreflightMgr", "No check is available for this service.")));
        }
        // Only the first failure is reported; the errors of later checks are not read.
        m_delegate->handlePreflightFailure(error);
        return;
    }
    m_delegate->handlePreflightSuccess();
}

/*
 * Holds the engine's parts for one run and, under the same mutex part() uses, the two pointers
 * start-up sets later; destroying it makes the file layout forget any layout this context set up.
 */
#include "common/TDWEngineContext.h"

#include "common/TDWFileMgr.h"
#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/foundation/TDWWorkerPool.h"

TDWEngineContext::TDWEngineContext(Parts parts)
    : m_parts(std::move(parts))
{
}

TDWEngineContext::~TDWEngineContext()
{
    // The folder layout points at this context's settings.
    TDWFileMgr::contextEnding(*this);
}

TDWActivityMonitor *TDWEngineContext::activityMonitor() const
{
    // Taking the mutex on both read and write means a reader on another thread never sees a
    // pointer half set.
    std::lock_guard lock(m_partsMutex);
    return m_activityMonitor;
}

void TDWEngineContext::setActivityMonitor(TDWActivityMonitor *monitor)
{
    std::lock_guard lock(m_partsMutex);
    m_activityMonitor = monitor;
}

TDWLoginNotifier *TDWEngineContext::loginNotifier() const
{
    std::lock_guard lock(m_partsMutex);
    return m_loginNotifier;
}

void TDWEngineContext::setLoginNotifier(TDWLoginNotifier *notifier)
{
    std::lock_guard lock(m_partsMutex);
    m_loginNotifier = notifier;
}

#include "app/TDWMakeEngineContext.h"

#include "accounts/TDWKeychainMgr.h"
#include "app/TDWEngineStartup.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWResources.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/foundation/TDWWorkerPool.h"

#include <QCoreApplication>

namespace {

// The part that stays one for the process (the worker threads): the context
// points at it.
template <class T>
std::shared_ptr<T> processWide(T &part)
{
    return std::shared_ptr<T>(&part, [](T *) {});
}

// The user's settings file, read afresh: what an earlier context in this
// process wrote is there, as each one writes what it still holds when it goes.
std::shared_ptr<TDWUserDefaults> userSettings()
{
    auto defaults = std::make_shared<TDWUserDefaults>(TDWEngineStartup::settingsFile());
    // Scheduled writes run from the main thread's event loop, whichever thread made the context.
    if (QCoreApplication *app = QCoreApplication::instance())
        defaults->moveToThread(app->thread());
    return defaults;
}

// Empty when the resource cannot be read: start-up checks for that.
std::shared_ptr<TDWServiceTable> loadedServiceTable()
{
    auto table = std::make_shared<TDWServiceTable>();
    table->load(TDWResources::path(QStringLiteral("Config"), QStringLiteral("plist")), nullptr);
    return table;
}

} // namespace

std::unique_ptr<TDWEngineContext> TDWMakeEngineContext()
{
    return std::make_unique<TDWEngineContext>(TDWEngineContext::Parts{
        userSettings(),
        loadedServiceTable(),
        std::make_shared<TDWMasterStore>(),
        std::make_shared<TDWKeychainMgr>(),
        processWide(TDWWorkerPool::shared()),
    });
}

#include "app/TDWMakeEngineContext.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWResources.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/foundation/TDWWorkerPool.h"

namespace {

// The parts that stay one for the process (the worker threads) or that parts
// of the program not yet handed a context still reach for themselves (the
// settings): the context points at the very same objects.
template <class T>
std::shared_ptr<T> processWide(T &part)
{
    return std::shared_ptr<T>(&part, [](T *) {});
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
        processWide(*TDWUserDefaults::standard()),
        loadedServiceTable(),
        std::make_shared<TDWMasterStore>(),
        std::make_shared<TDWKeychainMgr>(),
        processWide(TDWWorkerPool::shared()),
    });
}

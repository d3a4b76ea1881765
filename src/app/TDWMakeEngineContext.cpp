#include "app/TDWMakeEngineContext.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/foundation/TDWWorkerPool.h"

namespace {

// The parts that parts of the program not yet handed a context still reach
// for themselves: the context points at the very same objects.
template <class T>
std::shared_ptr<T> processWide(T &part)
{
    return std::shared_ptr<T>(&part, [](T *) {});
}

} // namespace

std::unique_ptr<TDWEngineContext> TDWMakeEngineContext()
{
    return std::make_unique<TDWEngineContext>(TDWEngineContext::Parts{
        processWide(*TDWUserDefaults::standard()),
        processWide(TDWServiceTable::shared()),
        processWide(TDWMasterStore::shared()),
        std::make_shared<TDWKeychainMgr>(),
        processWide(TDWWorkerPool::shared()),
    });
}

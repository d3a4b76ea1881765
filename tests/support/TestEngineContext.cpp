#include "TestEngineContext.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/foundation/TDWWorkerPool.h"

namespace tdwtest {

namespace {

// The parts that code not yet handed a context still reaches for itself.
template <class T>
std::shared_ptr<T> processWide(T &part)
{
    return std::shared_ptr<T>(&part, [](T *) {});
}

} // namespace

std::unique_ptr<TDWEngineContext> makeEngineContext()
{
    return std::make_unique<TDWEngineContext>(TDWEngineContext::Parts{
        processWide(*TDWUserDefaults::standard()),
        processWide(TDWServiceTable::shared()),
        processWide(TDWMasterStore::shared()),
        processWide(*TDWKeychainMgr::keychainMgr()),
        processWide(TDWWorkerPool::shared()),
    });
}

} // namespace tdwtest

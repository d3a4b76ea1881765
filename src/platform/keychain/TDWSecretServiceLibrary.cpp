#include "platform/keychain/TDWSecretServiceLibrary.h"

#include "platform/foundation/TDWSharedObject.h"
#include "platform/keychain/TDWKeyringError.h"

#include <memory>
#include <mutex>

namespace {

// The name the build links against: libsecret's first major version.
constexpr const char *SystemLibrary = "libsecret-1.so.0";

TDWError failure(const QString &detail)
{
    return TDWKeyringError::make(TDWKeyringError::ServiceUnavailable, detail);
}

} // namespace

const TDWSecretServiceLibrary *TDWSecretServiceLibrary::load(const char *fileName, TDWError *error)
{
    TDWSharedObject handle;
    QString reason;
    if (!handle.open(fileName, &reason)) {
        tdwSetError(error, failure(QStringLiteral("libsecret could not be loaded: %1").arg(reason)));
        return nullptr;
    }
    auto library = std::make_unique<TDWSecretServiceLibrary>();
    handle.bind("secret_service_get_sync", library->serviceGetSync);
    handle.bind("secret_service_disconnect", library->serviceDisconnect);
    handle.bind("secret_service_search_sync", library->serviceSearchSync);
    handle.bind("secret_service_store_sync", library->serviceStoreSync);
    handle.bind("secret_attributes_build", library->attributesBuild);
    handle.bind("secret_collection_for_alias_sync", library->collectionForAliasSync);
    handle.bind("secret_collection_get_locked", library->collectionGetLocked);
    handle.bind("secret_item_get_locked", library->itemGetLocked);
    handle.bind("secret_item_get_secret", library->itemGetSecret);
    handle.bind("secret_item_set_secret_sync", library->itemSetSecretSync);
    handle.bind("secret_item_delete_sync", library->itemDeleteSync);
    handle.bind("secret_value_new", library->valueNew);
    handle.bind("secret_value_get", library->valueGet);
    handle.bind("secret_value_unref", library->valueUnref);
    handle.bind("g_error_free", library->errorFree);
    handle.bind("g_hash_table_unref", library->hashTableUnref);
    handle.bind("g_list_free_full", library->listFreeFull);
    handle.bind("g_object_unref", library->objectUnref);
    handle.bind("g_dbus_error_quark", library->dbusErrorQuark);
    handle.bind("g_io_error_quark", library->ioErrorQuark);
    if (!handle.allBound(&reason)) {
        tdwSetError(error, failure(reason));
        return nullptr;
    }
    return library.release();
}

const TDWSecretServiceLibrary *TDWSecretServiceLibrary::shared(TDWError *error)
{
    static const TDWSecretServiceLibrary *library = nullptr;
    static TDWError loadError;
    static std::once_flag once;
    std::call_once(once, [] { library = load(SystemLibrary, &loadError); });
    if (!library)
        tdwSetError(error, loadError);
    return library;
}

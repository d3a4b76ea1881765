/*
 * Loads libsecret at run time and fills a TDWSecretServiceLibrary table with its entry points.
 * load() gives TDWSharedObject four things: the file name, a label for messages, a function that
 * turns any failure into a ServiceUnavailable keyring error, and a binder that looks up each
 * symbol the table holds. The result is released from the loader and returned as a bare pointer,
 * because the header promises that a loaded library is never unloaded. shared() runs load() on the
 * system library's fixed name through TDWSharedObject::once.
 */
#include "platform/keychain/TDWSecretServiceLibrary.h"

#include "platform/foundation/TDWSharedObject.h"
#include "platform/keychain/TDWKeyringError.h"

namespace {

// The name the build links against: libsecret's first major version.
constexpr const char *SystemLibrary = "libsecret-1.so.0";

// Every load problem becomes ServiceUnavailable, so a missing or incomplete libsecret is reported
// the same way as an absent Secret Service.
TDWError failure(const QString &detail)
{
    return TDWKeyringError::make(TDWKeyringError::ServiceUnavailable, detail);
}

} // namespace

const TDWSecretServiceLibrary *TDWSecretServiceLibrary::load(const char *fileName, TDWError *error)
{
    // Each bind pairs a symbol name with the field it fills. The header promises that load()
    // returns null when any of these symbols is missing.
    return TDWSharedObject().load<TDWSecretServiceLibrary>(fileName, "libsecret", failure, [](TDWSharedObject &handle, TDWSecretServiceLibrary &table) {
        handle.bind("secret_service_get_sync", table.serviceGetSync);
        handle.bind("secret_service_disconnect", table.serviceDisconnect);
        handle.bind("secret_service_search_sync", table.serviceSearchSync);
        handle.bind("secret_service_store_sync", table.serviceStoreSync);
        handle.bind("secret_attributes_build", table.attributesBuild);
        handle.bind("secret_collection_for_alias_sync", table.collectionForAliasSync);
        handle.bind("secret_collection_get_locked", table.collectionGetLocked);
        handle.bind("secret_item_get_locked", table.itemGetLocked);
        handle.bind("secret_item_get_secret", table.itemGetSecret);
        handle.bind("secret_item_set_secret_sync", table.itemSetSecretSync);
        handle.bind("secret_item_delete_sync", table.itemDeleteSync);
        handle.bind("secret_value_new", table.valueNew);
        handle.bind("secret_value_get", table.valueGet);
        handle.bind("secret_value_unref", table.valueUnref);
        // The GLib, GObject and GIO functions are looked up through the same handle as libsecret's
        // own functions.
        handle.bind("g_error_free", table.errorFree);
        handle.bind("g_hash_table_unref", table.hashTableUnref);
        handle.bind("g_list_free_full", table.listFreeFull);
        handle.bind("g_object_unref", table.objectUnref);
        handle.bind("g_dbus_error_quark", table.dbusErrorQuark);
        handle.bind("g_io_error_quark", table.ioErrorQuark);
    }, error).release();
}

const TDWSecretServiceLibrary *TDWSecretServiceLibrary::shared(TDWError *error)
{
    // The file name is fixed here, so every caller asks for the same system library.
    return TDWSharedObject::once<TDWSecretServiceLibrary>([](TDWError *loadError) { return load(SystemLibrary, loadError); }, error);
}

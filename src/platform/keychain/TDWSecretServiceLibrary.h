#pragma once

#include "platform/foundation/TDWError.h"

// GLib's headers use "signals" as a member name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

// libsecret's entry points (and the GLib, GObject and GIO ones used with its
// objects), bound when a Secret Service keyring is first used instead of by
// the dynamic linker as every process starts: libsecret brings GIO, GObject,
// libgcrypt and six more libraries, some four million instructions and a
// hundred page faults of every start, also in processes that keep their
// secrets in the file store or read none. GObject's type macros call type
// functions, so the code using this class casts plainly.
class TDWSecretServiceLibrary
{
public:
    // The system's libsecret, loaded once for the process; null, with the
    // reason in `error` (ServiceUnavailable), when it cannot be used.
    static const TDWSecretServiceLibrary *shared(TDWError *error);

    // The library of that file name, with every entry point below; null, with
    // the reason in `error`, when it cannot be loaded or lacks one of them.
    // Never unloaded.
    static const TDWSecretServiceLibrary *load(const char *fileName, TDWError *error);

    decltype(&secret_service_get_sync) serviceGetSync = nullptr;
    decltype(&secret_service_disconnect) serviceDisconnect = nullptr;
    decltype(&secret_service_search_sync) serviceSearchSync = nullptr;
    decltype(&secret_service_store_sync) serviceStoreSync = nullptr;
    decltype(&secret_attributes_build) attributesBuild = nullptr;
    decltype(&secret_collection_for_alias_sync) collectionForAliasSync = nullptr;
    decltype(&secret_collection_get_locked) collectionGetLocked = nullptr;
    decltype(&secret_item_get_locked) itemGetLocked = nullptr;
    decltype(&secret_item_get_secret) itemGetSecret = nullptr;
    decltype(&secret_item_set_secret_sync) itemSetSecretSync = nullptr;
    decltype(&secret_item_delete_sync) itemDeleteSync = nullptr;
    decltype(&secret_value_new) valueNew = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&g_hash_table_unref) hashTableUnref = nullptr;
    decltype(&g_list_free_full) listFreeFull = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_dbus_error_quark) dbusErrorQuark = nullptr;
    decltype(&g_io_error_quark) ioErrorQuark = nullptr;
};

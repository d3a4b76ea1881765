/*
 * Loads libcurl at run time into a table of its entry points, and refuses a library whose TLS is
 * not done by OpenSSL. shared() does the loading through TDWSharedObject::once with the system's
 * file name, then starts OpenSSL and runs curl_global_init. Every failure becomes a TDWHttpError
 * with the Network code.
 */
#include "platform/http/TDWCurlLibrary.h"

#include "platform/foundation/TDWSharedObject.h"
#include "platform/http/TDWHttpError.h"
#include "platform/tls/TDWOpenSsl.h"

#include <memory>

namespace {

// The name the build links against, a major version every libcurl 7 and 8 keeps.
constexpr const char *SystemLibrary = "libcurl.so.4";

// With the Network code, scopeOf in TDWHttpError.cpp gives each of these errors the Connection
// scope.
TDWError failure(const QString &detail)
{
    return TDWHttpError::make(TDWHttpError::Network, detail);
}

} // namespace

const TDWCurlLibrary *TDWCurlLibrary::load(const char *fileName, TDWError *error)
{
    TDWSharedObject file;
    std::unique_ptr<TDWCurlLibrary> library = file.load<TDWCurlLibrary>(fileName, "libcurl", failure, [](TDWSharedObject &handle, TDWCurlLibrary &table) {
        handle.bind("curl_global_init", table.globalInit);
        handle.bind("curl_version_info", table.versionInfo);
        handle.bind("curl_easy_init", table.easyInit);
        handle.bind("curl_easy_cleanup", table.easyCleanup);
        handle.bind("curl_easy_reset", table.easyReset);
        handle.bind("curl_easy_setopt", table.easySetopt);
        handle.bind("curl_easy_getinfo", table.easyGetinfo);
        handle.bind("curl_multi_init", table.multiInit);
        handle.bind("curl_multi_cleanup", table.multiCleanup);
        handle.bind("curl_multi_add_handle", table.multiAddHandle);
        handle.bind("curl_multi_remove_handle", table.multiRemoveHandle);
        handle.bind("curl_multi_perform", table.multiPerform);
        handle.bind("curl_multi_poll", table.multiPoll);
        handle.bind("curl_multi_wakeup", table.multiWakeup);
        handle.bind("curl_multi_info_read", table.multiInfoRead);
        handle.bind("curl_slist_append", table.slistAppend);
        handle.bind("curl_slist_free_all", table.slistFreeAll);
    }, error);
    if (!library)
        return nullptr;
    // ssl_version names the TLS backend with its version. An "OpenSSL/3.0.2" passes the prefix
    // test. A missing version record or a null ssl_version reads as "none" and is refused, as is a
    // name like "GnuTLS/3.7".
    const curl_version_info_data *version = library->versionInfo(CURLVERSION_NOW);
    const QString tls = QString::fromLatin1(version && version->ssl_version ? version->ssl_version : "none");
    if (!tls.startsWith(QLatin1String("OpenSSL/"))) {
        // The handle is closed before the error is returned, and the table goes with the
        // unique_ptr.
        file.close();
        tdwSetError(error, failure(QStringLiteral("%1 does TLS with %2, not OpenSSL").arg(QString::fromLocal8Bit(fileName), tls)));
        return nullptr;
    }
    // Ownership passes to the caller, and the table is never deleted.
    return library.release();
}

const TDWCurlLibrary *TDWCurlLibrary::shared(TDWError *error)
{
    return TDWSharedObject::once<TDWCurlLibrary>([](TDWError *loadError) -> const TDWCurlLibrary * {
        const TDWCurlLibrary *library = load(SystemLibrary, loadError);
        if (!library)
            return nullptr;
        // libcurl starts OpenSSL; started by us first, it is never cleaned up under a thread.
        TDWOpenSsl::initialize();
        // This runs only after TDWOpenSsl::initialize(), so OpenSSL has already been started
        // before libcurl's own start-up reaches it.
        if (library->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            *loadError = failure(QStringLiteral("libcurl could not be initialised"));
            return nullptr;
        }
        return library;
    }, error);
}

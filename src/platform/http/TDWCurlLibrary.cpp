#include "platform/http/TDWCurlLibrary.h"

#include "platform/foundation/TDWSharedObject.h"
#include "platform/http/TDWHttpError.h"
#include "platform/tls/TDWOpenSsl.h"

#include <memory>
#include <mutex>

namespace {

// The name the build links against, a major version every libcurl 7 and 8 keeps.
constexpr const char *SystemLibrary = "libcurl.so.4";

TDWError failure(const QString &detail)
{
    return TDWHttpError::make(TDWHttpError::Network, detail);
}

} // namespace

const TDWCurlLibrary *TDWCurlLibrary::load(const char *fileName, TDWError *error)
{
    TDWSharedObject handle;
    QString reason;
    if (!handle.open(fileName, &reason)) {
        tdwSetError(error, failure(QStringLiteral("libcurl could not be loaded: %1").arg(reason)));
        return nullptr;
    }
    auto library = std::make_unique<TDWCurlLibrary>();
    handle.bind("curl_global_init", library->globalInit);
    handle.bind("curl_version_info", library->versionInfo);
    handle.bind("curl_easy_init", library->easyInit);
    handle.bind("curl_easy_cleanup", library->easyCleanup);
    handle.bind("curl_easy_reset", library->easyReset);
    handle.bind("curl_easy_setopt", library->easySetopt);
    handle.bind("curl_easy_getinfo", library->easyGetinfo);
    handle.bind("curl_multi_init", library->multiInit);
    handle.bind("curl_multi_cleanup", library->multiCleanup);
    handle.bind("curl_multi_add_handle", library->multiAddHandle);
    handle.bind("curl_multi_remove_handle", library->multiRemoveHandle);
    handle.bind("curl_multi_perform", library->multiPerform);
    handle.bind("curl_multi_poll", library->multiPoll);
    handle.bind("curl_multi_wakeup", library->multiWakeup);
    handle.bind("curl_multi_info_read", library->multiInfoRead);
    handle.bind("curl_slist_append", library->slistAppend);
    handle.bind("curl_slist_free_all", library->slistFreeAll);
    if (!handle.allBound(&reason)) {
        tdwSetError(error, failure(reason));
        return nullptr;
    }
    const curl_version_info_data *version = library->versionInfo(CURLVERSION_NOW);
    const QString tls = QString::fromLatin1(version && version->ssl_version ? version->ssl_version : "none");
    if (!tls.startsWith(QLatin1String("OpenSSL/"))) {
        handle.close();
        tdwSetError(error, failure(QStringLiteral("%1 does TLS with %2, not OpenSSL").arg(QString::fromLocal8Bit(fileName), tls)));
        return nullptr;
    }
    return library.release();
}

const TDWCurlLibrary *TDWCurlLibrary::shared(TDWError *error)
{
    static const TDWCurlLibrary *library = nullptr;
    static TDWError loadError;
    static std::once_flag once;
    std::call_once(once, [] {
        library = load(SystemLibrary, &loadError);
        if (!library)
            return;
        // libcurl starts OpenSSL; started by us first, it is never cleaned up under a thread.
        TDWOpenSsl::initialize();
        if (library->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            loadError = failure(QStringLiteral("libcurl could not be initialised"));
            library = nullptr;
        }
    });
    if (!library)
        tdwSetError(error, loadError);
    return library;
}

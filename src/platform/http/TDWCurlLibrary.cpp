#include "platform/http/TDWCurlLibrary.h"

#include "platform/http/TDWHttpError.h"
#include "platform/tls/TDWOpenSsl.h"

#include <QStringList>

#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace {

// The name the build links against, a major version every libcurl 7 and 8 keeps.
constexpr const char *SystemLibrary = "libcurl.so.4";

template <class Function>
bool bind(void *handle, const char *name, Function &function, QStringList &missing)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        missing.append(QString::fromLatin1(name));
    return function != nullptr;
}

TDWError failure(const QString &detail)
{
    return TDWHttpError::make(TDWHttpError::Network, detail);
}

} // namespace

const TDWCurlLibrary *TDWCurlLibrary::load(const char *fileName, TDWError *error)
{
    void *handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        tdwSetError(error, failure(QStringLiteral("libcurl could not be loaded: %1").arg(QString::fromLocal8Bit(dlerror()))));
        return nullptr;
    }
    auto library = std::make_unique<TDWCurlLibrary>();
    QStringList missing;
    bind(handle, "curl_global_init", library->globalInit, missing);
    bind(handle, "curl_version_info", library->versionInfo, missing);
    bind(handle, "curl_easy_init", library->easyInit, missing);
    bind(handle, "curl_easy_cleanup", library->easyCleanup, missing);
    bind(handle, "curl_easy_reset", library->easyReset, missing);
    bind(handle, "curl_easy_setopt", library->easySetopt, missing);
    bind(handle, "curl_easy_getinfo", library->easyGetinfo, missing);
    bind(handle, "curl_multi_init", library->multiInit, missing);
    bind(handle, "curl_multi_cleanup", library->multiCleanup, missing);
    bind(handle, "curl_multi_add_handle", library->multiAddHandle, missing);
    bind(handle, "curl_multi_remove_handle", library->multiRemoveHandle, missing);
    bind(handle, "curl_multi_perform", library->multiPerform, missing);
    bind(handle, "curl_multi_poll", library->multiPoll, missing);
    bind(handle, "curl_multi_wakeup", library->multiWakeup, missing);
    bind(handle, "curl_multi_info_read", library->multiInfoRead, missing);
    bind(handle, "curl_slist_append", library->slistAppend, missing);
    bind(handle, "curl_slist_free_all", library->slistFreeAll, missing);
    const auto refuse = [&](const QString &detail) -> const TDWCurlLibrary * {
        dlclose(handle);
        tdwSetError(error, failure(detail));
        return nullptr;
    };
    if (!missing.isEmpty())
        return refuse(QStringLiteral("%1 lacks %2").arg(QString::fromLocal8Bit(fileName), missing.join(QStringLiteral(", "))));
    const curl_version_info_data *version = library->versionInfo(CURLVERSION_NOW);
    const QString tls = QString::fromLatin1(version && version->ssl_version ? version->ssl_version : "none");
    if (!tls.startsWith(QLatin1String("OpenSSL/")))
        return refuse(QStringLiteral("%1 does TLS with %2, not OpenSSL").arg(QString::fromLocal8Bit(fileName), tls));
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

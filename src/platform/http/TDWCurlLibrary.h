#pragma once

#include "platform/foundation/TDWError.h"

#include <curl/curl.h>

// libcurl's entry points, bound when the first HTTP transfer is made instead
// of by the dynamic linker as every process starts: libcurl and the sixteen
// libraries it brings (TLS, Kerberos, LDAP, SSH, IDN) were a fifth of the
// libraries a process mapped and about two fifths of the symbol look-ups of
// its start-up, paid also by runs that make no request (a mail backup whose
// access token is still good).
class TDWCurlLibrary
{
public:
    // The system's libcurl, loaded and initialised once for the process; null,
    // with the reason in `error`, when it cannot be used.
    static const TDWCurlLibrary *shared(TDWError *error);

    // The library of that file name, with every entry point below; null, with
    // the reason in `error`, when it cannot be loaded, lacks one of them or
    // does its TLS with another library than OpenSSL (the transfer hands
    // OpenSSL's contexts to its callbacks). Not initialised, and never unloaded.
    static const TDWCurlLibrary *load(const char *fileName, TDWError *error);

    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_version_info) versionInfo = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_reset) easyReset = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

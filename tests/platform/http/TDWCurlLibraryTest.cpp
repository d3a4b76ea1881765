/*
 * Checks that libcurl is brought into the process only when first asked for, not at start-up, that
 * one instance then serves the whole process, and that a library it cannot use is refused with an
 * error naming the reason.
 */
#include "platform/http/TDWCurlLibrary.h"

#include "platform/http/TDWHttpError.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(TDWCurlLibraryTest, LibcurlIsMappedAtTheFirstTransferNotAtStart)
{
    const QString atStart = tdwtest::librariesAtStart();
    EXPECT_TRUE(atStart.contains(QLatin1String("libQt6Core.so"))) << qPrintable(atStart);
    EXPECT_FALSE(atStart.contains(QLatin1String("libcurl"))) << qPrintable(atStart);

    TDWError error;
    const TDWCurlLibrary *curl = TDWCurlLibrary::shared(&error);
    ASSERT_NE(curl, nullptr) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(error.isNull());
    // A second call, even with nowhere to put an error, returns the same instance, and the library
    // is then resident: RTLD_NOLOAD finds it without loading it.
    EXPECT_EQ(curl, TDWCurlLibrary::shared(nullptr));
    EXPECT_NE(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
    CURL *easy = curl->easyInit();
    ASSERT_NE(easy, nullptr);
    curl->easyCleanup(easy);
}

TEST(TDWCurlLibraryTest, RefusesALibraryItCannotUse)
{
    const struct {
        const char *fileName;
        const char *reason;
    } cases[] = {
        {"libtdw-no-such-library.so.4", "could not be loaded"},
        // A library, not libcurl.
        {"libz.so.1", "lacks curl_global_init"},
        // libcurl built with GnuTLS: the transfer's TLS callback takes OpenSSL's contexts.
        {"libcurl-gnutls.so.4", "does TLS with GnuTLS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fileName);
        TDWError error;
        // Each refusal gives no library and a network error in the HTTP domain.
        EXPECT_EQ(TDWCurlLibrary::load(c.fileName, &error), nullptr);
        EXPECT_EQ(error.domain(), TDWHttpError::Domain);
        EXPECT_EQ(error.code(), TDWHttpError::Network);
        EXPECT_TRUE(error.localizedDescription().contains(QLatin1String(c.reason))) << qPrintable(error.localizedDescription());
    }
}

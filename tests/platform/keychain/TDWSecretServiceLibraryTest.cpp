/*
 * Checks that the Secret Service library is loaded through dlopen only when first needed, and that
 * unusable libraries are refused. The first test inspects which libraries are mapped at start,
 * after a keyring is constructed, and after a lookup that cannot reach any session bus. The second
 * test loads named files directly and checks the error text.
 */
#include "platform/keychain/TDWKeyringError.h"
#include "platform/keychain/TDWSecretServiceKeyring.h"
#include "platform/keychain/TDWSecretServiceLibrary.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// RTLD_NOLOAD makes the probe report only whether the file is already resident, and it never maps
// the file itself, which would spoil the check.
bool mapped(const char *fileName)
{
    return dlopen(fileName, RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

} // namespace

TEST(TDWSecretServiceLibraryTest, LibsecretIsMappedAtTheFirstSecretServiceCallNotAtStart)
{
    const QString atStart = tdwtest::librariesAtStart();
    // Qt Core must appear, which shows the start-up list is populated and so gives meaning to the
    // absences checked below.
    EXPECT_TRUE(atStart.contains(QLatin1String("libQt6Core.so"))) << qPrintable(atStart);
    for (const char *name : {"libsecret", "libgio", "libgcrypt"})
        EXPECT_FALSE(atStart.contains(QLatin1String(name))) << name << qPrintable(atStart);

    // A keyring made but not asked yet loads nothing.
    TDWSecretServiceKeyring keyring;
    EXPECT_FALSE(mapped("libsecret-1.so.0"));

    // No bus answers here: the call loads the library and reports the bus's absence.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tidewell-bus");
    TDWError error;
    QByteArray secret;
    EXPECT_EQ(keyring.find(QStringLiteral("s"), QStringLiteral("a"), &secret, &error), TDWKeyringStatus::Unavailable);
    // Removed right after the call so the fake address does not leak into later tests.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(error.domain(), TDWKeyringError::Domain);
    EXPECT_EQ(error.code(), TDWKeyringError::ServiceUnavailable);
    EXPECT_TRUE(mapped("libsecret-1.so.0"));
    EXPECT_NE(TDWSecretServiceLibrary::shared(nullptr), nullptr);
    // Once loaded, repeated calls hand back the same instance.
    EXPECT_EQ(TDWSecretServiceLibrary::shared(nullptr), TDWSecretServiceLibrary::shared(nullptr));
}

TEST(TDWSecretServiceLibraryTest, RefusesALibraryItCannotUse)
{
    const struct {
        const char *fileName;
        const char *reason;
    } cases[] = {
        {"libtdw-no-such-library.so.0", "could not be loaded"},
        // A library, not libsecret.
        {"libz.so.1", "lacks secret_service_get_sync"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fileName);
        TDWError error;
        EXPECT_EQ(TDWSecretServiceLibrary::load(c.fileName, &error), nullptr);
        EXPECT_EQ(error.domain(), TDWKeyringError::Domain);
        EXPECT_EQ(error.code(), TDWKeyringError::ServiceUnavailable);
        EXPECT_TRUE(error.localizedDescription().contains(QLatin1String(c.reason))) << qPrintable(error.localizedDescription());
    }
}

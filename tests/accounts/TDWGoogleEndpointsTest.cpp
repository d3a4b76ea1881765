/*
 * Checks TDWGoogleEndpoints: the Google hosts and token URL from the service table, and a shipped
 * client id and secret that the user defaults OAuthClientId and OAuthClientSecret can override. It
 * also checks the TDW_AUTHORIZATION_URL environment variable, which can move only the browser's
 * consent page. A table of values runs through authorizationEndpoint to see which are taken and
 * which are logged and ignored. For every value, the token URL and accounts host must stay as
 * shipped. A consent URL from TDWOAuthAuthorization then shows that an accepted override reaches
 * it.
 */
#include "accounts/TDWGoogleEndpoints.h"

#include "TestEngineContext.h"
#include "accounts/TDWOAuthAuthorization.h"
#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWUserDefaults.h"

#include "TestSupport.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

TEST(TDWGoogleEndpoints, ComeFromTheServiceTableAndTheUserMayBringTheirOwnClient)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    EXPECT_EQ(TDWGoogleEndpoints::tokenEndpoint(*engine), QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/token")));
    EXPECT_EQ(TDWGoogleEndpoints::accountsHost(*engine), QStringLiteral("accounts.google.com"));
    EXPECT_EQ(TDWGoogleEndpoints::apisHost(*engine), QStringLiteral("www.googleapis.com"));
    // Kept so that the fallback after the overrides are removed can be compared with it.
    const QString shipped = TDWGoogleEndpoints::clientId(*engine);
    EXPECT_TRUE(shipped.endsWith(QStringLiteral(".apps.googleusercontent.com")));

    TDWUserDefaults *defaults = &engine->defaults();
    // setString takes the value first and the key second.
    defaults->setString(QStringLiteral("own-client.apps.googleusercontent.com"), QStringLiteral("OAuthClientId"));
    defaults->setString(QStringLiteral("own-secret"), QStringLiteral("OAuthClientSecret"));
    EXPECT_EQ(TDWGoogleEndpoints::clientId(*engine), QStringLiteral("own-client.apps.googleusercontent.com"));
    EXPECT_EQ(TDWGoogleEndpoints::clientSecret(*engine), QStringLiteral("own-secret"));

    defaults->removeObjectForKey(QStringLiteral("OAuthClientId"));
    defaults->removeObjectForKey(QStringLiteral("OAuthClientSecret"));
    // With both keys removed, the shipped client id answers again.
    EXPECT_EQ(TDWGoogleEndpoints::clientId(*engine), shipped);
}

TEST(TDWGoogleEndpoints, TheDemoSendsTheBrowserToALocalConsentPage)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    const QUrl shipped(QStringLiteral("https://accounts.google.com/o/oauth2/auth"));
    // https is accepted for any host. Plain http is accepted only for a literal loopback address
    // and a valid port. Anything else falls back to the shipped URL.
    const struct {
        const char *value;
        const char *endpoint; // null: the value is ignored
    } cases[] = {
        {"http://127.0.0.1:4711/o/oauth2/auth", "http://127.0.0.1:4711/o/oauth2/auth"},
        {"http://[::1]:4711/o/oauth2/auth", "http://[::1]:4711/o/oauth2/auth"},
        {"http://127.8.9.10:4711/auth", "http://127.8.9.10:4711/auth"},
        {"https://accounts.example.org/o/oauth2/auth", "https://accounts.example.org/o/oauth2/auth"},
        // A browser may never be sent over plain http to another machine.
        {"http://accounts.example.org/o/oauth2/auth", nullptr},
        {"http://localhost.example.org:4711/auth", nullptr},
        // Names are not looked up, and only 127.0.0.0/8 and ::1 are this machine.
        {"http://localhost:4711/auth", nullptr},
        {"http://128.0.0.1:4711/auth", nullptr},
        {"http://10.0.0.1:4711/auth", nullptr},
        {"http://[::2]:4711/auth", nullptr},
        {"ftp://127.0.0.1/auth", nullptr},
        {"127.0.0.1:4711", nullptr},
        {"http:///o/oauth2/auth", nullptr},
        {"http://127.0.0.1:99999/auth", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The variable changes between calls and the result follows it, so it is read on each call
        // rather than once.
        qputenv("TDW_AUTHORIZATION_URL", c.value);
        tdwtest::LogCapture log;
        EXPECT_EQ(TDWGoogleEndpoints::authorizationEndpoint(*engine).toString().toStdString(),
                  (c.endpoint ? QUrl(QString::fromLatin1(c.endpoint)) : shipped).toString().toStdString());
        // The log line appears exactly when the value is ignored.
        EXPECT_EQ(log.contains(QStringLiteral("Ignoring the authorization URL")), c.endpoint == nullptr);
        // Google's own hosts stay what the service table says.
        EXPECT_EQ(TDWGoogleEndpoints::accountsHost(*engine), QStringLiteral("accounts.google.com"));
        EXPECT_EQ(TDWGoogleEndpoints::tokenEndpoint(*engine), QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/token")));
    }

    // The consent request keeps the local page's address and carries the whole query.
    qputenv("TDW_AUTHORIZATION_URL", "http://127.0.0.1:4711/o/oauth2/auth");
    const QUrl request = TDWOAuthAuthorization(QStringLiteral("http://127.0.0.1:5000/")).url(*engine, QStringLiteral("a@example.com"), {});
    // The query is stripped so that only the consent page's own address is compared.
    EXPECT_EQ(request.adjusted(QUrl::RemoveQuery), QUrl(QStringLiteral("http://127.0.0.1:4711/o/oauth2/auth")));
    EXPECT_EQ(QUrlQuery(request).queryItemValue(QStringLiteral("client_id")), TDWGoogleEndpoints::clientId(*engine));

    // Unsetting the variable restores the shipped URL and keeps later tests unaffected.
    qunsetenv("TDW_AUTHORIZATION_URL");
    EXPECT_EQ(TDWGoogleEndpoints::authorizationEndpoint(*engine), shipped);
}

/*
 * Tests TDWOAuthTokenRequest's form escaping and its refresh-token request. That request is sent
 * through TDWHttpClient to a FakeGoogleServer which knows the client and an account holding the
 * same refresh token.
 */
#include "accounts/TDWOAuthTokenRequest.h"

#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWOAuthTokenResponse.h"
#include "common/TDWEngineContext.h"
#include "platform/http/TDWHttpClient.h"

#include "FakeGoogleServer.h"
#include "TestEngineContext.h"

#include <gtest/gtest.h>

TEST(TDWOAuthTokenRequest, FormValuesEscapeEveryReservedCharacter)
{
    EXPECT_EQ(TDWOAuthTokenRequest::formValue(QStringLiteral("aZ09-._~")), QByteArray("aZ09-._~"));
    // Every reserved character, space included, becomes an uppercase %XX escape; a space gives
    // %20, not '+'.
    EXPECT_EQ(TDWOAuthTokenRequest::formValue(QStringLiteral("!*'();:@&=+$,/?%#[] ")),
              QByteArray("%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20"));
    // A non-ASCII character is escaped byte by byte from UTF-8: é becomes C3 A9.
    EXPECT_EQ(TDWOAuthTokenRequest::formValue(QStringLiteral("é")), QByteArray("%C3%A9"));
}

TEST(TDWOAuthTokenRequest, RefreshGrantIsAcceptedByTheTokenEndpoint)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    // The token holds '+', '/', '&', '=', a space and é. Unescaped, the '&' and '=' would split
    // the form into extra fields and the server would not match the token.
    const QString refreshToken = QStringLiteral("1//a+b/c&d=e é");
    tdwtest::FakeGoogleServer fake;
    ASSERT_TRUE(fake.start(QJsonObject{
        {QStringLiteral("clients"), QJsonObject{{TDWGoogleEndpoints::clientId(*engine), TDWGoogleEndpoints::clientSecret(*engine)}}},
        {QStringLiteral("accounts"),
         QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("user@example.com")}, {QStringLiteral("refresh_token"), refreshToken}}}}}));

    const TDWHttpRequest request = TDWOAuthTokenRequest::forRefreshToken(*engine, refreshToken);
    EXPECT_EQ(request.url(), QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/token")));
    EXPECT_EQ(request.idleTimeout(), std::chrono::seconds(60));
    const TDWOAuthTokenResponse answer = TDWOAuthTokenResponse::fromHttp(TDWHttpClient().perform(request));
    // The test fails with the status code and the error text if no access token came back.
    EXPECT_TRUE(answer.hasAccessToken()) << answer.statusCode() << " " << answer.error().toStdString();
    EXPECT_EQ(answer.expiresIn(), 3600);

    const QJsonArray log = fake.requestsTo(QStringLiteral("/o/oauth2/token"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0][QStringLiteral("method")].toString(), QStringLiteral("POST"));
    // The form ends with grant_type; no cookie header is sent.
    EXPECT_TRUE(log[0][QStringLiteral("body")].toString().endsWith(QStringLiteral("&grant_type=refresh_token")));
    EXPECT_TRUE(log[0][QStringLiteral("headers")][QStringLiteral("cookie")].isUndefined());
}

/*
 * Builds the two token-endpoint POSTs by concatenating form-encoded key=value pairs into a body,
 * wrapped in one shared request shape.
 */
#include "accounts/TDWOAuthTokenRequest.h"

#include "accounts/TDWGoogleEndpoints.h"

using namespace std::chrono_literals;

namespace {

TDWHttpRequest formPost(const TDWEngineContext &engine, const QByteArray &body)
{
    TDWHttpRequest request(TDWGoogleEndpoints::tokenEndpoint(engine), "POST");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setBody(body);
    request.setIdleTimeout(60s);
    return request;
}

} // namespace

TDWHttpRequest TDWOAuthTokenRequest::forRefreshToken(const TDWEngineContext &engine, const QString &refreshToken)
{
    // Constant parts such as grant_type=refresh_token are written already encoded. Only the
    // variable values pass through formValue().
    return formPost(engine, "refresh_token=" + formValue(refreshToken) + "&client_id=" + formValue(TDWGoogleEndpoints::clientId(engine))
                    + "&client_secret=" + formValue(TDWGoogleEndpoints::clientSecret(engine)) + "&grant_type=refresh_token");
}

TDWHttpRequest TDWOAuthTokenRequest::forAuthorizationCode(const TDWEngineContext &engine, const QString &code, const QString &redirectUri, const QString &codeVerifier)
{
    return formPost(engine, "code=" + formValue(code) + "&client_id=" + formValue(TDWGoogleEndpoints::clientId(engine)) + "&client_secret="
                    + formValue(TDWGoogleEndpoints::clientSecret(engine)) + "&redirect_uri=" + formValue(redirectUri)
                    + "&grant_type=authorization_code&code_verifier=" + formValue(codeVerifier));
}

QByteArray TDWOAuthTokenRequest::formValue(const QString &value)
{
    // toPercentEncoding() with no exclusions leaves only letters, digits and "-._~" as they are.
    // For example, “a b+c” becomes “a%20b%2Bc”, so a space never turns into “+”.
    return value.toUtf8().toPercentEncoding();
}

/*
 * Builds the browser side of one loopback sign-in. The constructor draws a random state and code
 * verifier once, and codeChallenge() hashes that verifier. url() joins the client id, redirect
 * URI, state, scopes, login hint and challenge into the authorization endpoint's query. scopes()
 * is static and needs no attempt object.
 */
#include "accounts/TDWOAuthAuthorization.h"

#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWOAuthTokenRequest.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

namespace {

constexpr auto Base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// `words` * 4 bytes from the system's cryptographic source, as base64url text.
QString randomText(int words)
{
    // The list holds `words` 32-bit values, and the byte view below reads exactly words * 4 bytes
    // of them. For example, 4 words give 16 bytes, which encode to 22 characters without padding.
    QList<quint32> data(words);
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data.constData()), words * 4).toBase64(Base64Url));
}

} // namespace

TDWOAuthAuthorization::TDWOAuthAuthorization(const QString &redirectUri)
    : m_redirectUri(redirectUri)
    , m_state(randomText(4))
    // 32 bytes make 43 characters, the shortest verifier PKCE allows.
    , m_codeVerifier(randomText(8))
{
}

QString TDWOAuthAuthorization::codeChallenge() const
{
    // Hashes the Latin-1 bytes of the verifier. Base64url text is pure ASCII, so these bytes equal
    // its UTF-8 form.
    return QString::fromLatin1(QCryptographicHash::hash(m_codeVerifier.toLatin1(), QCryptographicHash::Sha256).toBase64(Base64Url));
}

QUrl TDWOAuthAuthorization::url(const TDWEngineContext &engine, const QString &accountUsername, const QStringList &serviceIds) const
{
    const auto value = &TDWOAuthTokenRequest::formValue;
    const QByteArray query = "response_type=code&client_id=" + value(TDWGoogleEndpoints::clientId(engine)) + "&redirect_uri="
        + value(m_redirectUri) + "&state=" + value(m_state) + "&scope=" + value(scopes(engine, serviceIds)) + "&login_hint="
        + value(accountUsername) + "&code_challenge=" + value(codeChallenge()) + "&code_challenge_method=S256";
    QUrl url = TDWGoogleEndpoints::authorizationEndpoint(engine);
    // StrictMode takes the query as already encoded; characters QUrl does not accept make the URL
    // invalid rather than being corrected.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QString TDWOAuthAuthorization::scopes(const TDWEngineContext &engine, const QStringList &serviceIds)
{
    const QString userInfo = QStringLiteral("https://") + TDWGoogleEndpoints::apisHost(engine) + QStringLiteral("/auth/userinfo.");
    QStringList scopes{userInfo + QStringLiteral("profile"), userInfo + QStringLiteral("email")};
    // A service with an empty oauthScope adds nothing. A scope that two services share appears
    // twice.
    for (const QString &serviceId : serviceIds) {
        const QString scope = engine.serviceTable().serviceConfig(serviceId).oauthScope;
        if (!scope.isEmpty())
            scopes << scope;
    }
    return scopes.join(QLatin1Char(' '));
}

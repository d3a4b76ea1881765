/*
 * Gets an account's access token ready for a diagnostic. start() stores both callbacks and looks
 * up the credential in the keychain. It then either fails at once, hands back the stored token, or
 * starts a retriever. The retriever reaches the two delegate methods below with either the renewed
 * token or the error.
 */
#include "prefs/TDWDiagnosticTokenCheck.h"

#include "accounts/TDWAccessTokenRetriever.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"

TDWDiagnosticTokenCheck::TDWDiagnosticTokenCheck(const TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

TDWDiagnosticTokenCheck::~TDWDiagnosticTokenCheck() = default;

void TDWDiagnosticTokenCheck::start(const QString &username, Ready ready, Failed failed)
{
    m_ready = std::move(ready);
    m_failed = std::move(failed);
    const std::shared_ptr<TDWCredential> credential = m_engine.keychain().credentialForUsername(username);
    // A missing credential and a refresh token marked invalid fail alike, with the same message.
    if (!credential || credential->refreshTokenInvalid()) {
        m_failed(RefreshTokenMessage);
        return;
    }
    if (credential->accessTokenExpired()) {
        // Kept in m_retriever so it lives until it calls back; this object serves as its delegate.
        m_retriever = std::make_unique<TDWAccessTokenRetriever>(m_engine, username, this);
        m_retriever->dontNotifyIfFail();
        m_retriever->start();
        return;
    }
    m_ready(credential->accessToken());
}

void TDWDiagnosticTokenCheck::accessTokenRetrieverReceivedAccessToken(TDWAccessTokenRetriever *, const QString &accessToken)
{
    m_ready(accessToken);
}

void TDWDiagnosticTokenCheck::accessTokenRetrieverEncounteredError(TDWAccessTokenRetriever *, const TDWError &error)
{
    // The retriever's error is wrapped in text the report can show as it stands.
    m_failed(QStringLiteral("Unable to retrieve an access token: %1").arg(error.localizedDescription()));
}

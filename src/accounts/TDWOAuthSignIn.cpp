/*
 * Drives one browser sign-in as a chain of asynchronous steps. start() opens a loopback listener
 * and the consent URL, handleRedirect() takes the code, and startTokenRequest() exchanges it. The
 * email retriever then checks the account, the keychain stores the credential, and the preflight
 * manager checks the services. Every failure goes through fail() to finish(), which runs the
 * completion at most once. A non-null m_completion marks the attempt as live, so cancel() and
 * finish() both return early once it is cleared.
 */
#include "accounts/TDWOAuthSignIn.h"

#include "accounts/TDWAccountEmailAddressRetriever.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "accounts/TDWLoopbackRedirectListener.h"
#include "accounts/TDWOAuthTokenRequest.h"
#include "accounts/TDWOAuthTokenResponse.h"
#include "accounts/TDWPreflightMgr.h"
#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWClock.h"
#include "platform/http/TDWHttpOperation.h"

#include <QUrlQuery>

TDWOAuthSignIn::TDWOAuthSignIn(TDWEngineContext &engine, const QString &accountUsername, const QStringList &serviceIds, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_serviceIds(serviceIds)
{
    m_timer.setSingleShot(true);
    // The timer runs only while waiting for the browser. handleRedirect() and stopWaiting() stop
    // it, so it cannot fire during the token exchange or any later step.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        fail(TDWSignInError::TimedOut, tr("No authentication code or error was returned from Google."));
    });
}

TDWOAuthSignIn::~TDWOAuthSignIn()
{
    // Stops the pending steps without running the completion, so no callback reaches a destroyed
    // object.
    cancel();
}

void TDWOAuthSignIn::setUrlOpener(UrlOpener opener)
{
    m_urlOpener = std::move(opener);
}

void TDWOAuthSignIn::setTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = timeout;
}

void TDWOAuthSignIn::start(Completion completion)
{
    m_completion = std::move(completion);
    // Each start() makes a new listener. Every redirect it accepts goes to handleRedirect().
    m_listener = std::make_unique<TDWLoopbackRedirectListener>();
    QString listenError;
    // An answer without this attempt's state may come from any page the browser
    // shows or any local program: it is refused and the wait goes on.
    const auto isThisAttempts = [this](const QUrl &redirect) {
        // Compares the fully decoded state of the redirect with this attempt's state.
        // m_authorization is read here, so it must already hold a value when a redirect comes in.
        return QUrlQuery(redirect).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == m_authorization->state();
    };
    if (!m_listener->listen(isThisAttempts, [this](const QUrl &redirect) { handleRedirect(redirect); }, &listenError)) {
        // Told after start() has returned, as every outcome is.
        QMetaObject::invokeMethod(this, [this, listenError] {
            fail(TDWSignInError::PageFailed, tr("Error loading Google authentication page: %1").arg(listenError));
        }, Qt::QueuedConnection);
        return;
    }
    // The authorization is made only once the listener's redirect URI is known, because that URI
    // goes into both the consent URL and the token request.
    m_authorization.emplace(m_listener->redirectUri());
    // The wait starts before the browser is asked to open, so a slow opener counts against the
    // same time-out.
    m_timer.start(TDWClock::duration(m_timeout));
    // A missing opener is treated like one that returned false. The failure is queued as well, so
    // the completion never runs inside start().
    if (!m_urlOpener || !m_urlOpener(m_authorization->url(m_engine, m_accountUsername, m_serviceIds))) {
        QMetaObject::invokeMethod(this, [this] {
            fail(TDWSignInError::PageFailed,
                 tr("Error loading Google authentication page: %1").arg(tr("The web browser could not be opened.")));
        }, Qt::QueuedConnection);
    }
}

void TDWOAuthSignIn::cancel()
{
    // No completion means the attempt has finished, been cancelled or never started, so nothing is
    // left to stop.
    if (!m_completion)
        return;
    m_completion = nullptr;
    stopWaiting();
    if (m_tokenOperation)
        m_tokenOperation->cancel();
    m_tokenOperation.reset();
    m_emailAddressRetriever.reset();
    // Destroying the preflight manager cancels its checks, and it reports nothing afterwards.
    m_preflightMgr.reset();
}

TDWPreflight *TDWOAuthSignIn::mailPreflightOperation() const
{
    return m_preflightMgr ? m_preflightMgr->mailPreflightOperation() : nullptr;
}

void TDWOAuthSignIn::handleRedirect(const QUrl &redirect)
{
    // Any redirect the listener accepted ends the wait, whatever it carries.
    m_timer.stop();
    const QUrlQuery query(redirect);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // A code takes precedence over an error item if the redirect carries both.
    if (!code.isEmpty()) {
        emit codeReceived();
        startTokenRequest(code);
        return;
    }
    // A redirect with neither a code nor an error is counted as a refusal.
    if (!query.hasQueryItem(QStringLiteral("error"))) {
        fail(TDWSignInError::Refused, tr("No authentication code or error was returned from Google."));
        return;
    }
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    // Two known error codes get their own messages. Any other is shown as received; for example,
    // error=server_error gives “Google returned the error code “server_error”.”
    if (error == QLatin1String("access_denied"))
        fail(TDWSignInError::Refused, tr("Access to the account was denied."));
    else if (error == QLatin1String("invalid_user"))
        fail(TDWSignInError::Refused, tr("The account email address (%1) was not recognized by Google.").arg(m_accountUsername));
    else
        fail(TDWSignInError::Refused, tr("Google returned the error code “%1”.").arg(error));
}

void TDWOAuthSignIn::startTokenRequest(const QString &code)
{
    // Sends the same redirect URI and verifier that went into the authorization URL, as the PKCE
    // exchange requires.
    m_tokenOperation = std::make_shared<TDWHttpOperation>(
        TDWOAuthTokenRequest::forAuthorizationCode(m_engine, code, m_authorization->redirectUri(), m_authorization->codeVerifier()));
    m_tokenOperation->start([this](const TDWError &error, const TDWHttpResponse &response) { handleTokenResponse(error, response); });
}

void TDWOAuthSignIn::handleTokenResponse(const TDWError &error, const TDWHttpResponse &response)
{
    // Released first, since this callback ends the operation. A later cancel() then has nothing to
    // cancel.
    m_tokenOperation.reset();
    if (!error.isNull()) {
        fail(TDWSignInError::TokenFailed, tr("The request to get an authentication token failed: %1").arg(error.localizedDescription()));
        return;
    }
    if (response.statusCode() != 200) {
        fail(TDWSignInError::TokenFailed,
             tr("Received an unexpected status code (%1) when attempting to retrieve an authentication token.").arg(response.statusCode()));
        return;
    }
    const TDWOAuthTokenResponse answer = TDWOAuthTokenResponse::fromHttp(response);
    // An answer without a refresh token is refused even when it has an access token.
    if (!answer.hasAccessToken() || answer.refreshToken().isEmpty()) {
        fail(TDWSignInError::TokenFailed, tr("Unable to parse the authentication token response."));
        return;
    }
    m_credential = std::make_shared<TDWCredential>();
    m_credential->setAccessToken(answer.accessToken());
    m_credential->setRefreshToken(answer.refreshToken());
    // The expiry is stored as an absolute time. For example, expires_in 3599 gives TDWClock's now
    // plus 3599 seconds.
    m_credential->setAccessTokenExpires(TDWClock::now().addSecs(answer.expiresIn()));
    m_credential->setServiceIds(m_serviceIds);
    m_emailAddressRetriever = std::make_unique<TDWAccountEmailAddressRetriever>(
        m_engine, answer.accessToken(), static_cast<TDWAccountEmailAddressRetrieverDelegate *>(this));
    m_emailAddressRetriever->start();
}

void TDWOAuthSignIn::emailAddressRetrieverEncounteredError(TDWAccountEmailAddressRetriever *, const TDWError &error)
{
    fail(TDWSignInError::AccountFailed, error.localizedDescription());
}

void TDWOAuthSignIn::emailAddressRetrieverReceivedEmailAddress(TDWAccountEmailAddressRetriever *, const QString &address)
{
    // This is an exact string comparison, so an address typed with different letter case fails the
    // sign-in.
    if (address != m_accountUsername) {
        fail(TDWSignInError::AccountFailed,
             tr("The account email address above (%1) does not match that of the authorized account (%2).").arg(m_accountUsername, address));
        return;
    }
    // Reached only after the account matched, so a credential for a different account is never
    // saved.
    if (!m_engine.keychain().setCredential(m_credential, m_accountUsername, false)) {
        fail(TDWSignInError::KeychainFailed, tr("Unable to save the token to the keyring"));
        return;
    }
    // The preflight uses the fresh access token. Its success is the success of the whole sign-in.
    m_preflightMgr = std::make_unique<TDWPreflightMgr>(m_engine, m_accountUsername, m_credential->accessToken(), m_serviceIds,
                                                      static_cast<TDWPreflightDelegate *>(this));
    m_preflightMgr->start();
}

void TDWOAuthSignIn::emailAddressRetrieverEncounteredAuthorizationError(TDWAccountEmailAddressRetriever *)
{
    fail(TDWSignInError::AccountFailed, tr("Received an unexpected status code when validating account information."));
}

void TDWOAuthSignIn::handlePreflightFailure(const TDWError &error)
{
    fail(TDWSignInError::PreflightFailed, error.localizedDescription());
}

void TDWOAuthSignIn::handlePreflightSuccess()
{
    finish(TDWError());
}

void TDWOAuthSignIn::fail(TDWSignInError::Code code, const QString &message)
{
    finish(TDWSignInError::make(code, message));
}

void TDWOAuthSignIn::finish(const TDWError &error)
{
    if (!m_completion)
        return;
    stopWaiting();
    // Moved out and cleared before the call. A cancel() or nested finish() from inside the
    // completion then returns early, and the completion may release this object with
    // deleteLater().
    const Completion completion = std::move(m_completion);
    m_completion = nullptr;
    completion(error);
}

void TDWOAuthSignIn::stopWaiting()
{
    m_timer.stop();
    // Closing the listener keeps later redirects from reaching handleRedirect().
    if (m_listener)
        m_listener->close();
}

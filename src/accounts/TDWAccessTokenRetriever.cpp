/*
 * Runs one token refresh per start(). It reads the credential from the keychain. If the keyring
 * cannot be read or there is no refresh token, it schedules an error report on a timer; otherwise
 * it sends a refresh-token request whose callback is handleResponse. Each outcome reaches the
 * delegate through reportError or the received-token call. m_credential is shared between start
 * and the response handler, which writes the new token into it before saving.
 */
#include "accounts/TDWAccessTokenRetriever.h"

#include "accounts/TDWAccessTokenDelegate.h"
#include "accounts/TDWAccountAccessError.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "accounts/TDWLoginNotifier.h"
#include "accounts/TDWOAuthTokenRequest.h"
#include "accounts/TDWOAuthTokenResponse.h"
#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/http/TDWHttpOperation.h"

#include <QTimer>

using namespace std::chrono_literals;

TDWAccessTokenRetriever::TDWAccessTokenRetriever(const TDWEngineContext &engine, const QString &username, TDWAccessTokenDelegate *delegate,
                                                 QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_username(username)
    , m_delegate(delegate)
{
}

TDWAccessTokenRetriever::~TDWAccessTokenRetriever()
{
    // Cancels a request in flight.
    if (m_operation)
        m_operation->cancel();
}

void TDWAccessTokenRetriever::dontNotifyIfFail()
{
    m_notifyIfFail = false;
}

void TDWAccessTokenRetriever::start()
{
    TDWKeychainLookup lookup = TDWKeychainLookup::NotFound;
    m_credential = m_engine.keychain().credentialForUsername(m_username, &lookup);
    const auto later = TDWClock::duration(250ms);
    // singleShot with `this` as context drops the call if the retriever is destroyed first, and
    // the delay keeps the delegate from being called inside start().
    if (lookup == TDWKeychainLookup::Unavailable) {
        // The item may be there and good: nothing is written and nobody is
        // told to sign in again; the next refresh tries again.
        QTimer::singleShot(later, this, [this] { reportError(tr("Unable to read the account's credential from the keyring.")); });
        return;
    }
    if (!m_credential || m_credential->refreshToken().isEmpty()) {
        // Taken before the lambda because handleNoCredential replaces m_credential.
        const bool credentialExisted = m_credential != nullptr;
        QTimer::singleShot(later, this, [this, credentialExisted] { handleNoCredential(credentialExisted); });
        return;
    }
    // Calling start() again abandons the earlier request.
    if (m_operation)
        m_operation->cancel();
    m_operation = std::make_shared<TDWHttpOperation>(TDWOAuthTokenRequest::forRefreshToken(m_engine, m_credential->refreshToken()));
    // The callback captures a raw `this`; the destructor cancels any operation still held.
    m_operation->start([this](const TDWError &error, const TDWHttpResponse &response) { handleResponse(error, response); });
}

void TDWAccessTokenRetriever::handleNoCredential(bool credentialExisted)
{
    // A credential without a refresh token is replaced by a blank one marked invalid. The user is
    // notified only when no credential existed at all.
    m_credential = std::make_shared<TDWCredential>();
    m_credential->setRefreshTokenInvalid(true);
    m_engine.keychain().setCredential(m_credential, m_username, true);
    // Told after the mark is stored, so that observers read the new state.
    if (!credentialExisted)
        notifyUserRefreshTokenInvalid();
    reportError(tr("Did not find a refresh token."), TDWError::Scope::SignIn);
}

void TDWAccessTokenRetriever::handleResponse(const TDWError &error, const TDWHttpResponse &response)
{
    // Cleared first, so neither the destructor nor a later start() cancels a finished request.
    m_operation.reset();

    if (!error.isNull()) {
        reportError(tr("The request to get an authentication token failed: %1").arg(error.localizedDescription()), error.scope());
        return;
    }
    const TDWOAuthTokenResponse answer = TDWOAuthTokenResponse::fromHttp(response);
    if (answer.statusCode() == 200) {
        if (!answer.hasAccessToken()) {
            reportError(tr("Unable to parse the authentication token response."));
            return;
        }
        m_credential->setAccessToken(answer.accessToken());
        // Expiry is now plus expiresIn seconds; for example, 3600 gives one hour from now.
        m_credential->setAccessTokenExpires(TDWClock::now().addSecs(answer.expiresIn()));
        m_credential->setRefreshTokenInvalid(false);
        // The delegate hears of the token only after the keyring write succeeded.
        if (!m_engine.keychain().setCredential(m_credential, m_username, true)) {
            reportError(tr("Error saving the credential to the keyring."));
            return;
        }
        m_delegate->accessTokenRetrieverReceivedAccessToken(this, answer.accessToken());
        return;
    }

    // Only a refused grant marks the token invalid and uses SignIn scope; other statuses keep the
    // credential and use Request scope.
    if (answer.grantRefused())
        markRefreshTokenInvalid();
    tdwLog(QStringLiteral("ERROR: Unexpected status code (%1) when renewing access token -- text: %2")
               .arg(answer.statusCode())
               .arg(QString::fromUtf8(response.body())));
    reportError(tr("Received an unexpected status code (%1) when attempting to retrieve an access token.").arg(answer.statusCode()),
                answer.grantRefused() ? TDWError::Scope::SignIn : TDWError::Scope::Request);
}

void TDWAccessTokenRetriever::markRefreshTokenInvalid()
{
    const bool wasValid = !m_credential->refreshTokenInvalid();
    m_credential->setRefreshTokenInvalid(true);
    m_engine.keychain().setCredential(m_credential, m_username, true);
    // A credential already marked brings no second notice.
    if (wasValid)
        notifyUserRefreshTokenInvalid();
}

void TDWAccessTokenRetriever::notifyUserRefreshTokenInvalid()
{
    // After dontNotifyIfFail, neither the login notice nor the NeedsAuthChange notification is
    // sent.
    if (!m_notifyIfFail)
        return;
    const QVariantMap userInfo{{QStringLiteral("notificationType"), QStringLiteral("loginrequired")},
                               {QStringLiteral("accountUsername"), m_username}};
    if (TDWLoginNotifier *notifier = m_engine.loginNotifier()) {
        const TDWLoginNotifier::Notice notice{tr("Login required"), tr("Please log in to: %1").arg(m_username),
                                              QStringLiteral("Log in…"), userInfo};
        // The notice is copied into the posted lambda, so it stays valid until it is delivered
        // later on the main thread.
        if (TDWMainThread::isCurrent())
            notifier->deliver(notice);
        else
            TDWMainThread::post([notifier, notice] { notifier->deliver(notice); });
    }
    BKSNotUtils::postNotificationName(TDWNotifications::NeedsAuthChange, this,
                                      {{TDWNotifications::AccountUsernameKey, m_username}});
}

void TDWAccessTokenRetriever::reportError(const QString &message, TDWError::Scope scope)
{
    // Every error carries TokenRefreshFailed, differing only in message and scope.
    m_delegate->accessTokenRetrieverEncounteredError(this, TDWAccountAccessError::make(TDWAccountAccessError::TokenRefreshFailed, message).withScope(scope));
}

/*
 * Learns which email address an access token belongs to with one authenticated GET of the
 * user-info URL, and reports one outcome to the delegate for each answer. start() builds the
 * request and keeps the HTTP operation in m_operation, and the operation's completion calls
 * handleResponse. handleResponse drops the operation and sorts the answer into a transport error,
 * an authorization error, an unexpected status, an unreadable body, a missing address or the
 * address itself. reportError wraps each failure message as an AddressFailed account-access error
 * for the delegate.
 */
#include "accounts/TDWAccountEmailAddressRetriever.h"

#include "accounts/TDWAccountAccessError.h"
#include "accounts/TDWAccountEmailAddressRetrieverDelegate.h"
#include "accounts/TDWGoogleEndpoints.h"
#include "platform/http/TDWHttpOperation.h"
#include "platform/json/TDWJsonReader.h"

using namespace std::chrono_literals;

TDWAccountEmailAddressRetriever::TDWAccountEmailAddressRetriever(const TDWEngineContext &engine, const QString &accessToken,
                                                                 TDWAccountEmailAddressRetrieverDelegate *delegate, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_accessToken(accessToken)
    , m_delegate(delegate)
{
}

TDWAccountEmailAddressRetriever::~TDWAccountEmailAddressRetriever()
{
    // Cancels a question in flight.
    if (m_operation)
        m_operation->cancel();
}

void TDWAccountEmailAddressRetriever::start()
{
    TDWHttpRequest request(TDWGoogleEndpoints::userInfoEmailUrl(m_engine));
    request.setIdleTimeout(120s);
    // Only to https on a Google API host, and never past a redirect to another host.
    request.setBearerToken(m_accessToken.toUtf8(), TDWGoogleEndpoints::bearerHosts(m_engine));
    // A repeated start() cancels the question already in flight before replacing it.
    if (m_operation)
        m_operation->cancel();
    m_operation = std::make_shared<TDWHttpOperation>(request);
    // The callback captures this, so the operation must end or be cancelled before the retriever
    // goes, as the destructor does.
    m_operation->start([this](const TDWError &error, const TDWHttpResponse &response) { handleResponse(error, response); });
}

void TDWAccountEmailAddressRetriever::handleResponse(const TDWError &error, const TDWHttpResponse &response)
{
    // Cleared first, so the destructor finds nothing to cancel once an answer has arrived.
    m_operation.reset();
    if (!error.isNull()) {
        reportError(tr("Encountered error when validating the account: %1").arg(error.localizedDescription()), error.scope());
        return;
    }
    const int status = response.statusCode();
    // Any 4xx, e.g. a 401 for an expired or revoked token, goes to the delegate's authorization
    // message with no message text, not to the general error.
    if (status >= 400 && status <= 499) {
        m_delegate->emailAddressRetrieverEncounteredAuthorizationError(this);
        return;
    }
    // Every other status but 200, e.g. 302 or 503, is unexpected and keeps the scope the response
    // gives its status.
    if (status != 200) {
        reportError(tr("Unexpected status code (%1) when validating the account.").arg(status), response.statusScope());
        return;
    }
    QString readError;
    const QString address = addressFromBody(response.body(), &readError);
    // A read error takes precedence; a missing "data" object or "email" string gives an empty
    // address without any read error.
    if (!readError.isEmpty())
        reportError(tr("Encountered error when validating the account: %1").arg(readError));
    else if (address.isEmpty())
        reportError(tr("The response from Google did not include the account email address."));
    else
        m_delegate->emailAddressRetrieverReceivedEmailAddress(this, address);
}

void TDWAccountEmailAddressRetriever::reportError(const QString &message, TDWError::Scope scope)
{
    m_delegate->emailAddressRetrieverEncounteredError(this, TDWAccountAccessError::make(TDWAccountAccessError::AddressFailed, message).withScope(scope));
}

QString TDWAccountEmailAddressRetriever::addressFromBody(const QByteArray &body, QString *readError)
{
    TDWJsonReader reader;
    TDWError error;
    const std::optional<TDWJsonObject> json = reader.readObject(body, &error);
    if (!json) {
        *readError = error.localizedDescription();
        return {};
    }
    try {
        const std::optional<TDWJsonObject> data = json->optObject("data");
        return data ? data->optString("email").trimmed().toLower() : QString();
    } catch (const TDWJsonObject::TypeError &typeError) {
        *readError = typeError.error().localizedDescription();
        return {};
    }
}

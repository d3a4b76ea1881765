/*
 * Queues a restore into a mail account after renewing its access token. start() makes a token
 * retriever that reports back to this object, and either callback leads to enqueue(), which opens
 * the IMAP session, adds the restore to the recovery queue and schedules this object's deletion.
 */
#include "app/TDWGmailRestoreStarter.h"

#include "accounts/TDWAccessTokenRetriever.h"
#include "app/TDWRecoveryQueue.h"
#include "mail/TDWImapConnectionMgr.h"
#include "platform/foundation/TDWLog.h"
#include "restore/TDWGmailRestoreOperation.h"

TDWGmailRestoreStarter::TDWGmailRestoreStarter(TDWEngineContext &engine, TDWRecoveryQueue &queue, TDWGmailRestoreRequest request, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_queue(queue)
    , m_request(std::move(request))
{
}

void TDWGmailRestoreStarter::start()
{
    auto *retriever = new TDWAccessTokenRetriever(m_engine, m_request.accountName, this, this);
    retriever->start();
}

void TDWGmailRestoreStarter::accessTokenRetrieverReceivedAccessToken(TDWAccessTokenRetriever *, const QString &accessToken)
{
    enqueue(accessToken);
}

void TDWGmailRestoreStarter::accessTokenRetrieverEncounteredError(TDWAccessTokenRetriever *, const TDWError &error)
{
    tdwLog(QStringLiteral("Unable to renew the access token of %1 for a restore: %2").arg(m_request.accountName, error.description()));
    enqueue(QString());
}

void TDWGmailRestoreStarter::enqueue(const QString &accessToken)
{
    // The error path passes an empty token, which picks the overload without a token, so the
    // session uses what is already stored.
    const std::shared_ptr<TDWImapSession> session = accessToken.isEmpty()
                                                        ? TDWImapConnectionMgr::imapSessionForUsername(m_engine, m_request.accountName)
                                                        : TDWImapConnectionMgr::imapSessionForUsername(m_engine, m_request.accountName, accessToken);
    m_queue.addRecoveryOperation(std::make_shared<TDWGmailRestoreOperation>(m_engine, m_request, session));
    // Deferred deletion lets the retriever's callback, still on the stack, return before this
    // object goes.
    deleteLater();
}

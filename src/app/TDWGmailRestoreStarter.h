#pragma once

#include "accounts/TDWAccessTokenDelegate.h"
#include "restore/TDWGmailRestoreRequest.h"

#include <QObject>

class TDWEngineContext;
class TDWRecoveryQueue;

// Puts a restore into a mail account on the restore queue once the
// account's access token has been renewed, so that a long restore does not
// begin on a token about to run out. Should the renewal fail, the restore
// still starts with the stored token and its window tells if signing in fails.
// Ends itself once the restore is queued.
class TDWGmailRestoreStarter : public QObject, public TDWAccessTokenDelegate
{
    Q_OBJECT

public:
    // `engine` and `queue` outlive it.
    TDWGmailRestoreStarter(TDWEngineContext &engine, TDWRecoveryQueue &queue, TDWGmailRestoreRequest request, QObject *parent = nullptr);

    void start();

    void accessTokenRetrieverReceivedAccessToken(TDWAccessTokenRetriever *retriever, const QString &accessToken) override;
    void accessTokenRetrieverEncounteredError(TDWAccessTokenRetriever *retriever, const TDWError &error) override;

private:
    void enqueue(const QString &accessToken);

    TDWEngineContext &m_engine;
    TDWRecoveryQueue &m_queue;
    const TDWGmailRestoreRequest m_request;
};

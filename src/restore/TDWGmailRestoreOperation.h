#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWOperation.h"
#include "restore/TDWGmailRestoreRequest.h"

#include <QString>

#include <functional>
#include <memory>

class TDWEngineContext;
class TDWGmailRestoreProgress;
class TDWImapSession;
class TDWMessageAppender;

// One restore of backed-up messages into a mail account over IMAP (the
// account browsed or another): every message is appended with its internal
// date and flags and gets the labels it had at the snapshot date, unless it
// is already there (TDWMessageAppender has the rules). Runs on the
// application's restore queue and reports to its progress, which the status
// window shows.
//
// A message that fails (the server refuses it, its file is missing from the
// backup) fails alone and the restore goes on; a lost connection or a refused
// sign-in ends the restore as failed, and running it again goes on where it
// stopped, since what is there is found and skipped.
class TDWGmailRestoreOperation : public TDWOperation
{
    Q_OBJECT

public:
    // On the main thread: the progress lives there. `session` reaches the
    // request's account (null: it is not signed in, and the restore fails).
    // The messages of a predicate are looked up when the restore runs, never
    // on the main thread; a store that cannot be read fails the restore.
    TDWGmailRestoreOperation(const TDWEngineContext &engine, TDWGmailRestoreRequest request, std::shared_ptr<TDWImapSession> session);
    ~TDWGmailRestoreOperation() override;

    // Stops the restore after the message being sent. Safe from any thread.
    void cancel() override;
    bool mustNotBlockMainThread() const override { return true; }

    const QString &accountName() const { return m_request.accountName; }
    const std::shared_ptr<TDWGmailRestoreProgress> &progress() const { return m_progress; }

protected:
    void main() override;

private:
    void report(std::function<void(TDWGmailRestoreProgress &)> change);
    void fail(const TDWError &error);

    // The request's revisions, those of its predicate included; false, with `error` set, when they cannot be read.
    bool readRevisions(QList<TDWManagedObjectID> *ids, TDWError *error) const;

    const TDWEngineContext &m_engine;
    const TDWGmailRestoreRequest m_request;
    const std::shared_ptr<TDWMessageAppender> m_appender;
    std::shared_ptr<TDWGmailRestoreProgress> m_progress;
};

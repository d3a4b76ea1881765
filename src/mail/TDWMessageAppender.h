#pragma once

#include "platform/foundation/TDWError.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class TDWImapSession;

// Puts backed-up messages back into a mail account over IMAP, adding only:
// nothing on the server is deleted or changed but the messages it adds and
// the labels it adds to them.
//
// A message already in the account (found by its Message-ID with the server's
// own search) is not appended again, so running the same restore twice, or
// again after it was stopped, adds nothing twice. A message without a
// Message-ID could never be found that way: it is left out, never appended.
//
// On Gmail (X-GM-EXT-1) a message goes into All Mail and then gets the labels
// it had (X-GM-LABELS, Inbox and the system labels as Gmail names them); a
// message found already there gets the labels it lacks, which also finishes
// one whose labels a stopped run had not added yet. A server without Gmail
// labels has no place for them: the message goes into INBOX and its labels
// are left out (it is looked for in the server's All Mail folder when it
// lists one, else in INBOX).
//
// Blocking: used from one worker thread at a time; cancel() from any thread.
class TDWMessageAppender
{
public:
    struct Message
    {
        QString storedPath;      // the backed-up message file (TDWMessageFile)
        int imapFlags = 0;       // TDWImapMessageFlag bits
        QDateTime internalDate;
        QStringList gmailLabels; // as X-GM-LABELS writes them
    };

    enum class Outcome {
        Added,
        AlreadyThere,
        NoMessageId, // left out: it could not be found again
        Failed,
    };

    explicit TDWMessageAppender(std::shared_ptr<TDWImapSession> session);
    ~TDWMessageAppender();

    // Signs in and learns the server's folders and whether it has Gmail
    // labels. False, with `error` set, when the account cannot be reached.
    bool prepare(TDWError *error);
    bool hasGmailLabels() const { return m_gmailLabels; }
    // Where messages are appended (as the server spells it).
    const QString &appendFolder() const { return m_appendFolder; }

    // One message; `error` is set for Failed. An error that ends the run
    // (TDWError::endsRun(): the connection, the sign-in, a cancel) would meet
    // every later message too; any other concerns this message alone.
    Outcome add(const Message &message, TDWError *error);

    // Stops the command in flight; add() and prepare() then fail as cancelled.
    void cancel();

private:
    template <class Op>
    auto run(const std::shared_ptr<Op> &operation, TDWError *error);
    // The UIDs in the search folder of the messages with this Message-ID.
    QList<quint32> find(const QString &messageId, TDWError *error);
    bool addLabels(quint32 uid, const QStringList &labels, TDWError *error);

    const std::shared_ptr<TDWImapSession> m_session;
    bool m_gmailLabels = false;
    QString m_appendFolder;
    QString m_searchFolder;

    std::mutex m_mutex; // guards the two below
    bool m_cancelled = false;
    std::function<void()> m_cancelCurrent;
};

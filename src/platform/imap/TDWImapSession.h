#pragma once

#include "platform/imap/TDWImapFlags.h"
#include "platform/imap/TDWImapFolder.h"
#include "platform/imap/TDWImapFolderInfo.h"
#include "platform/imap/TDWImapIndexSet.h"
#include "platform/imap/TDWImapMessage.h"
#include "platform/imap/TDWImapOperation.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>

class TDWImapBodySink;
class TDWImapBodyWriter;
class TDWImapCommand;
class TDWImapLiteralSource;
class TDWImapConnectionPool;
class TDWImapTlsContext;

// The IMAP session of one account: its server, credentials and limits, and the
// operations the mail code asks of it. Each operation goes to one of the
// session's connections (opened on demand, up to maximumConnections, each on a
// thread of its own, with several commands in flight), and reports to the main
// thread or to a waiting worker (TDWImapOperation). Folder arguments are paths
// as the server lists them (modified UTF-7). Reading leaves the server as it
// was: folders are opened with EXAMINE and bodies fetched with BODY.PEEK. Only
// the restore's operations change it, and only by adding: APPEND of a message,
// and Gmail labels added to one (its folder opened with SELECT for that).
//
// Settings apply to connections opened after the change. The session lives as
// long as its last operation; destroying it closes its connections.
class TDWImapSession : public std::enable_shared_from_this<TDWImapSession>
{
public:
    static std::shared_ptr<TDWImapSession> create();
    ~TDWImapSession();
    TDWImapSession(const TDWImapSession &) = delete;
    TDWImapSession &operator=(const TDWImapSession &) = delete;

    void setHostname(const QString &hostname);
    QString hostname() const;
    void setPort(int port);
    int port() const;
    void setUsername(const QString &username);
    QString username() const;
    // TDWImapConnectionType; only TDWImapConnectionTypeTLS (TLS from the first byte) is offered.
    void setConnectionType(int type);
    int connectionType() const;
    // TDWImapAuthType; only TDWImapAuthTypeXOAuth2 is offered.
    void setAuthType(int type);
    int authType() const;
    // Seconds a connection may wait for the server before it gives up (default 60).
    void setTimeout(double seconds);
    double timeout() const;
    // Whether two connections may work in the same folder at once.
    void setAllowsFolderConcurrentAccessEnabled(bool enabled);
    bool allowsFolderConcurrentAccessEnabled() const;
    void setOAuth2Token(const QString &token);
    QString OAuth2Token() const;
    void setMaximumConnections(int maximum);
    int maximumConnections() const;
    // A PEM file of certificate authorities trusted besides the system's (a local test server).
    void setCertificateAuthorityFile(const QString &path);
    QString certificateAuthorityFile() const;
    // Commands one connection keeps in flight (default 16).
    void setPipelineDepth(int depth);
    int pipelineDepth() const;

    // CAPABILITY of the signed-in connection (upper case).
    std::shared_ptr<TDWImapOperation<QStringList>> capabilityOperation();
    // ID: tells the server who we are; returns what it says of itself.
    std::shared_ptr<TDWImapOperation<QVariantMap>> identityOperation(const QVariantMap &clientIdentity);
    // Every folder (LIST "" "*", or XLIST on servers that offer only that).
    std::shared_ptr<TDWImapOperation<QList<TDWImapFolder>>> fetchAllFoldersOperation();
    // EXAMINE: message count, recent count, UIDVALIDITY, UIDNEXT; with
    // `modSeq`, HIGHESTMODSEQ too where the server offers CONDSTORE (0 elsewhere).
    std::shared_ptr<TDWImapOperation<TDWImapFolderInfo>> folderInfoOperation(const QString &folder, bool modSeq = false);
    // STATUS: the same counts without opening the folder, plus the unseen count.
    std::shared_ptr<TDWImapOperation<TDWImapFolderInfo>> folderStatusOperation(const QString &folder);
    // FETCH by sequence numbers; numbers past the folder's end are left out, not an error.
    // Spread fetches go to connections of their own while more may be opened
    // (see TDWImapCommand::isSpread).
    std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>> fetchMessagesByNumberOperation(const QString &folder, int requestKind,
                                                                                             const TDWImapIndexSet &numbers, bool spread = false);
    // UID FETCH; UIDs no longer in the folder are simply missing from the result.
    std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>> fetchMessagesByUIDOperation(const QString &folder, int requestKind,
                                                                                          const TDWImapIndexSet &uids);
    // UID FETCH (CHANGEDSINCE): those of `uids` whose modification sequence
    // is past `modSeq` (a server's HIGHESTMODSEQ, so CONDSTORE servers only).
    std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>> fetchMessagesChangedSinceOperation(const QString &folder, int requestKind,
                                                                                                 const TDWImapIndexSet &uids, quint64 modSeq);
    // The full text of one message, in memory. An urgent request goes before the queue.
    std::shared_ptr<TDWImapOperation<QByteArray>> fetchMessageByUIDOperation(const QString &folder, quint32 uid, bool urgent = false);
    // The full text of one message, streamed to `path` (created with its folder,
    // flushed to disk, renamed into place when complete); the result is its size.
    std::shared_ptr<TDWImapOperation<qint64>> fetchMessageByUIDToFileOperation(const QString &folder, quint32 uid, const QString &path,
                                                                               bool urgent = false);
    // The full text of one message, streamed into `writer` as it arrives
    // (committed when complete, aborted otherwise); the result is its size.
    std::shared_ptr<TDWImapOperation<qint64>> fetchMessageByUIDToWriterOperation(const QString &folder, quint32 uid,
                                                                                 std::shared_ptr<TDWImapBodyWriter> writer, bool urgent = false);
    // APPEND of `message`, read as it is sent, with `flags` (TDWImapMessageFlag
    // bits) and its internal date. The result is its UID when the server names
    // it (UIDPLUS), else 0. An append is never sent twice: a connection lost
    // under it fails it.
    std::shared_ptr<TDWImapOperation<quint32>> appendMessageOperation(const QString &folder, std::unique_ptr<TDWImapLiteralSource> message,
                                                                      int flags, const QDateTime &internalDate);
    // UID SEARCH HEADER: the UIDs of the messages whose header `field` contains `value`.
    std::shared_ptr<TDWImapOperation<QList<quint32>>> searchHeaderOperation(const QString &folder, const QString &field, const QString &value);
    // UID SEARCH X-GM-RAW: the UIDs of the messages that Gmail's search `query` finds.
    std::shared_ptr<TDWImapOperation<QList<quint32>>> searchGmailRawOperation(const QString &folder, const QString &query);
    // Adds Gmail labels (as X-GM-LABELS writes them) to the message with `uid`.
    std::shared_ptr<TDWImapOperation<bool>> addGmailLabelsOperation(const QString &folder, quint32 uid, const QStringList &labels);
    std::shared_ptr<TDWImapOperation<bool>> noopOperation();
    // Opens a connection now when none is open, so that its connect, TLS
    // handshake and sign-in run while the caller prepares its first command.
    // A connection that cannot open ends quietly; the next command opens
    // another and reports why it fails.
    void openConnection();
    // LOGOUT on every open connection once its commands are answered.
    std::shared_ptr<TDWImapOperation<bool>> disconnectOperation();

    // Connections open right now.
    int connectionCount() const;

private:
    TDWImapSession();
    template <class T>
    std::shared_ptr<TDWImapOperation<T>> commandOperation(const std::shared_ptr<TDWImapCommand> &command,
                                                         std::function<T(TDWImapCommand &)> result);
    std::shared_ptr<TDWImapOperation<qint64>> fetchBodyOperation(const QString &folder, quint32 uid, std::unique_ptr<TDWImapBodySink> sink,
                                                                 bool urgent);
    template <class T>
    void set(T &member, const T &value);
    template <class T>
    T get(const T &member) const;
    void applySettings();

    mutable std::mutex m_mutex;
    QString m_hostname;
    int m_port = 993;
    QString m_username;
    int m_connectionType = TDWImapConnectionTypeTLS;
    int m_authType = TDWImapAuthTypeXOAuth2;
    double m_timeout = 60.0;
    bool m_allowsFolderConcurrentAccess = true;
    QString m_token;
    int m_maximumConnections = 1;
    QString m_caFile;
    int m_pipelineDepth = 16;
    // Made again only when the certificate authorities change (every setter
    // applies the settings): all the session's connections share the one
    // context, made by the first of them, with the TLS sessions it keeps.
    std::shared_ptr<TDWImapTlsContext> m_tlsContext;
    std::shared_ptr<TDWImapConnectionPool> m_pool;
};

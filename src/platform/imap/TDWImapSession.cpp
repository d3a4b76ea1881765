/*
 * Carries one account's IMAP settings to a connection pool and wraps IMAP commands in operation
 * objects. A setter stores its value under the mutex, and applySettings then rebuilds the whole
 * pool configuration, turning unsupported or incomplete settings into an error that the
 * configuration carries. Most operations build a command and pass it to commandOperation, which
 * pairs it with a function that reads the typed result off the finished command. The command
 * reaches the pool only when the operation launches it. Operations hold the session through
 * shared_from_this, but reach the pool only through a weak pointer.
 */
#include "platform/imap/TDWImapSession.h"

#include "platform/imap/TDWImapBodySink.h"
#include "platform/imap/TDWImapCommand.h"
#include "platform/imap/TDWImapConnectionPool.h"
#include "platform/imap/TDWImapTlsContext.h"

#include "platform/imap/TDWImapLiteralSource.h"

#include <cmath>

namespace {

TDWError cancelledError()
{
    return TDWImapError::make(TDWImapError::Cancelled, QStringLiteral("The operation was cancelled."));
}

} // namespace

std::shared_ptr<TDWImapSession> TDWImapSession::create()
{
    // The constructor is private, so every session is owned by a shared_ptr, which
    // shared_from_this in the operations needs; this first applySettings gives the new pool the
    // default configuration.
    std::shared_ptr<TDWImapSession> session(new TDWImapSession());
    session->applySettings();
    return session;
}

TDWImapSession::TDWImapSession()
    : m_pool(TDWImapConnectionPool::create())
{
}

TDWImapSession::~TDWImapSession()
{
    // Operations hold the session, so this runs only after all of them are released.
    m_pool->shutdown();
}

template <class T>
void TDWImapSession::set(T &member, const T &value)
{
    {
        // The lock is released before applySettings, which takes the same non-recursive mutex and
        // would deadlock otherwise.
        std::lock_guard lock(m_mutex);
        member = value;
    }
    applySettings();
}

template <class T>
T TDWImapSession::get(const T &member) const
{
    // The copy is made under the lock, so a reader on another thread never sees a value
    // half-written by a setter.
    std::lock_guard lock(m_mutex);
    return member;
}

// Each setter rebuilds and resends the whole configuration, not only the field it changed.
void TDWImapSession::setHostname(const QString &value) { set(m_hostname, value); }
QString TDWImapSession::hostname() const { return get(m_hostname); }
void TDWImapSession::setPort(int value) { set(m_port, value); }
int TDWImapSession::port() const { return get(m_port); }
void TDWImapSession::setUsername(const QString &value) { set(m_username, value); }
QString TDWImapSession::username() const { return get(m_username); }
void TDWImapSession::setConnectionType(int value) { set(m_connectionType, value); }
int TDWImapSession::connectionType() const { return get(m_connectionType); }
void TDWImapSession::setAuthType(int value) { set(m_authType, value); }
int TDWImapSession::authType() const { return get(m_authType); }
void TDWImapSession::setTimeout(double value) { set(m_timeout, value); }
double TDWImapSession::timeout() const { return get(m_timeout); }
void TDWImapSession::setAllowsFolderConcurrentAccessEnabled(bool value) { set(m_allowsFolderConcurrentAccess, value); }
bool TDWImapSession::allowsFolderConcurrentAccessEnabled() const { return get(m_allowsFolderConcurrentAccess); }
void TDWImapSession::setOAuth2Token(const QString &value) { set(m_token, value); }
QString TDWImapSession::OAuth2Token() const { return get(m_token); }
void TDWImapSession::setMaximumConnections(int value) { set(m_maximumConnections, value); }
int TDWImapSession::maximumConnections() const { return get(m_maximumConnections); }
void TDWImapSession::setCertificateAuthorityFile(const QString &value) { set(m_caFile, value); }
QString TDWImapSession::certificateAuthorityFile() const { return get(m_caFile); }
void TDWImapSession::setPipelineDepth(int value) { set(m_pipelineDepth, value); }
int TDWImapSession::pipelineDepth() const { return get(m_pipelineDepth); }

void TDWImapSession::applySettings()
{
    TDWImapConnectionPool::Configuration c;
    // The lock is held from here to the end, so the configuration reflects one consistent set of
    // fields even when setters race on other threads.
    std::lock_guard lock(m_mutex);
    c.connection.hostname = m_hostname;
    c.connection.port = quint16(m_port);
    c.connection.username = m_username;
    c.connection.accessToken = m_token;
    // Seconds become whole milliseconds, rounded up and clamped: 60.0 gives 60000, 0.0004 gives
    // ceil(0.4) = 1, 0 or a negative value gives 1, and huge values stop at INT_MAX so the int
    // conversion cannot overflow.
    c.connection.timeoutMs = int(std::clamp(std::ceil(m_timeout * 1000.0), 1.0, double(INT_MAX)));
    // Values below 1 are raised to 1, so a setting of 0 or less still allows one command on one
    // connection.
    c.connection.pipelineDepth = std::max(1, m_pipelineDepth);
    c.maximumConnections = std::max(1, m_maximumConnections);
    c.allowsFolderConcurrentAccess = m_allowsFolderConcurrentAccess;
    // Only the first failing check is kept, in this order. The TLS context is set only when every
    // check passes, so a configuration that carries an error has none.
    if (m_connectionType != TDWImapConnectionTypeTLS) {
        c.settingsError = TDWImapError::make(TDWImapError::Unsupported, QStringLiteral("Only connections with TLS from the first byte are offered."));
    } else if (m_authType != TDWImapAuthTypeXOAuth2) {
        c.settingsError = TDWImapError::make(TDWImapError::Unsupported, QStringLiteral("Only the XOAUTH2 sign-in is offered."));
    } else if (m_hostname.isEmpty() || m_port <= 0 || m_port > 65535) {
        c.settingsError = TDWImapError::make(TDWImapError::Connection, QStringLiteral("No IMAP server is set."));
    } else {
        // While the CA file is unchanged the existing context is kept, so new connections reuse it
        // and its TLS sessions; a different path makes a fresh one.
        if (!m_tlsContext || m_tlsContext->extraCaFile() != m_caFile)
            m_tlsContext = std::make_shared<TDWImapTlsContext>(m_caFile);
        c.connection.tls = m_tlsContext;
    }
    // configure runs with the mutex still held, so configurations from different threads reach the
    // pool in the order they were built.
    m_pool->configure(c);
}

template <class T>
std::shared_ptr<TDWImapOperation<T>> TDWImapSession::commandOperation(const std::shared_ptr<TDWImapCommand> &command,
                                                                     std::function<T(TDWImapCommand &)> result)
{
    // Held weakly, so an operation not yet launched does not keep the pool alive; if the pool is
    // gone at launch, the command is not submitted.
    std::weak_ptr<TDWImapConnectionPool> pool = m_pool;
    auto launch = [pool, command, result](typename TDWImapOperation<T>::Deliver deliver, typename TDWImapOperation<T>::Progress progress) {
        // A progress handler is set only when the caller gave one.
        if (progress)
            command->setProgressHandler(progress);
        command->setCompletion([deliver = std::move(deliver), result](TDWImapCommand &done) mutable {
            // The result function reads the command only on success; on an error the caller gets
            // the error with a default T such as 0, false or an empty list.
            deliver(done.error(), done.error().isNull() ? result(done) : T{});
        });
        if (auto p = pool.lock())
            p->submit(command);
    };
    // The operation keeps the session alive, starts the command through launch, cancels through
    // the command, and is handed cancelledError to report when it is cancelled.
    return std::make_shared<TDWImapOperation<T>>(shared_from_this(), launch, [command] { command->cancel(); }, cancelledError());
}

std::shared_ptr<TDWImapOperation<QStringList>> TDWImapSession::capabilityOperation()
{
    return commandOperation<QStringList>(TDWImapCommand::capability(), [](TDWImapCommand &c) { return c.capabilities(); });
}

std::shared_ptr<TDWImapOperation<QVariantMap>> TDWImapSession::identityOperation(const QVariantMap &clientIdentity)
{
    return commandOperation<QVariantMap>(TDWImapCommand::id(clientIdentity), [](TDWImapCommand &c) { return c.serverIdentity(); });
}

std::shared_ptr<TDWImapOperation<QList<TDWImapFolder>>> TDWImapSession::fetchAllFoldersOperation()
{
    return commandOperation<QList<TDWImapFolder>>(TDWImapCommand::list(), [](TDWImapCommand &c) { return c.folders(); });
}

std::shared_ptr<TDWImapOperation<TDWImapFolderInfo>> TDWImapSession::folderInfoOperation(const QString &folder, bool modSeq)
{
    return commandOperation<TDWImapFolderInfo>(TDWImapCommand::examine(folder, modSeq), [](TDWImapCommand &c) { return c.folderInfo(); });
}

std::shared_ptr<TDWImapOperation<TDWImapFolderInfo>> TDWImapSession::folderStatusOperation(const QString &folder)
{
    return commandOperation<TDWImapFolderInfo>(TDWImapCommand::status(folder), [](TDWImapCommand &c) { return c.folderInfo(); });
}

std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>> TDWImapSession::fetchMessagesByNumberOperation(const QString &folder, int requestKind,
                                                                                                         const TDWImapIndexSet &numbers, bool spread)
{
    const std::shared_ptr<TDWImapCommand> command = TDWImapCommand::fetch(folder, false, numbers, requestKind);
    // Spread is set before the command is wrapped, so it is in place before any launch can submit
    // it.
    command->setSpread(spread);
    return commandOperation<QList<TDWImapMessage>>(command, [](TDWImapCommand &c) { return c.messages(); });
}

std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>> TDWImapSession::fetchMessagesByUIDOperation(const QString &folder, int requestKind,
                                                                                                      const TDWImapIndexSet &uids)
{
    return commandOperation<QList<TDWImapMessage>>(TDWImapCommand::fetch(folder, true, uids, requestKind),
                                                   [](TDWImapCommand &c) { return c.messages(); });
}

std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>> TDWImapSession::fetchMessagesChangedSinceOperation(const QString &folder, int requestKind,
                                                                                                             const TDWImapIndexSet &uids, quint64 modSeq)
{
    return commandOperation<QList<TDWImapMessage>>(TDWImapCommand::fetch(folder, true, uids, requestKind, modSeq),
                                                   [](TDWImapCommand &c) { return c.messages(); });
}

std::shared_ptr<TDWImapOperation<QByteArray>> TDWImapSession::fetchMessageByUIDOperation(const QString &folder, quint32 uid, bool urgent)
{
    // A sink made with no path or writer; its data() is read as the result.
    auto command = TDWImapCommand::fetchBody(folder, uid, std::make_unique<TDWImapBodySink>());
    command->setUrgent(urgent);
    return commandOperation<QByteArray>(command, [](TDWImapCommand &c) { return c.bodySink()->data(); });
}

std::shared_ptr<TDWImapOperation<qint64>> TDWImapSession::fetchMessageByUIDToFileOperation(const QString &folder, quint32 uid,
                                                                                           const QString &path, bool urgent)
{
    // The file and writer variants differ only in the sink they pass; fetchBodyOperation does the
    // rest.
    return fetchBodyOperation(folder, uid, std::make_unique<TDWImapBodySink>(path), urgent);
}

std::shared_ptr<TDWImapOperation<qint64>> TDWImapSession::fetchMessageByUIDToWriterOperation(const QString &folder, quint32 uid,
                                                                                             std::shared_ptr<TDWImapBodyWriter> writer, bool urgent)
{
    return fetchBodyOperation(folder, uid, std::make_unique<TDWImapBodySink>(std::move(writer)), urgent);
}

std::shared_ptr<TDWImapOperation<qint64>> TDWImapSession::fetchBodyOperation(const QString &folder, quint32 uid, std::unique_ptr<TDWImapBodySink> sink,
                                                                             bool urgent)
{
    auto command = TDWImapCommand::fetchBody(folder, uid, std::move(sink));
    command->setUrgent(urgent);
    // The result is the byte count the sink took in, not the bytes themselves.
    return commandOperation<qint64>(command, [](TDWImapCommand &c) { return c.bodySink()->receivedSize(); });
}

std::shared_ptr<TDWImapOperation<quint32>> TDWImapSession::appendMessageOperation(const QString &folder,
                                                                                  std::unique_ptr<TDWImapLiteralSource> message, int flags,
                                                                                  const QDateTime &internalDate)
{
    return commandOperation<quint32>(TDWImapCommand::append(folder, std::move(message), flags, internalDate),
                                     [](TDWImapCommand &c) { return c.appendedUid(); });
}

std::shared_ptr<TDWImapOperation<QList<quint32>>> TDWImapSession::searchHeaderOperation(const QString &folder, const QString &field,
                                                                                       const QString &value)
{
    // HEADER takes two arguments, field then value; X-GM-RAW below takes one.
    return commandOperation<QList<quint32>>(TDWImapCommand::search(folder, "HEADER", {field, value}),
                                            [](TDWImapCommand &c) { return c.searchResults(); });
}

std::shared_ptr<TDWImapOperation<QList<quint32>>> TDWImapSession::searchGmailRawOperation(const QString &folder, const QString &query)
{
    return commandOperation<QList<quint32>>(TDWImapCommand::search(folder, "X-GM-RAW", {query}),
                                            [](TDWImapCommand &c) { return c.searchResults(); });
}

std::shared_ptr<TDWImapOperation<bool>> TDWImapSession::addGmailLabelsOperation(const QString &folder, quint32 uid, const QStringList &labels)
{
    // On success the result is true; on failure commandOperation delivers false (bool{}) with the
    // error.
    return commandOperation<bool>(TDWImapCommand::addGmailLabels(folder, uid, labels), [](TDWImapCommand &) { return true; });
}

std::shared_ptr<TDWImapOperation<bool>> TDWImapSession::noopOperation()
{
    return commandOperation<bool>(TDWImapCommand::noop(), [](TDWImapCommand &) { return true; });
}

void TDWImapSession::openConnection()
{
    m_pool->open();
}

std::shared_ptr<TDWImapOperation<bool>> TDWImapSession::disconnectOperation()
{
    std::weak_ptr<TDWImapConnectionPool> pool = m_pool;
    auto launch = [pool](TDWImapOperation<bool>::Deliver deliver, TDWImapOperation<bool>::Progress) {
        // deliver is moved into a shared_ptr, so the callback handed to disconnect copies only the
        // pointer.
        auto shared = std::make_shared<TDWImapOperation<bool>::Deliver>(std::move(deliver));
        // With the pool already gone there is nothing to log out from, and success is delivered at
        // once.
        if (auto p = pool.lock())
            p->disconnect([shared] { (*shared)({}, true); });
        else
            (*shared)({}, true);
    };
    // nullptr is passed as the cancel function, so cancelling reaches no command.
    return std::make_shared<TDWImapOperation<bool>>(shared_from_this(), launch, nullptr, cancelledError());
}

int TDWImapSession::connectionCount() const
{
    // No session lock is taken, since m_pool is set once in the constructor and never replaced.
    return m_pool->connectionCount();
}

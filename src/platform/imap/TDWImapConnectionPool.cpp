#include "platform/imap/TDWImapConnectionPool.h"

#include "platform/imap/TDWImapCommand.h"
#include "platform/imap/TDWImapError.h"

#include <algorithm>

namespace {

using Taken = QMap<TDWImapConnection *, std::vector<std::weak_ptr<TDWImapCommand>>>;

// Commands `connection` took from `taken` and has not finished; finished ones are let go of.
int unfinished(Taken &taken, TDWImapConnection *connection)
{
    const auto commands = taken.find(connection);
    if (commands == taken.end())
        return 0;
    std::erase_if(*commands, [](const std::weak_ptr<TDWImapCommand> &weak) {
        const std::shared_ptr<TDWImapCommand> command = weak.lock();
        return !command || command->isComplete() || command->isCancelled();
    });
    return int(commands->size());
}

// Adds `command` to what `connection` took, the finished ones let go of first,
// so that a connection that answers many keeps only those in flight.
void remember(Taken &taken, TDWImapConnection *connection, const std::shared_ptr<TDWImapCommand> &command)
{
    unfinished(taken, connection);
    taken[connection].push_back(command);
}

// The folder a command makes its connection select, or an empty string.
QString folderOf(const TDWImapCommand &command)
{
    return command.needsSelection() || command.kind() == TDWImapCommand::Kind::Examine ? command.folder() : QString();
}

} // namespace

std::shared_ptr<TDWImapConnectionPool> TDWImapConnectionPool::create()
{
    return std::shared_ptr<TDWImapConnectionPool>(new TDWImapConnectionPool());
}

TDWImapConnectionPool::~TDWImapConnectionPool()
{
    shutdown();
}

void TDWImapConnectionPool::configure(const Configuration &configuration)
{
    std::lock_guard lock(m_mutex);
    m_configuration = configuration;
}

void TDWImapConnectionPool::submit(const std::shared_ptr<TDWImapCommand> &command)
{
    TDWError refusal;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown)
            refusal = TDWImapError::make(TDWImapError::Cancelled, QStringLiteral("The IMAP session was closed."));
        else
            refusal = m_configuration.settingsError;
        if (refusal.isNull()) {
            // An EXAMINE asked for starts a new look at the folder: sequence
            // numbers from it hold on every connection only once each has
            // selected the folder since. A connection kept from an earlier
            // pass would otherwise answer from the folder as it stood then
            // (servers report expunges only between commands it never sends).
            if (command->kind() == TDWImapCommand::Kind::Examine)
                ++m_selectionGenerations[command->folder()];
            if (command->isUrgent())
                m_queue.push_front(command);
            else
                m_queue.push_back(command);
            spawnIfNeededLocked(command->isUrgent(), command->isSpread());
            wakeIdleLocked();
        }
    }
    if (!refusal.isNull())
        command->complete(refusal);
}

void TDWImapConnectionPool::open()
{
    std::lock_guard lock(m_mutex);
    // With nothing queued, one opens only where none is live.
    if (!m_shutdown && m_configuration.settingsError.isNull())
        spawnIfNeededLocked(false);
}

void TDWImapConnectionPool::wakeIdleLocked()
{
    // A connection with commands in flight takes from the queue after each
    // read of their answers; only an idle one waits without end. Waking every
    // connection for every command cost each busy one a wake-up, a read of
    // its signal and a turn for the pool's lock per command queued.
    for (const auto &connection : m_connections)
        if (connection->load() == 0)
            connection->wake();
}

void TDWImapConnectionPool::spawnIfNeededLocked(bool urgent, bool spread)
{
    int live = 0;
    qint64 pending = qint64(m_queue.size());
    qint64 spreadPending = 0;
    bool allBusyWithRoutine = true;
    for (const auto &connection : m_connections) {
        if (connection->isLeaving())
            continue;
        ++live;
        pending += connection->load();
        spreadPending += spreadLoadLocked(connection.get());
        if (urgent && allBusyWithRoutine && !busyWithRoutineLocked(connection.get()))
            allBusyWithRoutine = false;
    }
    if (live >= m_configuration.maximumConnections)
        return;
    if (spread)
        spreadPending += std::count_if(m_queue.begin(), m_queue.end(), [](const auto &c) { return c->isSpread() && !c->isCancelled(); });
    const qint64 capacity = qint64(live) * std::max(1, m_configuration.connection.pipelineDepth);
    // Wherever it went, an urgent command would wait behind other work, or behind more urgent ones than a few.
    const bool urgentWaits = urgent && (allBusyWithRoutine || pending > qint64(live) * UrgentPerConnection);
    if (live > 0 && pending <= capacity && !urgentWaits && !(spread && spreadPending > live))
        return;
    auto connection = std::make_shared<TDWImapConnection>(m_configuration.connection, shared_from_this());
    m_connections.push_back(connection);
    connection->start();
}

int TDWImapConnectionPool::spreadLoadLocked(TDWImapConnection *connection)
{
    return unfinished(m_spreadTaken, connection);
}

bool TDWImapConnectionPool::busyWithRoutineLocked(TDWImapConnection *connection)
{
    return unfinished(m_routineTaken, connection) > 0;
}

bool TDWImapConnectionPool::othersLessSpreadLocked(TDWImapConnection *connection)
{
    const int own = spreadLoadLocked(connection);
    if (own == 0)
        return false;
    return std::any_of(m_connections.begin(), m_connections.end(), [&](const auto &other) {
        return other.get() != connection && !other->isLeaving() && spreadLoadLocked(other.get()) < own;
    });
}

bool TDWImapConnectionPool::mayWorkInLocked(TDWImapConnection *connection, const QString &folder) const
{
    if (folder.isEmpty() || m_configuration.allowsFolderConcurrentAccess)
        return true;
    for (auto it = m_claims.constBegin(); it != m_claims.constEnd(); ++it)
        if (it.key() != connection && it.value() == folder)
            return false;
    return true;
}

std::shared_ptr<TDWImapCommand> TDWImapConnectionPool::take(TDWImapConnection *connection, const QString &selectedFolder)
{
    std::lock_guard lock(m_mutex);
    // First what needs no other selection, in order; then anything this connection may open.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if ((*it)->isCancelled()) {
                it = m_queue.erase(it);
                continue;
            }
            // Left to a connection answering fewer of its kind, which takes it
            // once open or once its own are answered.
            if ((*it)->isSpread() && othersLessSpreadLocked(connection)) {
                ++it;
                continue;
            }
            const QString folder = folderOf(**it);
            const bool here = folder.isEmpty() || folder == selectedFolder;
            if ((pass == 0 && here) || (pass == 1 && mayWorkInLocked(connection, folder))) {
                std::shared_ptr<TDWImapCommand> command = std::move(*it);
                m_queue.erase(it);
                if (!folder.isEmpty())
                    m_claims.insert(connection, folder);
                if (command->isSpread())
                    remember(m_spreadTaken, connection, command);
                if (!command->isUrgent())
                    remember(m_routineTaken, connection, command);
                return command;
            }
            ++it;
        }
    }
    return nullptr;
}

void TDWImapConnectionPool::requeue(const std::shared_ptr<TDWImapCommand> &command)
{
    std::lock_guard lock(m_mutex);
    if (m_shutdown)
        return;
    m_queue.push_front(command);
    wakeIdleLocked();
}

void TDWImapConnectionPool::connectionEnded(TDWImapConnection *connection, const TDWError &error, bool wasReady)
{
    std::vector<std::shared_ptr<TDWImapCommand>> failed;
    std::vector<std::function<void()>> disconnected;
    {
        std::lock_guard lock(m_mutex);
        m_claims.remove(connection);
        m_spreadTaken.remove(connection);
        m_routineTaken.remove(connection);
        auto it = std::find_if(m_connections.begin(), m_connections.end(), [&](const auto &c) { return c.get() == connection; });
        if (it != m_connections.end()) {
            (*it)->detach();
            m_connections.erase(it);
        }
        for (auto d = m_disconnects.begin(); d != m_disconnects.end();) {
            std::erase(d->waiting, connection);
            if (d->waiting.empty()) {
                disconnected.push_back(std::move(d->done));
                d = m_disconnects.erase(d);
            } else {
                ++d;
            }
        }
        if (!m_shutdown) {
            const bool anotherServes = std::any_of(m_connections.begin(), m_connections.end(),
                                                   [](const auto &c) { return !c->isLeaving(); });
            if (!wasReady && !error.isNull() && !anotherServes) {
                // Opening failed and nobody else can take the work: it fails the same way.
                failed.assign(m_queue.begin(), m_queue.end());
                m_queue.clear();
            } else if (!m_queue.empty() && !anotherServes) {
                spawnIfNeededLocked(false);
            } else {
                // What was left to this connection goes to the others.
                wakeIdleLocked();
            }
        }
    }
    for (const auto &command : failed)
        if (!command->isCancelled())
            command->complete(error);
    for (const auto &done : disconnected)
        done();
}

void TDWImapConnectionPool::disconnect(std::function<void()> done)
{
    std::vector<TDWImapConnection *> waiting;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &connection : m_connections) {
            connection->requestLogout();
            waiting.push_back(connection.get());
        }
        if (!waiting.empty())
            m_disconnects.push_back({waiting, std::move(done)});
    }
    if (waiting.empty() && done)
        done();
}

void TDWImapConnectionPool::shutdown()
{
    std::vector<std::shared_ptr<TDWImapConnection>> connections;
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
        connections.swap(m_connections);
        m_queue.clear();
        m_claims.clear();
    }
    for (const auto &connection : connections)
        connection->stop();
    for (const auto &connection : connections)
        connection->joinOrDetach();
}

quint64 TDWImapConnectionPool::selectionGeneration(const QString &folder) const
{
    std::lock_guard lock(m_mutex);
    return m_selectionGenerations.value(folder);
}

int TDWImapConnectionPool::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_connections.size());
}

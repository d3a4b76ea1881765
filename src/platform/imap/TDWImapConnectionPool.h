#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/imap/TDWImapConnection.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TDWImapCommand;

// The commands of one session waiting for a connection, and the connections
// that serve them. Connections open on demand, up to the maximum: another one
// when the queue outgrows what the open ones pipeline, or when an urgent
// command finds every one busy with commands that are not urgent, or more
// than UrgentPerConnection commands waiting and in flight for each. Urgent
// commands go first in the queue, so behind a few others they only wait their
// turn, and a new connection's set-up would outlast a handful of them. A
// connection takes the commands of the folder it has selected first. Spread
// commands (TDWImapCommand::isSpread) open another connection while more of
// them wait or are answered than connections are open, and go to the
// connection answering the fewest of them, so that a server answers them side
// by side. When no connection can be opened (refused, untrusted certificate,
// rejected token), the waiting commands fail with that error.
class TDWImapConnectionPool : public std::enable_shared_from_this<TDWImapConnectionPool>
{
public:
    // Urgent commands a connection is given before an urgent one opens another.
    static constexpr int UrgentPerConnection = 4;

    struct Configuration
    {
        TDWImapConnection::Settings connection;
        int maximumConnections = 1;
        bool allowsFolderConcurrentAccess = true;
        // Set when the settings cannot work; every command then fails with it.
        TDWError settingsError;
    };

    static std::shared_ptr<TDWImapConnectionPool> create();
    ~TDWImapConnectionPool();

    // Applies to connections opened from now on.
    void configure(const Configuration &configuration);
    void submit(const std::shared_ptr<TDWImapCommand> &command);
    // Opens a connection when none is open or opening, for commands about to
    // come. One that cannot open ends without a word: the next command opens
    // another and fails with its error.
    void open();
    // Every open connection logs out once its commands are answered; `done` runs
    // (on some thread) when they all have closed.
    void disconnect(std::function<void()> done);
    // Closes every connection now and drops the queue.
    void shutdown();
    int connectionCount() const;
    // How many times `folder` was asked to be examined: a connection that
    // selected it at an earlier count selects it again before its next
    // command there.
    quint64 selectionGeneration(const QString &folder) const;

    // Called by connections, on their threads.
    std::shared_ptr<TDWImapCommand> take(TDWImapConnection *connection, const QString &selectedFolder);
    void requeue(const std::shared_ptr<TDWImapCommand> &command);
    void connectionEnded(TDWImapConnection *connection, const TDWError &error, bool wasReady);

private:
    struct Disconnect
    {
        std::vector<TDWImapConnection *> waiting;
        std::function<void()> done;
    };

    TDWImapConnectionPool() = default;
    void spawnIfNeededLocked(bool urgent, bool spread = false);
    // Signals the connections that wait for new commands.
    void wakeIdleLocked();
    bool mayWorkInLocked(TDWImapConnection *connection, const QString &folder) const;
    // Spread commands `connection` took and has not finished.
    int spreadLoadLocked(TDWImapConnection *connection);
    // Whether `connection` took a command that is not urgent and has not finished it.
    bool busyWithRoutineLocked(TDWImapConnection *connection);
    // Whether another open connection answers fewer spread commands than `connection`.
    bool othersLessSpreadLocked(TDWImapConnection *connection);

    mutable std::mutex m_mutex;
    Configuration m_configuration;
    std::deque<std::shared_ptr<TDWImapCommand>> m_queue;
    std::vector<std::shared_ptr<TDWImapConnection>> m_connections;
    QMap<TDWImapConnection *, QString> m_claims;
    QMap<TDWImapConnection *, std::vector<std::weak_ptr<TDWImapCommand>>> m_spreadTaken;
    QMap<TDWImapConnection *, std::vector<std::weak_ptr<TDWImapCommand>>> m_routineTaken;
    QHash<QString, quint64> m_selectionGenerations;
    std::vector<Disconnect> m_disconnects;
    bool m_shutdown = false;
};

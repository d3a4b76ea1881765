#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/store/TDWSqliteConnection.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;

class TDWManagedObjectModel;
class TDWEntityDescription;
class TDWRowChangeLog;

// One SQLite store file held by a coordinator: its path, configuration, stable
// identifier and metadata, and a pool of connections that contexts borrow for
// the length of one fetch or save. Handed out as std::shared_ptr; after it is
// removed from its coordinator every use fails with StoreRemoved.
class TDWPersistentStore : public std::enable_shared_from_this<TDWPersistentStore>
{
public:
    struct Options
    {
        bool readOnly = false;
        // Brings a file of an earlier layout forward before opening it (for stores
        // opened on demand); otherwise such a file is refused with OlderLayout and
        // left to the upgrade at start-up.
        bool migrate = false;
    };

    // A borrowed connection; goes back to the pool (or is closed, once the store is
    // removed) when the lease ends.
    class Lease
    {
    public:
        Lease() = default;
        Lease(std::shared_ptr<TDWPersistentStore> store, std::unique_ptr<TDWSqliteConnection> connection);
        Lease(Lease &&) noexcept = default;
        Lease &operator=(Lease &&other) noexcept;
        ~Lease();
        bool isValid() const { return m_connection != nullptr; }
        TDWSqliteConnection *operator->() const { return m_connection.get(); }
        TDWSqliteConnection &operator*() const { return *m_connection; }

    private:
        void giveBack();
        std::shared_ptr<TDWPersistentStore> m_store;
        std::unique_ptr<TDWSqliteConnection> m_connection;
    };

    // Opens (creating when missing) the file of a configuration: creates the schema of
    // an empty file, refuses a file of another configuration or an unknown layout
    // (IncompatibleVersion), of a newer layout (NewerLayout, the file untouched), of
    // an earlier one unless asked to migrate it (OlderLayout), or one that is not
    // ours (NotAStore).
    static std::shared_ptr<TDWPersistentStore> open(std::shared_ptr<const TDWManagedObjectModel> model, const QString &configuration,
                                                    const QString &path, const Options &options, TDWError *error);

    // The metadata of a store file, read without the model (for version detection).
    static QVariantMap metadataForFile(const QString &path, TDWError *error);

    const QString &identifier() const { return m_identifier; }
    const QString &configurationName() const { return m_configuration; }
    const QString &path() const { return m_path; }
    bool isReadOnly() const { return m_options.readOnly; }
    const TDWManagedObjectModel &model() const { return *m_model; }
    bool holdsEntity(const TDWEntityDescription &entity) const;
    // Order in which stores are locked when one save writes several of them.
    quint64 sequenceNumber() const { return m_sequenceNumber; }

    QVariantMap metadata() const;
    // Adds, replaces (or, with a null value, removes) metadata keys; written at once.
    // A context can also write them with its rows (setMetadataToSave).
    [[nodiscard]] bool setMetadata(const QVariantMap &values, TDWError *error);

    // Copies the store into a single self-contained file (the log folded in), while
    // other connections go on reading and writing, and checks the copy; a copy that
    // fails its check is deleted.
    [[nodiscard]] bool copyToPath(const QString &destination, TDWError *error);
    // The same for a store file that no coordinator holds.
    [[nodiscard]] static bool copyFile(const QString &source, const QString &destination, TDWError *error);

    bool isRemoved() const;

    // Asks the system to read the store's file into its cache, in file order
    // and in the background: a scan about to read much of a store that may be
    // out of memory then finds its pages there, instead of waiting for the
    // disk at each page it takes in its own order (the log, short, is read
    // whole as the first connection opens). Nothing comes into this process's
    // memory, and its hold on the file is left as it was; a file already
    // cached costs only the system's lookups.
    void readAhead() const;

    // For contexts: a connection of this store's pool.
    Lease acquire(TDWError *error);
    // Serialises this process's writers, so they queue here instead of polling the
    // file lock; the busy timeout still covers other processes.
    std::mutex &writeMutex() { return m_writeMutex; }

private:
    friend class TDWPersistentStoreCoordinator;
    friend class TDWSaveTransaction;
    friend class TDWRowChangeLog;
    TDWPersistentStore(std::shared_ptr<const TDWManagedObjectModel> model, QString configuration, QString path, Options options);
    [[nodiscard]] static bool bringLayoutForward(const std::shared_ptr<const TDWManagedObjectModel> &model, const QString &configuration,
                                   const QString &path, const Options &options, TDWError *error);
    // Whether the file, as `connection` reads it, is of the current layout or
    // not a store yet: nothing to look at or bring forward before initialize().
    [[nodiscard]] bool needsNoLayoutStep(TDWSqliteConnection &connection) const;
    [[nodiscard]] bool initialize(std::unique_ptr<TDWSqliteConnection> connection, TDWError *error);
    // How the log is left by the store's last connection as it closes.
    enum class LogAtClose {
        // Folded into the file (two or three syncs): the file alone is then the
        // whole store, as one about to be moved, replaced or deleted must be.
        FoldedIn,
        // Left beside the file while it is short, as a kill would leave it; the
        // next opener reads it back. A long one is folded in.
        ShortOneLeft,
    };
    // Every later use fails with StoreRemoved; idle connections close now,
    // leased ones as they come back.
    void markRemoved(LogAtClose log = LogAtClose::FoldedIn);
    // Whether closing with `log` leaves the log as it is now (no sync).
    bool leavesLogAtClose(LogAtClose log) const;
    // Closes one of the store's connections once the store is removed.
    void closeConnection(std::unique_ptr<TDWSqliteConnection> connection, LogAtClose log) const;
    // False, with the reason, when the keys may not be written: the store is
    // read-only, or a key is one the store keeps itself.
    [[nodiscard]] bool canWriteMetadata(const QVariantMap &values, TDWError *error) const;
    // Takes keys written and committed into the in-memory copy.
    void rememberMetadata(const QVariantMap &values);
    void giveBack(std::unique_ptr<TDWSqliteConnection> connection);
    std::unique_ptr<TDWSqliteConnection> openConnection(bool create, TDWError *error);
    // SQLite's hook after each commit to the log: folds the log into the file
    // (a checkpoint) on a worker, not in the committing thread, once it is long.
    static int logCommitted(void *store, sqlite3 *db, const char *name, int frames);
    // SQLite's hook before each row a writable connection inserts, updates or
    // deletes: handed to the row change logs of the store, if any.
    static void rowChanging(void *store, sqlite3 *db, int operation, const char *database, const char *table, qint64 oldRowId, qint64 newRowId);
    void addRowChangeLog(TDWRowChangeLog *log);
    void removeRowChangeLog(TDWRowChangeLog *log);
    void checkpointInBackground();
    [[nodiscard]] static bool copyDatabase(TDWSqliteConnection &source, const QString &destination, TDWError *error);
    // True when SQLite's integrity check answers "ok"; otherwise false with its findings.
    [[nodiscard]] static bool checkIntegrity(TDWSqliteConnection &connection, TDWError *error);

    std::shared_ptr<const TDWManagedObjectModel> m_model;
    QString m_configuration;
    QString m_path;
    Options m_options;
    QString m_identifier;
    quint64 m_sequenceNumber = 0;

    mutable std::mutex m_mutex; // guards the fields below
    QVariantMap m_metadata;
    std::vector<std::unique_ptr<TDWSqliteConnection>> m_idle;
    bool m_removed = false;
    LogAtClose m_logAtClose = LogAtClose::FoldedIn;
    bool m_checkpointing = false;
    std::condition_variable m_checkpointDone;

    std::mutex m_writeMutex;

    // Read by every row's hook without the lock: most of the time there is no log.
    std::atomic<int> m_rowChangeLogCount = 0;
    std::mutex m_rowChangeLogMutex; // guards the logs, and each log's calls from the hook
    std::vector<TDWRowChangeLog *> m_rowChangeLogs;
};

using TDWPersistentStorePtr = std::shared_ptr<TDWPersistentStore>;

/*
 * Brings a store file's layout from the version recorded in its metadata up to the model's version
 * for one configuration. inspect() must run first: it reads the metadata and sets m_state and
 * m_fileVersion, which migrate() acts on. migrate() walks the model's layout steps in order.
 * Consecutive in-place steps run together in one transaction on the file itself. A rebuild step is
 * applied to a copy named "...New", which then replaces the original: both files' logs are folded
 * in, their side files removed, the copy fsynced, renamed over the original, and the directory
 * fsynced.
 */
#include "platform/store/TDWStoreLayoutMigrator.h"

#include "platform/foundation/TDWTestKillPoint.h"
#include "platform/store/TDWPersistentStore.h"
#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWSqliteTransaction.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreMetadataKeys.h"
#include "platform/store/TDWStoreSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// These are the side files SQLite can keep next to a store: the WAL log, its shared-memory index
// and the rollback journal.
const QStringList SideFileSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

TDWError fileError(const QString &text)
{
    return TDWStoreError::make(TDWStoreError::FileOperation, text);
}

bool removeSideFiles(const QString &path, TDWError *error)
{
    // Side files that do not exist are skipped, and the first one that cannot be removed stops the
    // loop.
    for (const QString &suffix : SideFileSuffixes) {
        QFile side(path + suffix);
        if (side.exists() && !side.remove()) {
            tdwSetError(error, fileError(QStringLiteral("Unable to delete %1: %2").arg(side.fileName(), side.errorString())));
            return false;
        }
    }
    return true;
}

// Folds the log into the file and closes it, so nothing of the file lives in a side file.
bool checkpointAndClose(const QString &path, TDWError *error)
{
    // The connection closes when it goes out of scope on return, so a true result means the file
    // has been checkpointed and closed.
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(path, {}, error);
    if (!connection)
        return false;
    TDWTestKillPoint::beforeDurableWrite();
    TDWSqliteStatement checkpoint = connection->prepare(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), error);
    if (!checkpoint.isValid() || checkpoint.step(error) != TDWSqliteStatement::Row)
        return false;
    // The checkpoint's first column is nonzero when another connection kept it from completing,
    // and then the log still holds part of the file.
    if (checkpoint.int64At(0) != 0) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::Sqlite, QStringLiteral("%1 is in use: its log cannot be folded in").arg(path)));
        return false;
    }
    return true;
}

bool syncPath(const QString &path, int flags, TDWError *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    // errno is saved before close(), which may overwrite it.
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        tdwSetError(error, fileError(QStringLiteral("Unable to sync %1: %2").arg(path, TDWError::errnoText(saved))));
    return synced;
}

bool foreignKeysHold(TDWSqliteConnection &connection, const QString &path, TDWError *error)
{
    // One row is returned for each violation, with the child table in column 0. Only the first
    // violation is reported.
    TDWSqliteStatement check = connection.prepare(QStringLiteral("PRAGMA foreign_key_check"), error);
    if (!check.isValid())
        return false;
    switch (check.step(error)) {
    case TDWSqliteStatement::Done:
        return true;
    case TDWSqliteStatement::Row:
        tdwSetError(error, TDWStoreError::make(TDWStoreError::Validation,
                                               QStringLiteral("A layout step left a row of %1 pointing at no row of %2").arg(check.textAt(0), path)));
        return false;
    case TDWSqliteStatement::Failed:
        return false;
    }
    return false;
}

} // namespace

TDWStoreLayoutMigrator::TDWStoreLayoutMigrator(std::shared_ptr<const TDWManagedObjectModel> model, QString configuration, QString path)
    : m_model(std::move(model))
    , m_configuration(std::move(configuration))
    , m_path(std::move(path))
{
}

bool TDWStoreLayoutMigrator::inspect(TDWError *error)
{
    // Resetting first means a failed read leaves the state Unknown, and migrate() refuses it.
    m_state = TDWStoreLayoutState::Unknown;
    m_fileVersion = 0;
    const QVariantMap metadata = TDWPersistentStore::metadataForFile(m_path, error);
    if (metadata.isEmpty())
        return false;
    m_state = m_model->layoutStateOfStoreMetadata(m_configuration, metadata, &m_fileVersion);
    return true;
}

int TDWStoreLayoutMigrator::pendingSteps() const
{
    // For example, a file at version 2 against a model at version 5 gives 3, one for each stepDone
    // call migrate() makes.
    return m_state == TDWStoreLayoutState::Older ? m_model->layoutVersion(m_configuration) - m_fileVersion : 0;
}

bool TDWStoreLayoutMigrator::migrate(const std::function<void()> &stepDone, TDWError *error)
{
    switch (m_state) {
    case TDWStoreLayoutState::Current:
        return true;
    case TDWStoreLayoutState::Older:
        break;
    case TDWStoreLayoutState::Newer:
        tdwSetError(error, TDWStoreError::make(TDWStoreError::NewerLayout, QStringLiteral("%1 has layout %2 of \"%3\"; this program knows up to %4")
                                                                               .arg(m_path)
                                                                               .arg(m_fileVersion)
                                                                               .arg(m_configuration)
                                                                               .arg(m_model->layoutVersion(m_configuration))));
        return false;
    case TDWStoreLayoutState::Unknown:
        tdwSetError(error, TDWStoreError::make(TDWStoreError::IncompatibleVersion,
                                               QStringLiteral("%1 has no layout of \"%2\" that this program knows").arg(m_path, m_configuration)));
        return false;
    }
    // runInPlace advances m_fileVersion by however many steps it ran, so that branch continues
    // without incrementing. For example, with in-place steps from versions 2 and 3, a rebuild from
    // 4, and a model at 5, one batch takes the file to 4 and the rebuild then takes it to 5.
    while (m_fileVersion < m_model->layoutVersion(m_configuration)) {
        // A step is dereferenced for each version below the model's, so the model is expected to
        // provide one for every such version.
        const TDWStoreLayoutStep *step = m_model->layoutStepFrom(m_configuration, m_fileVersion);
        if (!step->rebuild) {
            if (!runInPlace(stepDone, error))
                return false;
            continue;
        }
        if (!runRebuild(*step, error))
            return false;
        ++m_fileVersion;
        if (stepDone)
            stepDone();
    }
    m_state = TDWStoreLayoutState::Current;
    return true;
}

QVariantMap TDWStoreLayoutMigrator::metadataOfVersion(int version) const
{
    QVariantMap metadata{
        {TDWStoreMetadataKeys::LayoutVersion, version},
        {TDWStoreMetadataKeys::VersionHash, m_model->versionHashOfLayout(m_configuration, version)},
    };
    // Only the final version carries the model's version identifier, so a file at an intermediate
    // layout does not claim the current model.
    if (version == m_model->layoutVersion(m_configuration))
        metadata.insert(TDWStoreMetadataKeys::ModelVersion, m_model->versionIdentifier());
    return metadata;
}

bool TDWStoreLayoutMigrator::runInPlace(const std::function<void()> &stepDone, TDWError *error)
{
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(m_path, {}, error);
    // Off for the steps, so a table can be rebuilt under rows that point at it;
    // the check before the commit still refuses a dangling row.
    if (!connection || !connection->exec(QStringLiteral("PRAGMA foreign_keys=OFF"), error))
        return false;
    // The transaction is declared after the connection, so on any early return it rolls back
    // before the connection closes.
    TDWSqliteTransaction transaction(*connection);
    if (!transaction.begin(error))
        return false;
    // Every in-place step up to the next rebuild in this one transaction: the
    // file is either as it was or at the version after all of them.
    int version = m_fileVersion;
    // The batch ends at the first rebuild step, or where the model has no step from that version.
    for (const TDWStoreLayoutStep *step; (step = m_model->layoutStepFrom(m_configuration, version)) && !step->rebuild; ++version) {
        if (!step->apply(*connection, *m_model, error))
            return false;
        if (stepDone)
            stepDone();
    }
    // The check and the metadata write both run inside the transaction, so a dangling row or a
    // failed write undoes every step in the batch.
    if (!foreignKeysHold(*connection, m_path, error) || !TDWStoreSchema::writeMetadata(*connection, metadataOfVersion(version), error))
        return false;
    TDWTestKillPoint::beforeDurableWrite();
    if (!transaction.commit(error))
        return false;
    // The in-memory version advances only once the commit has succeeded.
    m_fileVersion = version;
    return true;
}

bool TDWStoreLayoutMigrator::runRebuild(const TDWStoreLayoutStep &step, TDWError *error)
{
    const QString newPath = rebuildPath(m_path);
    // This clears any copy left behind by an earlier run that failed.
    removeLeftover(newPath);
    const bool built = [&] {
        if (!TDWPersistentStore::copyFile(m_path, newPath, error))
            return false;
        std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(newPath, {}, error);
        // The step runs on the copy, so any failure here leaves the original untouched. The
        // metadata is then written in a transaction of its own.
        if (!connection || !connection->exec(QStringLiteral("PRAGMA foreign_keys=OFF"), error) || !step.apply(*connection, *m_model, error)
            || !foreignKeysHold(*connection, newPath, error))
            return false;
        TDWSqliteTransaction transaction(*connection);
        // A rebuild step advances the layout by exactly one version.
        return transaction.begin(error) && TDWStoreSchema::writeMetadata(*connection, metadataOfVersion(m_fileVersion + 1), error) && transaction.commit(error);
    }();
    if (built && replaceFile(newPath, m_path, error))
        return true;
    // On any failure the copy and its side files are removed, and the original stays the store.
    removeLeftover(newPath);
    return false;
}

QString TDWStoreLayoutMigrator::rebuildPath(const QString &path)
{
    // For example, "/data/Store.sqlite" gives "/data/StoreNew.sqlite", "a.b.sqlite" gives
    // "a.bNew.sqlite", and "Store" gives "StoreNew".
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("New") + suffix);
}

bool TDWStoreLayoutMigrator::replaceFile(const QString &newPath, const QString &path, TDWError *error)
{
    // Each file is made whole on its own first, so the renamed file is not paired with a -wal or
    // -shm left by the old one.
    if (!checkpointAndClose(newPath, error) || !removeSideFiles(newPath, error))
        return false;
    // The old file's log folded in before it goes: from here until the rename
    // the old file alone is the whole old store.
    if (!checkpointAndClose(path, error) || !removeSideFiles(path, error))
        return false;
    // The copy's data is made durable before the rename, so after a crash the name never points at
    // data that was never written to disk.
    if (!syncPath(newPath, O_RDONLY, error))
        return false;
    TDWTestKillPoint::beforeDurableWrite();
    // On POSIX, rename replaces the target in one step, so the path names either the old store or
    // the new one, never neither.
    if (std::rename(QFile::encodeName(newPath).constData(), QFile::encodeName(path).constData()) != 0) {
        tdwSetError(error, fileError(QStringLiteral("Unable to move %1 to %2: %3").arg(newPath, path, TDWError::errnoText(errno))));
        return false;
    }
    // Syncing the directory makes the rename itself durable.
    return syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY, error);
}

void TDWStoreLayoutMigrator::removeLeftover(const QString &path)
{
    // Failures are not reported: a leftover that cannot be removed is left where it is.
    removeSideFiles(path, nullptr);
    QFile::remove(path);
}

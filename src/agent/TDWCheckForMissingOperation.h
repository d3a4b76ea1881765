#pragma once

#include "platform/foundation/TDWOperation.h"
#include "platform/store/TDWPersistentStore.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

class QDir;
class TDWEngineContext;

// Checks, before a service's backup, that the file of every backed-up revision
// (export status 3) of one account and service still lies in the backup
// folder (item folder renames a stopped run left unfinished are finished
// first), and marks those whose file is gone as missing (4), so that the
// download step fetches the latest of them again; the activity monitor
// is told while it runs. Callers run main() directly on their own worker thread,
// or queue it to run beside a listing that takes nothing for download before it ends.
class TDWCheckForMissingOperation : public TDWOperation
{
    Q_OBJECT

public:
    // Revisions are examined this many at a time, each batch in a fresh context.
    static constexpr qsizetype BatchSize = 1000;

    // The account-and-service store is looked up here, once.
    TDWCheckForMissingOperation(const TDWEngineContext &engine, const QString &username, const QString &service);

    const QString &username() const { return m_username; }
    const QString &service() const { return m_service; }

    // The whole check, on the calling thread.
    void main() override;

    // Removes the folders in the account's part of the service's backup folder
    // that no item or revision names: a run stopped after making an item's or a
    // revision's folder and before saving its row left them, and the next run
    // would otherwise number its folders past them ("X-1", revision "3") and
    // keep their files for ever. Only for services with a folder per item and
    // revision; to be run before the service's listing makes new folders.
    void removeOrphanFolders();

    // Marks the revisions of these row ids in `store` missing, saves and
    // tells the lists; the download takes the latest of them again. False
    // when they could not be read or saved (the store's error, where it gave one).
    [[nodiscard]] static bool markMissing(const TDWEngineContext &engine, const TDWPersistentStorePtr &store, const QVariantList &rowIds,
                                          TDWError *error);

private:
    // Backed-up revisions as the check reads them, a batch at a time: their row
    // ids, and their files' paths relative to the service's backup folder as
    // stored, each ended by a NUL in one buffer (no allocation for each row).
    struct Rows
    {
        QList<qint64> rowIds;
        std::vector<char> paths;
        QList<qsizetype> starts;

        qsizetype size() const { return rowIds.size(); }
        const char *path(qsizetype k) const { return paths.data() + starts[k]; }
        QList<const char *> pathList() const;
    };

    // Whether any revision is backed up, from the status index; true when
    // that cannot be read (the batches then report).
    bool anyBackedUp();
    // The backed-up revisions after `afterRowId` in row order, at most
    // BatchSize of them; null when the store cannot be read (logged).
    std::optional<Rows> backedUpRowsAfter(qint64 afterRowId);
    // Marks the revisions of a batch whose files the lookups found gone
    // (`present` in the rows' order), makes their folders again for the
    // download, and saves.
    void markGone(const QDir &items, const Rows &rows, const QList<bool> &present);

    const TDWEngineContext &m_engine;
    QString m_username;
    QString m_service;
    TDWPersistentStorePtr m_accountServiceStore;
};

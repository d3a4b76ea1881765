#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/store/TDWPersistentStore.h"
#include "services/TDWDocEntry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class TDWJsonReader;
class TDWSqliteStatement;

// The entries of one list page that their items' latest revisions already
// describe in full, told from plain rows (only the columns the comparison
// needs, no objects): for such an entry the processing would change nothing
// but the dates of its sighting. Anything else (a new, changed, deleted or
// reappearing item, one with a download to offer, fix flags to check, a
// placeholder parent or a link to make or end, an item the page names twice)
// is left to the object path.
class TDWUnchangedDocEntries
{
public:
    // `ownerEmail` stands for an owner's entry that names none; `offersDownloads`
    // whether a revision waiting for its download is offered to a delegate
    // that may finish it (otherwise only its folder is kept).
    TDWUnchangedDocEntries(const QString &service, const QString &ownerEmail, bool offersDownloads);

    // Reads the rows of the entries' items; false on failure (nothing is then
    // taken as unchanged). Read ahead of the page's storing, `storedMeanwhile`
    // are the pages that may be stored while the rows are read: an item they name,
    // or whose parent it deletes, is left to the object path, as its rows may
    // be stale by the time this page is stored.
    bool read(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store, const QList<TDWDocEntry> &entries, TDWError *error,
              const QList<QList<TDWDocEntry>> &storedMeanwhile = {});
    bool contains(const TDWDocEntry &entry) const { return m_unchanged.contains(entry.docId()); }
    // Forgets the unchanged entries that are not among `entries` (those the
    // processing leaves out after a read of the whole page).
    void keepOnly(const QList<TDWDocEntry> &entries);
    // Has the context's next save write the sighting dates of the unchanged
    // entries' revisions and current links, stamped as saved.
    void addSightingsToSave(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store, const QDateTime &seen) const;

private:
    struct Revision;
    // What an unchanged entry's sighting writes: its revision's row and its
    // current links' rows.
    struct Sighting
    {
        qint64 revisionRow = 0;
        QList<qint64> linkRows;
    };
    // Whether nothing the entry says alone sends it to the object path.
    static bool mayBeUnchanged(const TDWDocEntry &entry);
    // Whether the current row's revision describes the entry in full;
    // `reader` is the page's one reader of the entries' JSON objects.
    bool describes(const TDWSqliteStatement &row, const TDWDocEntry &entry, TDWJsonReader &reader) const;
    // Whether the revision's current links are exactly the entry's parents.
    static bool linkedAsParentsSay(const Revision &revision, const TDWDocEntry &entry);
    // Leaves to the object path every candidate with a parent among the
    // page's entries that is not unchanged itself.
    void leaveOutChildrenOfChanged(const QList<TDWDocEntry> &entries, const QList<const TDWDocEntry *> &candidates);

    const QString m_service;
    const QString m_ownerEmail;
    const bool m_offersDownloads;
    QHash<QString, Sighting> m_unchanged;
};

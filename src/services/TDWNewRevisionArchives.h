#pragma once

#include "services/TDWDocEntry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

class TDWUnchangedDocEntries;

// The archives ("extensiblePropertiesData") that new revisions of a page's
// entries are given: their fix flags and the entry's JSON object, written from
// its text. Made ahead on the thread that reads the page's stored rows, which
// otherwise waits for the store, so that the processing of a first listing
// (where every entry is a new revision) only sets them.
class TDWNewRevisionArchives
{
public:
    // The fix flags a new revision holds (a reused revision missing one is replaced).
    static QVariantMap fixesFor(const TDWDocEntry &entry);

    // For the entries `unchanged` does not describe, each with a JSON object.
    // An id the page names twice gets none: its entries may differ.
    TDWNewRevisionArchives(const QList<TDWDocEntry> &entries, const TDWUnchangedDocEntries &unchanged);

    // The archive made for the entry, null when none was (the processing then
    // writes it). Only for this very entry: one whose text differs gets none.
    QByteArray archiveFor(const TDWDocEntry &entry) const;

private:
    struct Made
    {
        QByteArray jsonText;
        QByteArray archive;
    };
    QHash<QString, Made> m_byDocId;
};

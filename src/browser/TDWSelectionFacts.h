#pragma once

#include "browser/TDWItemRow.h"

#include <QHash>
#include <QList>
#include <QString>

class TDWEngineContext;

// What the item list's commands need to know about the selected rows beyond
// what the rows carry, read from the stores in one query per store: whether
// each row's revision is still there, whether it is backed up itself, whether
// it or another revision of its item is (what a restore, Open or Reveal would
// use), and a bookmark's address. Read once when a menu is about to show, so
// validating its items never goes back to the store row by row.
class TDWSelectionFacts
{
public:
    static TDWSelectionFacts read(const TDWEngineContext &engine, const QList<TDWItemRow> &rows);

    // The rows the facts were read for, in the order given.
    const QList<TDWItemRow> &rows() const { return m_rows; }
    bool exists(const TDWItemRow &row) const { return m_facts.contains(row.docRevId); }
    bool backedUp(const TDWItemRow &row) const { return m_facts.value(row.docRevId).backedUp; }
    // Whether the row has a retrieval candidate (TDWDocRev::bestRetrievalCandidateForDocRevId).
    bool hasBackup(const TDWItemRow &row) const { return m_facts.value(row.docRevId).hasBackup; }
    QString contentUrl(const TDWItemRow &row) const { return m_facts.value(row.docRevId).contentUrl; }

private:
    struct Facts
    {
        bool backedUp = false;
        bool hasBackup = false;
        QString contentUrl;
    };

    QList<TDWItemRow> m_rows;
    QHash<TDWManagedObjectID, Facts> m_facts;
};

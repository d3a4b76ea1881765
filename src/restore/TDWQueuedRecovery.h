#pragma once

#include "platform/store/TDWManagedObjectID.h"

#include <QList>
#include <QString>

// One item of a restore request, as the backup browser picks it. A folder
// (outside mailbox mode) brings the tree below it as it stood at the
// request's snapshot date: the caller names the top-level items only.
struct TDWQueuedRecovery
{
    // The folder inside the destination under which the item goes, "/"
    // between components; empty for a top-level item. For a message restored
    // as a mailbox: the mailbox folder that holds it, ".mbox" included.
    QString prefix;
    // The revision to restore; one not backed up stands for the best backed-up
    // revision of its item.
    TDWManagedObjectID docRevObjectId;
    // A fixed name for the item itself (folders); empty: made from the title.
    QString predeterminedName;

    // The top-level items of a request, named by their revisions alone: the
    // request reads them, and the trees below folders, on its own queue.
    static QList<TDWQueuedRecovery> topLevel(const QList<TDWManagedObjectID> &docRevIds)
    {
        QList<TDWQueuedRecovery> records;
        records.reserve(docRevIds.size());
        for (const TDWManagedObjectID &id : docRevIds)
            records.append(TDWQueuedRecovery{QString(), id, QString()});
        return records;
    }
};

#pragma once

#include "browser/TDWDataSet.h"
#include "browser/TDWItemRow.h"
#include "platform/store/TDWSortDescriptor.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

class TDWEngineContext;

// The children of one grouping row of the item list (a folder, say), asked
// for on the main thread the first time the row is expanded and loaded on the
// list's worker: all of them at once, in the list's order, as the shown state
// holds them, over the one store of the row's account and service. Taken whole
// when asked, so the worker reads nothing the main thread may be changing.
struct TDWChildItemsRequest
{
    TDWItemRow parent;
    QString accountUsername;
    // Null for the current state.
    QDateTime snapshotDate;
    QList<TDWSortDescriptor> sortDescriptors;
    // The service of the list's node, for the rows' texts; empty for a search.
    QString currentService;

    // Runs on a worker; null, with "ERROR: Unable to load child items: …"
    // logged, when the children could not be loaded. The data set comes back
    // owned by the main thread.
    std::shared_ptr<TDWDataSet> run(const TDWEngineContext &engine) const;
};

#pragma once

#include "browser/TDWDataSet.h"
#include "browser/TDWTreeNode.h"
#include "platform/store/TDWSortDescriptor.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

class TDWEngineContext;

// One build of the item list, taken on the main thread when it is asked for
// and never changed after: the worker that runs it reads nothing the main
// thread may be writing, and its result names the request it answers, so a
// result that a newer request has overtaken is dropped.
class TDWItemListRequest
{
public:
    // What the list shows once the build ends.
    enum class Outcome {
        Nothing,    // no account, or neither a node nor a search: an empty list
        Overlay,    // the service has no data (yet, or at the snapshot): the retrieval overlay
        Rows,       // the data set's page (which may say it failed)
    };

    struct Result
    {
        Outcome outcome = Outcome::Nothing;
        // Loaded on the worker and moved to the main thread; set with Rows only.
        std::shared_ptr<TDWDataSet> dataSet;
    };

    quint64 generation = 0;
    QString username;
    TDWTreeNode::Ptr node;
    QDateTime snapshotDate;
    qint64 pageNum = 0;
    QList<TDWSortDescriptor> sortDescriptors;
    QString searchText;

    // The fetch order of the list for a column key ("name", "date",
    // "type_or_who", "status") and direction, for the node shown (or none).
    static QList<TDWSortDescriptor> fetchOrder(const TDWEngineContext &engine, const QString &columnKey, bool ascending, const TDWTreeNode *node);

    // Runs on a worker: reads the account's settings and loads the page in its own
    // store context. The data set comes back owned by the main thread.
    Result run(const TDWEngineContext &engine) const;
};

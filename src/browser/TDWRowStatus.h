#pragma once

#include "browser/TDWItemRow.h"

#include <QDateTime>

#include <memory>

class TDWDoc;
class TDWDocRev;
class TDWEngineContext;

// The one place that decides a row's name and status fields from its
// revision and item, for the first build of a page and for every refresh
// alike, so a notification about one row never changes how another reads.
class TDWRowStatus
{
public:
    struct Context
    {
        // Mark deleted items in their names.
        bool addDeleted = false;
        // Null for the current state.
        QDateTime snapshotDate;
    };

    // Sets name, status, statusRed, statusSortOrder, exportStatus, read,
    // filePath and ext.
    static void apply(const TDWEngineContext &engine, TDWItemRow &row, const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc, const Context &context);
    // The status fields only, from what the label rules read.
    static void applyStatus(const TDWEngineContext &engine, TDWItemRow &row, const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc);
    static QString name(const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc, const Context &context);
};

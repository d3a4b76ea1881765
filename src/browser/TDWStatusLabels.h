#pragma once

#include "platform/store/TDWSortDescriptor.h"

#include <QString>

#include <memory>

class TDWDoc;
class TDWDocRev;
class TDWEngineContext;

// The backup status of a revision in words, and the number the item list sorts
// that status by (missing first, then failed, excluded, not current, pending,
// downloading, grouping, backed up). Safe on any thread: the only shared state
// read is the context's activity monitor's set of running downloads, under its lock.
class TDWStatusLabels
{
public:
    // What the label and the key are made of; `revision` false when there is none.
    struct Facts
    {
        bool grouping = false;
        bool revision = true;
        qint64 exportStatus = 0;
        bool downloading = false;
        // Latest, of an item not deleted.
        bool current = true;
    };

    static Facts factsFor(const TDWEngineContext &engine, const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc);
    static QString statusLabelFor(const TDWEngineContext &engine, const std::shared_ptr<TDWDocRev> &revision);
    static qint64 statusSortOrderFor(const TDWEngineContext &engine, const std::shared_ptr<TDWDocRev> &revision);

    static QString label(const Facts &facts);
    static qint64 sortOrder(const Facts &facts);

    // The item list's order by status: sortOrder() computed in SQL from the
    // stored fields, so that pages sorted by status follow the labels shown. A
    // running download is not stored: its row sorts by its stored status.
    static TDWSortDescriptor sortDescriptor(const TDWEngineContext &engine, bool ascending);

    // The label and key of a status no test names: nothing to download (0) or
    // a value the program never stores.
    static inline const QString NoStatusLabel = QStringLiteral("--");
    static constexpr qint64 NoStatusSortOrder = 5;
};

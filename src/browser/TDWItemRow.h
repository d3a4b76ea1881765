#pragma once

#include "platform/store/TDWManagedObjectID.h"

#include <QDateTime>
#include <QString>

// One row of the item list: a revision and its item as the list shows them.
// A value built on a worker; it carries the file's extension and whether the
// item groups others, never an icon.
struct TDWItemRow
{
    QString name;
    QString typeOrWho;
    QString docId;
    QString docType;
    TDWManagedObjectID docRevId;
    TDWManagedObjectID docObjectId;
    QString persistentId;
    QString service;
    qint64 exportStatus = 0;
    bool isGrouping = false;
    // "•" for an unread message, else empty.
    QString read;
    QString status;
    bool statusRed = false;
    qint64 statusSortOrder = 0;
    QDateTime lastMod;
    // "--" without a date.
    QString date;
    QString ext;
    QString filePath;

    bool operator==(const TDWItemRow &) const = default;
};

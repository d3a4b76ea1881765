#pragma once

#include "platform/store/TDWManagedObjectID.h"

#include <QString>

// What the activity monitor tells of one revision's download: the revision
// and its item's docId, account and service, as its downloader read them.
struct TDWDownloadedRevision
{
    TDWManagedObjectID docRevId;
    QString docId;
    QString accountUsername;
    QString service;
};

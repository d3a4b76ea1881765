#pragma once

#include "platform/store/TDWManagedObjectID.h"
#include "platform/store/TDWPersistentStore.h"

#include <QDateTime>
#include <QString>

class TDWEngineContext;

// What every step of one All Mail synchronisation shares: the engine it runs
// in (which outlives it), whose mail, which store, the backup iteration whose
// start time dates every record written, and what the server and the account
// said at the start.
struct TDWAllMailSyncContext
{
    const TDWEngineContext &engine;
    QString accountUsername{};
    TDWManagedObjectID backupIterationObjectID{};
    QDateTime backupIterationDate{};
    TDWPersistentStorePtr store{};
    quint32 allMailUidValidity = 0;
    bool backupUnlabeled = false;
};

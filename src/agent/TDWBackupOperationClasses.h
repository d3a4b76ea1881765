#pragma once

#include "platform/foundation/TDWClassRegistry.h"
#include "platform/foundation/TDWOperation.h"

#include <QString>

class TDWEngineContext;

// The per-service backup operations by the names the service table gives under
// "BackupOperationClass": made from the engine context, the account's user name
// and the service id, and queued on a backup run's inner queue.
using TDWBackupOperationClasses = TDWClassRegistry<TDWOperation, TDWEngineContext &, const QString &, const QString &>;

#pragma once

#include "platform/foundation/TDWError.h"

#include <cerrno>

// Errors of putting a restore's result in place (TDWRestoreTarget), in the
// domain "TDWRestoreTarget": the browser tells the user of these itself, while
// a restore step's own failures (TDWRecoveryError) are shown by the restore's
// window. Codes are errno values.
namespace TDWRestoreTargetError {

inline const QString Domain = QStringLiteral("TDWRestoreTarget");

enum Code : qint64 {
    Refused = EPERM,          // the path is the backup or data folder, or holds them
    NothingRestored = ENOENT, // the restore left nothing at the staged path
    Taken = EEXIST,           // something took the empty path while the result moved in
};

inline TDWError make(Code code, const QString &description, QVariantMap userInfo = {})
{
    return TDWError::withDescription(Domain, code, description, std::move(userInfo));
}

} // namespace TDWRestoreTargetError

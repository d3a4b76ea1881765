#pragma once

#include "platform/foundation/TDWError.h"

// Errors of verifying the backed-up files (TDWBackupVerifier).
namespace TDWBackupVerifierError {

inline const QString Domain = QStringLiteral("TDWBackupVerifier");

enum Code : qint64 {
    NoStore = 1,        // the master store or an account's store cannot be read
    NoSuchAccount = 2,  // the account asked for is not backed up here
    NoBackupFolder = 3, // the chosen backup folder is absent (a disk not mounted)
    Cancelled = 4,
    RepairFailed = 5,   // the damaged files could not be marked for download again
};

inline TDWError make(Code code, const QString &description, QVariantMap userInfo = {})
{
    return TDWError::withDescription(Domain, code, description, std::move(userInfo));
}

} // namespace TDWBackupVerifierError

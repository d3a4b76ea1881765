#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWOperation.h"
#include "platform/foundation/TDWSafeFile.h"

#include <QString>
#include <QStringList>

#include <memory>

class TDWRecoveryRelay;
class TDWRestoreFolders;

// One step of a restore request: copies one backed-up file to its target, or
// makes one mailbox folder, and reports the outcome through the request's
// relay. The target is the destination folder (the root of `folders`) and the
// safe components below it; the folders on the way are checked again when the
// step runs (`folders`, shared by the request's steps, makes each once), so a
// link put there meanwhile is refused rather than followed.
class TDWRecoveryOperation : public TDWOperation
{
    Q_OBJECT

public:
    enum RecoveryType : qint32 { File = 0, Mailbox = 2 };

    // `sourcePath` is the checked backed-up file, of `sourceSize` bytes (as
    // the check found it; the progress counts it), or empty with `sourceError`
    // saying why there is none: the step then fails when it runs. `target`:
    // Staged inside a staging folder, else CreateOnly.
    static std::shared_ptr<TDWRecoveryOperation> forFile(std::shared_ptr<TDWRecoveryRelay> relay, const QString &sourcePath, qint64 sourceSize,
                                                         const TDWError &sourceError, std::shared_ptr<TDWRestoreFolders> folders,
                                                         const QStringList &targetComponents, TDWSafeFile::Target target);
    static std::shared_ptr<TDWRecoveryOperation> forMailbox(std::shared_ptr<TDWRecoveryRelay> relay, std::shared_ptr<TDWRestoreFolders> folders,
                                                            const QStringList &targetComponents, const QString &uuid);

    RecoveryType recoveryType() const { return m_recoveryType; }
    const QString &sourcePath() const { return m_sourcePath; }
    QString destPath() const;
    const QString &uuid() const { return m_uuid; }

protected:
    void main() override;

private:
    TDWRecoveryOperation(std::shared_ptr<TDWRecoveryRelay> relay, RecoveryType type, std::shared_ptr<TDWRestoreFolders> folders,
                         const QStringList &targetComponents);
    bool isBelowDestination(TDWError *error) const;
    bool copyFile(TDWError *error) const;
    bool makeMailbox(TDWError *error) const;

    const std::shared_ptr<TDWRecoveryRelay> m_relay;
    const RecoveryType m_recoveryType;
    const std::shared_ptr<TDWRestoreFolders> m_folders;
    const QString m_destRoot;
    const QStringList m_targetComponents;
    QString m_sourcePath;
    qint64 m_sourceSize = 0;
    TDWError m_sourceError;
    TDWSafeFile::Target m_target = TDWSafeFile::Target::CreateOnly;
    QString m_uuid;
};

#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWOperation.h"
#include "platform/foundation/TDWSafeFile.h"

#include <QString>
#include <QStringList>

#include <memory>

class TDWRecoveryRelay;
class TDWRestoreFolders;

// One step of a restore request: copies backed-up files to their targets, one
// after another, or makes one mailbox folder, and reports the outcome of each
// through the request's relay. A target is the destination folder (the root
// of `folders`) and the safe components below it; the folders on the way are
// checked again when the file is copied (`folders`, shared by the request's
// steps, makes each once), so a link put there meanwhile is refused rather
// than followed. A cancel or a failure stops the step before its next file.
class TDWRecoveryOperation : public TDWOperation
{
    Q_OBJECT

public:
    enum RecoveryType : qint32 { File = 0, Mailbox = 2 };

    // `sourcePath` is the checked backed-up file, of `sourceSize` bytes (as
    // the check found it; the progress counts it), or empty with `sourceError`
    // saying why there is none: the step then fails when it comes to it.
    struct FileCopy
    {
        QString sourcePath;
        qint64 sourceSize = 0;
        TDWError sourceError;
        QStringList targetComponents;
    };

    // `target`: Staged inside a staging folder, else CreateOnly.
    static std::shared_ptr<TDWRecoveryOperation> forFile(std::shared_ptr<TDWRecoveryRelay> relay, const QString &sourcePath, qint64 sourceSize,
                                                         const TDWError &sourceError, std::shared_ptr<TDWRestoreFolders> folders,
                                                         const QStringList &targetComponents, TDWSafeFile::Target target);
    // Several files in one step, each reported on its own: a request of
    // thousands of small files pays its queue once for a few of them.
    static std::shared_ptr<TDWRecoveryOperation> forFiles(std::shared_ptr<TDWRecoveryRelay> relay, QList<FileCopy> files,
                                                          std::shared_ptr<TDWRestoreFolders> folders, TDWSafeFile::Target target);
    static std::shared_ptr<TDWRecoveryOperation> forMailbox(std::shared_ptr<TDWRecoveryRelay> relay, std::shared_ptr<TDWRestoreFolders> folders,
                                                            const QStringList &targetComponents, const QString &uuid);

    RecoveryType recoveryType() const { return m_recoveryType; }
    const QString &uuid() const { return m_uuid; }
    // How many outcomes the step reports: one for each file, one for a mailbox.
    qint64 reportCount() const { return m_recoveryType == Mailbox ? 1 : m_files.size(); }

protected:
    void main() override;

private:
    TDWRecoveryOperation(std::shared_ptr<TDWRecoveryRelay> relay, RecoveryType type, std::shared_ptr<TDWRestoreFolders> folders);
    bool isBelowDestination(const QStringList &components, const QString &destPath, TDWError *error) const;
    bool copyFile(const FileCopy &file, const QString &destPath, TDWError *error) const;
    bool makeMailbox(const QString &destPath, TDWError *error) const;
    // Logs and reports a failure: the request stops.
    void fail(const QString &sourcePath, const QString &destPath, const TDWError &error);

    const std::shared_ptr<TDWRecoveryRelay> m_relay;
    const RecoveryType m_recoveryType;
    const std::shared_ptr<TDWRestoreFolders> m_folders;
    const QString m_destRoot;
    QList<FileCopy> m_files;
    TDWSafeFile::Target m_target = TDWSafeFile::Target::CreateOnly;
    QStringList m_mailboxComponents;
    QString m_uuid;
};

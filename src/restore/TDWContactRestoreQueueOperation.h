#pragma once

#include "restore/TDWStandardRestoreQueueOperation.h"

// The contacts as they stood at the date: each group as a folder of its
// members under "Contact Groups", and every contact under "All Contacts";
// both folders are made even when they stay empty.
class TDWContactRestoreQueueOperation : public TDWStandardRestoreQueueOperation
{
    Q_OBJECT

public:
    using TDWStandardRestoreQueueOperation::TDWStandardRestoreQueueOperation;

protected:
    void main() override;

private:
    // The items of `docType` into `folderName`; false when the builder must stop.
    bool addDocType(const QString &docType, const QString &folderName, QList<TDWQueuedFileCopyRestore> &results);
};

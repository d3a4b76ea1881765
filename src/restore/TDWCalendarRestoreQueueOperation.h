#pragma once

#include "restore/TDWStandardRestoreQueueOperation.h"

// The calendars of the account as they stood at the date: those it owns
// under "My Calendars", the others under "Other Calendars" (each folder made
// only when it has calendars). A calendar list that cannot be read fails the
// export rather than passing for an empty one.
class TDWCalendarRestoreQueueOperation : public TDWStandardRestoreQueueOperation
{
    Q_OBJECT

public:
    using TDWStandardRestoreQueueOperation::TDWStandardRestoreQueueOperation;

protected:
    void main() override;

private:
    // One group of calendars into `folderName`; false when the builder must stop.
    bool addCalendars(const QString &datedPredicate, const QString &currentPredicate, const QString &folderName,
                      QList<TDWQueuedFileCopyRestore> &results);
};

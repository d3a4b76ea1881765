#pragma once

#include "platform/notify/TDWNotificationString.h"

// Every notification the program posts, and the user-info keys each carries.
// The texts are kept as they always were: logs and tools may show them.
struct TDWNotifications
{
    // Keys shared by many notifications.
    static constexpr TDWNotificationKey AccountUsernameKey{"accountUsername"};
    static constexpr TDWNotificationKey ServiceKey{"service"};

    // Accounts. Each carries AccountUsernameKey.
    static constexpr TDWNotificationName NewAccount{"newAccount"};
    static constexpr TDWNotificationName AccountUpdate{"accountUpdate"};
    static constexpr TDWNotificationName DeletedAccount{"deletedAccount"};
    // The account has to be signed in to again.
    static constexpr TDWNotificationName NeedsAuthChange{"not_needs_auth_change"};
    // A window chose the account to show; AccountUsernameKey, absent for none.
    static constexpr TDWNotificationName UsernameSelected{"usernameSelected"};
    static constexpr TDWNotificationName FirstTimeDone{"firsttimedone"};

    // An account's mail labels, or the choice of those backed up, changed:
    // AccountUsernameKey, and SetNewKey when the user chose them.
    static constexpr TDWNotificationName MailFolderListChanged{"mailfolderlistchanged"};
    static constexpr TDWNotificationName MailFolderSelectionsChanged{"mailfolderselectionschanged"};
    static constexpr TDWNotificationKey SetNewKey{"setnew"};

    // Settings.
    static constexpr TDWNotificationName ExcludeRulesChanged{"excluderuleschanged"};
    static constexpr TDWNotificationName CalendarAccessSettingsChanged{"not_changed_calendar_access_settings"};

    // Backup cycles and what pauses them.
    static constexpr TDWNotificationName BackupInProgress{"backupInProgress"};
    static constexpr TDWNotificationName FailedBackup{"failedBackup"};
    static constexpr TDWNotificationName OutsideOpStarted{"outsideopstarted"};
    static constexpr TDWNotificationName OutsideOpFinished{"outsideopfinished"};
    static constexpr TDWNotificationName RecoveryInProgress{"recovery_in_progress"};
    static constexpr TDWNotificationName RecoveryComplete{"recovery_complete"};
    static constexpr TDWNotificationName GlobalBackupStatusChange{"NOTIFICATION_GLOBAL_BACKUP_OPERATION_STATUS_CHANGE"};

    // Item lists of one account and service: AccountUsernameKey, ServiceKey.
    static constexpr TDWNotificationName IndexRetrievalStatusChange{"indexretrievalstatuschange"};
    static constexpr TDWNotificationName IndexRetrievalSucceeded{"NOTIFICATION_INDEXRETRIEVAL_SUCCEEDED"};
    // Also ErrorMessageKey when there is a message.
    static constexpr TDWNotificationName IndexRetrievalFailed{"NOTIFICATION_INDEXRETRIEVAL_FAILED"};
    static constexpr TDWNotificationKey ErrorMessageKey{"errormessage"};
    // Also NumObjectsRetrievedKey, and PctCompleteKey when the share done is known.
    static constexpr TDWNotificationName IndexRetrievalStarted{"NOTIFICATION_INDEXRETRIEVAL_STARTED"};
    static constexpr TDWNotificationKey NumObjectsRetrievedKey{"num_objects_retrieved"};
    static constexpr TDWNotificationKey PctCompleteKey{"pctcomplete"};

    // One item's revision: DocIdKey, DocRevObjectIdKey, AccountUsernameKey and
    // (but for ToggleIncludeInStatus) ServiceKey.
    static constexpr TDWNotificationName RetrievalStarted{"retrievalstarted"};
    // Also DocRevStatusKey, the revision's export status.
    static constexpr TDWNotificationName RetrievalAttempted{"retrievalattempted"};
    static constexpr TDWNotificationName ExportMissing{"exportMissing"};
    static constexpr TDWNotificationName ToggleIncludeInStatus{"toggleincludeinstatus"};
    static constexpr TDWNotificationKey DocIdKey{"docrev_docid"};
    static constexpr TDWNotificationKey DocRevObjectIdKey{"docrevobjectid"};
    static constexpr TDWNotificationKey DocRevStatusKey{"docrev_status"};
    // Every revision not backed up was marked missing; carries nothing.
    static constexpr TDWNotificationName AllMissing{"allmissing"};

    // A row of a browser's item list changed: ItemKey, the new row.
    static constexpr TDWNotificationName ItemChanged{"itemchanged"};
    static constexpr TDWNotificationKey ItemKey{"item"};
};

/*
 * Fills each class registry that is a part of the engine context with the types the service table
 * can name, so that a string read from the table later builds an object of the registered type.
 * The allocator policy is applied first. Then one registry after another is filled by
 * registerClass<T>(key) calls, where the key is the exact text the table holds. For most entries
 * that text is the type's own name written out. Nothing here reads the table or starts a thread.
 */
#include "app/TDWRegisterClasses.h"

#include "accounts/TDWApiPreflightOperation.h"
#include "accounts/TDWPreflight.h"
#include "agent/TDWApiBackupOperation.h"
#include "agent/TDWBackupOperationClasses.h"
#include "common/TDWEngineContext.h"
#include "mail/TDWMailBackupOperation.h"
#include "mail/TDWMailPreflightOperation.h"
#include "platform/foundation/TDWMallocPolicy.h"
#include "prefs/TDWDiagnosticCal.h"
#include "prefs/TDWDiagnosticDocs.h"
#include "prefs/TDWItemDiagnostic.h"
#include "prefs/TDWStoredEntryDiagnostic.h"
#include "restore/TDWCalendarRestoreQueueOperation.h"
#include "restore/TDWContactRestoreQueueOperation.h"
#include "restore/TDWMailRestoreQueueOperation.h"
#include "restore/TDWReaderRestoreQueueOperation.h"
#include "restore/TDWStandardRestoreQueueOperation.h"
#include "services/TDWCalendarDatabaseUpdateOperation.h"
#include "services/TDWCalendarExportOperation.h"
#include "services/TDWCalendarListParser.h"
#include "services/TDWCalendarServiceDelegate.h"
#include "services/TDWContactExportOperation.h"
#include "services/TDWContactsServiceDelegate.h"
#include "services/TDWDocListParser.h"
#include "services/TDWDocListRetrievalOperation.h"
#include "services/TDWDocsServiceDelegate.h"
#include "services/TDWDriveListParser.h"
#include "services/TDWParserFactory.h"
#include "services/TDWPicasaServiceDelegate.h"
#include "services/TDWReaderServiceDelegate.h"
#include "services/TDWReaderSubscriptionListParser.h"
#include "services/TDWReaderTagListParser.h"
#include "services/TDWServiceDelegate.h"
#include "services/TDWStraightDownloadOperation.h"
#include "services/TDWTaskListExportOperation.h"
#include "services/TDWTaskListParser.h"

void TDWRegisterClasses(TDWEngineContext &engine)
{
    // Before the first check or backup starts its worker and connection threads.
    TDWMallocPolicy::applyToProcess();

    // Each key is a literal equal to the class's name, and the table must carry that exact text.
    // Renaming a class keeps lookups working only while this literal stays unchanged.
    TDWPreflightClasses &preflights = engine.part<TDWPreflightClasses>();
    preflights.registerClass<TDWApiPreflightOperation>(QStringLiteral("TDWApiPreflightOperation"));
    preflights.registerClass<TDWMailPreflightOperation>(QStringLiteral("TDWMailPreflightOperation"));

    // Backup operations are keyed the same way. TDWApiBackupOperation also defines the
    // ListRetrievalClass key used further down.
    TDWBackupOperationClasses &backupOperations = engine.part<TDWBackupOperationClasses>();
    backupOperations.registerClass<TDWApiBackupOperation>(QStringLiteral("TDWApiBackupOperation"));
    backupOperations.registerClass<TDWMailBackupOperation>(QStringLiteral("TDWMailBackupOperation"));

    // Four export types, each under its own name.
    TDWExportOperationClasses &exports = engine.part<TDWExportOperationClasses>();
    exports.registerClass<TDWContactExportOperation>(QStringLiteral("TDWContactExportOperation"));
    exports.registerClass<TDWStraightDownloadOperation>(QStringLiteral("TDWStraightDownloadOperation"));
    exports.registerClass<TDWTaskListExportOperation>(QStringLiteral("TDWTaskListExportOperation"));
    exports.registerClass<TDWCalendarExportOperation>(QStringLiteral("TDWCalendarExportOperation"));

    // This key is not a literal: it comes from TDWCalendarDatabaseUpdate::ClassName. The
    // registration and any code that names the update class through that constant therefore stay
    // in step.
    engine.part<TDWCalendarUpdateClasses>().registerClass<TDWCalendarDatabaseUpdateOperation>(TDWCalendarDatabaseUpdate::ClassName);
    // The list retrieval key is likewise the constant TDWApiBackupOperation::ListRetrievalClass,
    // not a string written here.
    engine.part<TDWListRetrievalClasses>().registerClass<TDWDocListRetrievalOperation>(TDWApiBackupOperation::ListRetrievalClass);

    // Six parser types, one for each list format whose parser the table can name.
    TDWParserClasses &parsers = engine.part<TDWParserClasses>();
    parsers.registerClass<TDWDocListParser>(QStringLiteral("TDWDocListParser"));
    parsers.registerClass<TDWReaderTagListParser>(QStringLiteral("TDWReaderTagListParser"));
    parsers.registerClass<TDWReaderSubscriptionListParser>(QStringLiteral("TDWReaderSubscriptionListParser"));
    parsers.registerClass<TDWDriveListParser>(QStringLiteral("TDWDriveListParser"));
    parsers.registerClass<TDWCalendarListParser>(QStringLiteral("TDWCalendarListParser"));
    parsers.registerClass<TDWTaskListParser>(QStringLiteral("TDWTaskListParser"));

    // Five service delegates, each keyed by its own class name.
    TDWServiceDelegateClasses &delegates = engine.part<TDWServiceDelegateClasses>();
    delegates.registerClass<TDWDocsServiceDelegate>(QStringLiteral("TDWDocsServiceDelegate"));
    delegates.registerClass<TDWContactsServiceDelegate>(QStringLiteral("TDWContactsServiceDelegate"));
    delegates.registerClass<TDWCalendarServiceDelegate>(QStringLiteral("TDWCalendarServiceDelegate"));
    delegates.registerClass<TDWReaderServiceDelegate>(QStringLiteral("TDWReaderServiceDelegate"));
    delegates.registerClass<TDWPicasaServiceDelegate>(QStringLiteral("TDWPicasaServiceDelegate"));

    // Two dedicated diagnostic types here, then one shared type registered under three names
    // below.
    TDWItemDiagnosticClasses &diagnostics = engine.part<TDWItemDiagnosticClasses>();
    diagnostics.registerClass<TDWDiagnosticDocs>(QStringLiteral("TDWDiagnosticDocs"));
    diagnostics.registerClass<TDWDiagnosticCal>(QStringLiteral("TDWDiagnosticCal"));
    // Contacts, Reader items and Picasa Web items show what was stored, alike.
    diagnostics.registerClass<TDWStoredEntryDiagnostic>(QStringLiteral("TDWDiagnosticContacts"));
    // One type may sit under several keys: each of these three names builds a
    // TDWStoredEntryDiagnostic.
    diagnostics.registerClass<TDWStoredEntryDiagnostic>(QStringLiteral("TDWDiagnosticReader"));
    diagnostics.registerClass<TDWStoredEntryDiagnostic>(QStringLiteral("TDWDiagnosticPicasaWeb"));

    // Five restore-queue operation types, found through each service's restoreQueueOperationClass
    // entry. This is the last registry filled.
    TDWRestoreQueueOperationClasses &exportBuilders = engine.part<TDWRestoreQueueOperationClasses>();
    exportBuilders.registerClass<TDWStandardRestoreQueueOperation>(QStringLiteral("TDWStandardRestoreQueueOperation"));
    exportBuilders.registerClass<TDWCalendarRestoreQueueOperation>(QStringLiteral("TDWCalendarRestoreQueueOperation"));
    exportBuilders.registerClass<TDWContactRestoreQueueOperation>(QStringLiteral("TDWContactRestoreQueueOperation"));
    exportBuilders.registerClass<TDWMailRestoreQueueOperation>(QStringLiteral("TDWMailRestoreQueueOperation"));
    exportBuilders.registerClass<TDWReaderRestoreQueueOperation>(QStringLiteral("TDWReaderRestoreQueueOperation"));
}

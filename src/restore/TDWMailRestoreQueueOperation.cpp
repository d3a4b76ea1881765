/*
 * Lays out the account's mail at the snapshot date as one mailbox per backed-up label, plus one
 * for unlabeled messages when that setting was on. main reads the settings at the date and, for
 * Maildir, opens the root. It then calls addMailbox for Unlabeled and for each folder in turn,
 * with mailboxPath giving each one a unique path. addMailbox writes an mbox or a Maildir whole
 * through a TDWMailboxWriter. For mailbox folders it makes the folder and appends source and
 * destination copies to the results. main passes the results to setResults only after every
 * mailbox has succeeded; any failure logs and returns with no results.
 */
#include "restore/TDWMailRestoreQueueOperation.h"

#include "browser/TDWNodePredicates.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupSettingHistory.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWMailUtils.h"
#include "platform/foundation/TDWLog.h"
#include "platform/imap/TDWImapModifiedUtf7.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWMailboxWriter.h"
#include "restore/TDWMaildirWriter.h"
#include "restore/TDWRestorePaths.h"

#include <QCoreApplication>
#include <QUuid>

namespace {

const QString MailboxExtension = QStringLiteral("mbox");

// Null when there is no store manager or the account has no mail store. Each caller either treats
// that as an error or falls back to the current setting.
TDWPersistentStorePtr mailStore(const TDWEngineContext &engine, const QString &username)
{
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine.masterStore().storeMgr();
    return storeMgr ? storeMgr->storeForAccountUsername(username, TDWServiceIds::Mail) : nullptr;
}

} // namespace

void TDWMailRestoreQueueOperation::main()
{
    if (isCancelled())
        return;
    const std::unique_ptr<TDWManagedObjectContext> moc = engine().masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    const TDWPersistentStorePtr store = mailStore(engine(), accountUsername());
    QList<TDWQueuedFileCopyRestore> results;
    QSet<QString> usedNames;
    TDWError error;

    const TDWAccount::Ptr account = TDWAccount::byUsername(accountUsername(), *moc, nullptr);
    // The account's current flag is the fallback when the setting has no history at the date. It
    // is false when no account is found.
    const bool unlabeled = settingAtDate(QStringLiteral("backupunlabeled"), account && account->backupUnlabeled());
    if (isCancelled())
        return;
    if (mailboxFormat() == TDWMailboxFormat::Maildir) {
        // The root is a Maildir itself (INBOX), whatever else there is.
        TDWMaildirWriter root(topLevelDirPath());
        // Failing here returns before any mailbox is made, so no results are set.
        if (!root.open(&error)) {
            tdwLog(QStringLiteral("ERROR: Unable to create directory at %1").arg(topLevelDirPath()));
            return;
        }
    }
    // Unlabeled claims its name first. A label spelled the same way then gets the unique variant
    // from uniqueName.
    if (unlabeled) {
        QString label = QCoreApplication::translate("TDWMailRestoreQueueOperation", "Unlabeled");
        if (mailboxFormat() == TDWMailboxFormat::Maildir)
            label = TDWImapModifiedUtf7::encode(label); // as the server would spell it
        if (!addMailbox(mailboxPath(label, usedNames), TDWNodePredicates::unlabeledMailPredicate(snapshotDate()), results))
            return;
    }
    if (isCancelled())
        return;

    const std::optional<QList<TDWMailFolder::Ptr>> folders =
        store ? TDWMailFolder::byStore(store, snapshotDate(), *moc, &error) : std::nullopt;
    // Both a missing store and a failed fetch end here, and the log says which one it was.
    if (!folders) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve mail folders in TDWMailRestoreQueueOperation: %1")
                   .arg(store ? error.description() : QStringLiteral("no mail store")));
        return;
    }
    for (const TDWMailFolder::Ptr &folder : *folders) {
        if (isCancelled())
            return;
        // The setting is kept per folder path. A folder whose backup was off at the date gets no
        // mailbox.
        if (!settingAtDate(QStringLiteral("backupmailfolder:%1").arg(folder->folderPath()), folder->backup()))
            continue;
        // Maildir folder names are the server's spelling (modified UTF-7), as mail servers keep
        // and read them; a label whose spelling the backup did not keep is spelled so.
        QString label = folder->folderPath();
        if (mailboxFormat() == TDWMailboxFormat::Maildir)
            label = folder->encodedFolderPath().isEmpty() ? TDWImapModifiedUtf7::encode(label) : folder->encodedFolderPath();
        if (!addMailbox(mailboxPath(label, usedNames), TDWNodePredicates::childOfMailFolderPredicate(folder->objectID(), snapshotDate()), results))
            return;
    }
    setResults(std::move(results));
}

QString TDWMailRestoreQueueOperation::mailboxPath(const QString &label, QSet<QString> &usedNames) const
{
    // In Maildir, INBOX in any case maps to the root opened in main and is not entered in
    // usedNames. Other labels are split on "/" with empty parts dropped, so "Work//Projects/"
    // gives the same name as "Work/Projects", and that name is made unique without an extension.
    if (mailboxFormat() == TDWMailboxFormat::Maildir) {
        if (label.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
            return topLevelDirPath();
        const QString name = TDWMaildirWriter::subfolderName(label.split(QLatin1Char('/'), Qt::SkipEmptyParts));
        return topLevelDirPath() + QLatin1Char('/') + TDWRestorePaths::uniqueName(name, QString(), usedNames);
    }
    // The safe-name function drops a "/", which would run "Work/Projects" together.
    QString flat = label;
    // For every format other than Maildir, "Work/Projects" becomes "Work Projects". After
    // mailboxFolderName, uniqueName adds the "mbox" extension, giving "Work Projects.mbox".
    flat.replace(QLatin1Char('/'), QLatin1Char(' '));
    return topLevelDirPath() + QLatin1Char('/') + TDWRestorePaths::uniqueName(TDWMailUtils::mailboxFolderName(flat), MailboxExtension, usedNames);
}

bool TDWMailRestoreQueueOperation::settingAtDate(const QString &settingName, bool current) const
{
    // An invalid snapshot date means now, so the current value decides. Otherwise a setting
    // history found for the store at the date decides, and without one the current value does.
    if (!snapshotDate().isValid())
        return current;
    const TDWPersistentStorePtr store = mailStore(engine(), accountUsername());
    if (!store)
        return current;
    const std::unique_ptr<TDWManagedObjectContext> moc = engine().masterStore().newMoc();
    // Each call uses its own context, reset on leaving, apart from the one held in main.
    const TDWContextReset resetContext(moc.get());
    const TDWBackupSettingHistory::Ptr history = TDWBackupSettingHistory::currentForStore(store, settingName, snapshotDate(), *moc);
    return history ? history->backupEnabled() : current;
}

bool TDWMailRestoreQueueOperation::addMailbox(const QString &mailboxPath, const TDWPredicate &messagePredicate,
                                              QList<TDWQueuedFileCopyRestore> &results)
{
    // The uuid names the mailbox folder and, through mailboxMessageFolder and mailboxMessagePath,
    // its message folders.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Null for a mailbox folder, whose messages are copied after the builders.
    const std::unique_ptr<TDWMailboxWriter> writer = TDWMailboxWriter::create(mailboxFormat(), mailboxPath, TDWSafeFile::Target::Staged);
    TDWError error;
    // With a writer the writer is opened. Without one, the mailbox folder is created under the
    // uuid.
    if (writer ? !writer->open(&error) : !TDWMailUtils::createMailboxDirectoryAtPath(mailboxPath, uuid)) {
        tdwLog(QStringLiteral("ERROR: Unable to create directory at %1").arg(mailboxPath));
        return false;
    }
    const std::unique_ptr<TDWManagedObjectContext> moc = engine().masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    const TDWPersistentStorePtr store = mailStore(engine(), accountUsername());
    const std::optional<QList<TDWDocRev::Ptr>> messages =
        store ? TDWDocRev::withPredicate(messagePredicate, {}, {store}, TDWDocRev::NoLimit, 0, *moc, &error) : std::nullopt;
    if (!messages) {
        tdwLog(QStringLiteral("ERROR: Unable to fetch the messages of the mailbox %1: %2")
                   .arg(mailboxPath, store ? error.description() : QStringLiteral("no mail store")));
        return false;
    }
    const QString itemsFolder = TDWFileMgr::backedUpItemsPathForService(service());
    // number advances only when a copy is added to the results. Revisions without a backup
    // therefore leave no gap: with A, then B without a backup, then C, A is 1 and C is 2.
    qint64 number = 1;
    for (TDWDocRev::Ptr revision : *messages) {
        if (isCancelled())
            return false;
        const QString messageFolder = TDWMailUtils::mailboxMessageFolder(uuid, number);
        // Only mailbox folders need these folders; writers lay out their own files.
        if (!writer && !TDWRestorePaths::makeFolders(mailboxPath, messageFolder.split(QLatin1Char('/')), &error)) {
            tdwLog(QStringLiteral("ERROR: Unable to create directory at %1: %2").arg(mailboxPath + QLatin1Char('/') + messageFolder, error.description()));
            return false;
        }
        if (revision->exportStatus() != TDWDocRev::BackedUp) {
            // A store that cannot be read is no message without a backup: that would drop it silently.
            TDWError lookupError;
            revision = TDWDocRev::bestRetrievalCandidateForDocRevId(revision->objectID(), *moc, &lookupError);
            if (!lookupError.isNull()) {
                tdwLog(QStringLiteral("ERROR: Unable to find the backed-up revision of a message of %1: %2").arg(mailboxPath, lookupError.description()));
                return false;
            }
        }
        // A null candidate means the message has no backed-up file, so it is skipped. A lookup
        // error fails the mailbox instead.
        if (!revision)
            continue;
        const QString source = TDWRestorePaths::sourceInItemsFolder(itemsFolder, revision->filePath(), &error);
        // A message whose file cannot be located fails the whole mailbox rather than being
        // dropped.
        if (source.isEmpty()) {
            tdwLog(QStringLiteral("ERROR: Unable to export a message of %1: %2").arg(mailboxPath, error.description()));
            return false;
        }
        if (writer) {
            // Writers take the message directly and do not use number.
            if (!writer->add(TDWMailboxMessage::forRevision(*revision, source), &error)) {
                tdwLog(QStringLiteral("ERROR: Unable to export a message of %1: %2").arg(mailboxPath, error.description()));
                return false;
            }
            continue;
        }
        results.append({source, mailboxPath + QLatin1Char('/') + TDWMailUtils::mailboxMessagePath(uuid, number)});
        ++number;
    }
    // The mailbox is only complete once it is closed. A failed close fails the mailbox just as a
    // failed add does.
    if (writer && !writer->close(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to write the mailbox %1: %2").arg(mailboxPath, error.description()));
        return false;
    }
    return true;
}

/*
 * Turns an IMAP folder list into a table of paths and flag names, and keeps an account's stored
 * mail folder records in step with that table. It also offers small helpers for Gmail paths and
 * the on-disk mailbox layout. updateAccount reads the account's current folder records and
 * refreshes their decoded paths. It then records and types each listed folder through the service
 * table's special labels, refuses when a required special folder went untyped, and only after that
 * closes records whose encoded path left the list. The anonymous helpers share the system-parent
 * list and the folderType constants, and every change stays unsaved in the account's own managed
 * object context.
 */
#include "mail/TDWMailUtils.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMailItem.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/imap/TDWImapModifiedUtf7.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Gmail names its system folders under one of two parents, depending on the
// account's country; both must be treated alike.
const QStringList &SystemParents = TDWMailFolder::systemParents();

bool isSystemParent(const QString &path)
{
    // Exact match only: a system parent itself counts here, but a folder beneath one does not.
    return SystemParents.contains(path);
}

bool isUnderSystemParent(const QString &path)
{
    // This is a plain prefix test with no separator, so the parent itself and every path that
    // begins with its characters count as under it.
    return std::any_of(SystemParents.begin(), SystemParents.end(), [&](const QString &parent) { return path.startsWith(parent); });
}

// Chats are no mail label worth backing up, whichever parent holds them.
bool isChatsFolder(const QString &path)
{
    // Only the direct child named "Chats" matches; a deeper path such as parent + "/Chats/Old"
    // does not.
    return std::any_of(SystemParents.begin(), SystemParents.end(),
                       [&](const QString &parent) { return path == parent + QStringLiteral("/Chats"); });
}

// INBOX is the one name IMAP compares without regard to case.
bool isInbox(const QString &path)
{
    return path.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
}


// folderType values of the special folders that get records of their own.
constexpr qint64 InboxFolderType = 2;
constexpr qint64 SentFolderType = 3;
constexpr qint64 DraftsFolderType = 4;
// A special folder that gets no record (Spam, Starred, Trash).
constexpr qint64 UnrecordedFolderType = 6;

// Null when the master store has no store manager, or when that manager has no mail store for this
// username.
TDWPersistentStorePtr mailStoreOf(const TDWEngineContext &engine, const QString &username)
{
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine.masterStore().storeMgr();
    return storeMgr ? storeMgr->storeForAccountUsername(username, TDWServiceIds::Mail) : nullptr;
}

// The current folder records of the account, in its own context.
std::optional<QList<TDWMailFolder::Ptr>> currentFoldersOf(const TDWEngineContext &engine, TDWAccount &account)
{
    const TDWPersistentStorePtr store = mailStoreOf(engine, account.username());
    TDWManagedObjectContext *moc = account.managedObjectContext();
    // Both the store and the account's context are needed; returning nullopt rather than an empty
    // list lets callers tell unreadable records from an account with no folders.
    if (!store || !moc)
        return std::nullopt;
    return TDWMailFolder::byStore(store, QDateTime(), *moc, nullptr);
}

// Whether any of the message's folder links is current and to a current folder.
bool isInACurrentFolder(const TDWDoc &message)
{
    const QList<TDWMailItem::Ptr> items = message.mailItems();
    // A message stays labelled while at least one of its links is current and points to a current
    // folder; a link to a folder closed earlier does not count.
    return std::any_of(items.begin(), items.end(), [](const TDWMailItem::Ptr &item) {
        const TDWMailFolder::Ptr folder = item->mailFolder();
        return item->current() && folder && folder->current();
    });
}

void closeFolder(TDWMailFolder &folder, const QDateTime &date)
{
    // The folder is marked not current before its messages are checked, so isInACurrentFolder no
    // longer counts this folder's own links; in the other order, every message in it would still
    // look labelled.
    folder.setObsoletedDate(date);
    folder.setCurrent(false);
    for (const TDWMailItem::Ptr &item : folder.mailItems()) {
        const std::shared_ptr<TDWDoc> message = item->messageDoc();
        if (message && !isInACurrentFolder(*message))
            message->setIsUnlabeledMessage(true);
    }
}

// Records follow the decoding rules in force, and Inbox has one name however it was listed.
void refreshFolderPaths(const QList<TDWMailFolder::Ptr> &folders)
{
    for (const TDWMailFolder::Ptr &folder : folders) {
        if (folder->folderType() == InboxFolderType) {
            // Both the readable and the encoded form are pinned to "INBOX", whatever case the
            // record had before.
            folder->setFolderPath(QStringLiteral("INBOX"));
            folder->setEncodedFolderPath(QStringLiteral("INBOX"));
        } else {
            // Decoding again from the stored encoded form applies the current decoding rules to
            // older records; a path with an invalid run keeps its encoded form.
            folder->setFolderPath(TDWMailUtils::decodedFolderPath(folder->encodedFolderPath()));
        }
    }
}

// The first special label, in the table's order, whose flag the folder carries
// types it; none: a user label.
const TDWSpecialMailLabel *specialLabelFor(const QSet<QString> &flags, const QList<TDWSpecialMailLabel> &labels)
{
    // When a folder carries several special flags, the label that comes first in the table wins.
    // The returned pointer points into `labels`, so it is valid only while that list lives.
    for (const TDWSpecialMailLabel &label : labels) {
        if (flags.contains(label.flag))
            return &label;
    }
    return nullptr;
}

// Whether a new record is backed up, and the tag its messages carry.
void setBackupAndTag(TDWMailFolder &folder, const TDWAccount &account, const QString &encodedPath,
                     const std::optional<QSet<QString>> &includedUserLabels)
{
    switch (folder.folderType()) {
    case TDWMailFolder::LabelFolderType:
        // With a set, only readable paths in it are backed up; without one, the account's
        // autoAddNewLabels setting decides.
        folder.setBackup(includedUserLabels ? includedUserLabels->contains(folder.folderPath()) : account.autoAddNewLabels());
        folder.setMessageTag(encodedPath);
        break;
    case InboxFolderType:
        folder.setBackup(true);
        folder.setMessageTag(QStringLiteral("\\Inbox"));
        break;
    case SentFolderType:
        folder.setBackup(true);
        folder.setMessageTag(QStringLiteral("\\Sent"));
        break;
    case DraftsFolderType:
        folder.setBackup(true);
        folder.setMessageTag(QStringLiteral("\\Draft"));
        break;
    // All Mail itself is never backed up as a folder, and its records use a fixed tag rather than
    // their path.
    case TDWMailFolder::AllMailFolderType:
        folder.setBackup(false);
        folder.setMessageTag(QStringLiteral("-----allmail-----"));
        break;
    // Any other special type, such as one from the service table beyond these four, is backed up
    // and tagged by its encoded path.
    default:
        folder.setBackup(true);
        folder.setMessageTag(encodedPath);
        break;
    }
}

// Brings the record of one listed folder up to date, or makes one. False only
// when a new record cannot be made.
bool recordListedFolder(TDWAccount &account, const TDWPersistentStorePtr &store, const QString &encodedPath, qint64 folderType,
                        const std::optional<QSet<QString>> &includedUserLabels, const QDateTime &iterationDate)
{
    // The chat folder is skipped before any lookup, so it never gets a record and no last-seen
    // date.
    if (folderType == TDWMailFolder::LabelFolderType && isChatsFolder(encodedPath))
        return true;
    const QString path = TDWMailUtils::decodedFolderPath(encodedPath);
    TDWManagedObjectContext *moc = account.managedObjectContext();
    // The lookup is by decoded path among current records. An existing record takes the new type
    // and date but keeps its backup flag and tag.
    if (const TDWMailFolder::Ptr existing = TDWMailFolder::currentByStore(store, path, *moc, nullptr)) {
        existing->setFolderType(folderType);
        existing->setLastSeenDate(iterationDate);
        return true;
    }
    // Spam, Starred and Trash update an existing record above but never create a new one.
    if (folderType == UnrecordedFolderType)
        return true;
    const TDWMailFolder::Ptr folder = TDWMailFolder::newWithMoc(*moc, store);
    if (!folder)
        return false;
    folder->setAccountUsername(account.username());
    folder->setFolderPath(path);
    folder->setEncodedFolderPath(encodedPath);
    folder->setFirstSeenDate(iterationDate);
    folder->setLastSeenDate(iterationDate);
    folder->setCurrent(true);
    folder->setNumMessages(-1);
    folder->setFolderType(folderType);
    setBackupAndTag(*folder, account, encodedPath, includedUserLabels);
    return true;
}

} // namespace

TDWFoldersWithFlags TDWMailUtils::foldersWithFlagsFrom(const QList<TDWImapFolder> &folders)
{
    static const QList<std::pair<int, QString>> flagNames = {
        {TDWImapFolderFlagAllMail, QStringLiteral("AllMail")},
        {TDWImapFolderFlagSent, QStringLiteral("Sent")},
        {TDWImapFolderFlagSpam, QStringLiteral("Spam")},
        {TDWImapFolderFlagStarred, QStringLiteral("Starred")},
        {TDWImapFolderFlagTrash, QStringLiteral("Trash")},
        {TDWImapFolderFlagDrafts, QStringLiteral("Drafts")},
    };

    TDWFoldersWithFlags table;
    for (const TDWImapFolder &folder : folders) {
        const int flags = folder.flags;
        // Folders that cannot be selected, and the parents themselves, are dropped; their children
        // stay in.
        if ((flags & TDWImapFolderFlagNoSelect) || isSystemParent(folder.path))
            continue;
        // A user label spelt like a system label's name must not pose as that
        // folder when the server did not flag it so.
        if (!(flags & TDWImapFolderFlagSent) && folder.path == QLatin1String("\\Sent"))
            continue;
        if (!(flags & TDWImapFolderFlagDrafts) && folder.path == QLatin1String("\\Draft"))
            continue;
        // A folder named "\Inbox" is always dropped, even when flagged, whereas "\Sent" and
        // "\Draft" stay when the server flags them so.
        if (folder.path == QLatin1String("\\Inbox"))
            continue;

        QSet<QString> names;
        // Each set bit adds its name. A folder with none of these bits keeps an empty set but
        // remains in the table, which later makes it a user label.
        for (const auto &[bit, name] : flagNames) {
            if (flags & bit)
                names.insert(name);
        }
        // Inbox is recognised either by name, in any case, or by its flag.
        if (isInbox(folder.path) || (flags & TDWImapFolderFlagInbox))
            names.insert(QStringLiteral("Inbox"));
        // Insert replaces any earlier entry, so for a path listed twice the last entry's names
        // win.
        table.insert(folder.path, names);
    }
    return table;
}

QString TDWMailUtils::decodedFolderPath(const QString &encodedPath)
{
    bool allRunsValid = true;
    const QString decoded = TDWImapModifiedUtf7::decode(encodedPath, &allRunsValid);
    // Any invalid run makes the whole encoded path come back unchanged, never a partly decoded
    // one.
    return allRunsValid ? decoded : encodedPath;
}

QStringList TDWMailUtils::userLabelsBasedOnFoldersWithFlags(const TDWEngineContext &engine, const TDWFoldersWithFlags &foldersWithFlags)
{
    QSet<QString> specialFlags;
    for (const TDWSpecialMailLabel &label : engine.serviceTable().specialMailLabels())
        specialFlags.insert(label.flag);

    QStringList labels;
    for (auto it = foldersWithFlags.cbegin(); it != foldersWithFlags.cend(); ++it) {
        // A folder is left out when any of its flag names is a special label's flag.
        if (it.value().intersects(specialFlags) || isChatsFolder(it.key()))
            continue;
        labels.append(decodedFolderPath(it.key()));
    }
    // Case only breaks ties, so the order never depends on the table's.
    std::sort(labels.begin(), labels.end(), [](const QString &a, const QString &b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        // Example: "banana", "apple" and "Banana" sort as "apple", "Banana", "banana", because
        // "Banana" and "banana" tie case-insensitively and 'B' comes before 'b' by code unit.
        return order != 0 ? order < 0 : a < b;
    });
    return labels;
}

bool TDWMailUtils::updateAccount(const TDWEngineContext &engine, TDWAccount &account, const TDWFoldersWithFlags &foldersWithFlags,
                                 const std::optional<QSet<QString>> &includedUserLabels, const QDateTime &iterationDate)
{
    const QString username = account.username();
    const std::optional<QList<TDWMailFolder::Ptr>> currentFolders = currentFoldersOf(engine, account);
    if (!currentFolders) {
        tdwLog(QStringLiteral("ERROR: Unable to find mail folders for %1").arg(username));
        return false;
    }
    // Paths are refreshed before the listed folders are matched, because recordListedFolder finds
    // existing records by their decoded path.
    refreshFolderPaths(*currentFolders);

    const QList<TDWSpecialMailLabel> specialLabels = engine.serviceTable().specialMailLabels();
    const TDWPersistentStorePtr store = mailStoreOf(engine, username);
    // Only the flag that actually typed a folder is kept. A required label whose flag appears only
    // on a folder already typed by an earlier label still counts as missing.
    QSet<QString> typingFlags; // the flags that gave a listed folder its type
    for (auto it = foldersWithFlags.cbegin(); it != foldersWithFlags.cend(); ++it) {
        const TDWSpecialMailLabel *special = specialLabelFor(it.value(), specialLabels);
        if (special)
            typingFlags.insert(special->flag);
        const qint64 folderType = special ? special->folderType : TDWMailFolder::LabelFolderType;
        // A failed record creation stops here, leaving the changes made to earlier folders in the
        // context.
        if (!recordListedFolder(account, store, it.key(), folderType, includedUserLabels, iterationDate))
            return false;
    }

    // Without a required folder the list cannot be trusted to say what vanished.
    for (const TDWSpecialMailLabel &label : specialLabels) {
        // This runs after every listed folder has been recorded but before any closing, so a
        // failure closes nothing.
        if (label.required && !typingFlags.contains(label.flag)) {
            tdwLog(QStringLiteral("ERROR: Unable to back up mail for %1 because Tidewell was unable to find the %2 folder via IMAP.")
                       .arg(username, label.label));
            return false;
        }
    }

    // Only the records read before the listing are checked, so folders recorded in this pass are
    // never closed. The match is by encoded path against the table's keys.
    for (const TDWMailFolder::Ptr &folder : *currentFolders) {
        if (!foldersWithFlags.contains(folder->encodedFolderPath()))
            closeFolder(*folder, iterationDate);
        else if (includedUserLabels && folder->folderType() == TDWMailFolder::LabelFolderType)
            folder->setBackup(includedUserLabels->contains(folder->folderPath()));
    }
    return true;
}

bool TDWMailUtils::updateAccount(const TDWEngineContext &engine, TDWAccount &account, const QSet<QString> &includedUserLabels)
{
    const std::optional<QList<TDWMailFolder::Ptr>> currentFolders = currentFoldersOf(engine, account);
    if (!currentFolders) {
        tdwLog(QStringLiteral("ERROR: Unable to find mail folders for %1").arg(account.username()));
        return false;
    }
    for (const TDWMailFolder::Ptr &folder : *currentFolders) {
        // Special folders keep their backup flag; only user labels follow the set.
        if (folder->folderType() == TDWMailFolder::LabelFolderType)
            folder->setBackup(includedUserLabels.contains(folder->folderPath()));
    }
    return true;
}

QString TDWMailUtils::allMailPathForAccountUsername(const TDWEngineContext &engine, const QString &username)
{
    // Uses a new context from the master store, not any account's context.
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWPersistentStorePtr store = mailStoreOf(engine, username);
    if (!moc || !store)
        return QString();
    const TDWMailFolder::Ptr allMail = TDWMailFolder::currentAllMailFolderByStore(store, *moc);
    return allMail ? allMail->encodedFolderPath() : QString();
}

bool TDWMailUtils::folderPathIsGmailLabel(const QString &encodedPath)
{
    // Example: "INBOX" and "[Gmail]/Sent Mail" are not labels, while "Work" is.
    return !isUnderSystemParent(encodedPath) && !isInbox(encodedPath);
}

bool TDWMailUtils::createMailboxDirectoryAtPath(const QString &path, const QString &uuid)
{
    Q_UNUSED(uuid);
    // cleanPath drops a trailing slash, so fileName below gets the last component: "/x/Work.mbox/"
    // gives "Work.mbox".
    const QString folder = QDir::cleanPath(path);
    if (!TDWPrivateFiles::makeFolder(folder)) {
        tdwLog(QStringLiteral("ERROR: Unable to create directory at “%1”").arg(path));
        return false;
    }
    // Only the last extension goes: "Q1.2024.mbox" is the mailbox "Q1.2024", ".mbox" keeps its name.
    QString name = QFileInfo(folder).fileName();
    // dot > 0 keeps a name whose only dot comes first.
    if (const qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot > 0)
        name.truncate(dot);
    const QVariantMap info = {{QStringLiteral("MailboxName"), name}};
    TDWError error;
    // The plist is written with the private file mode, like the folder itself.
    if (!TDWPropertyList::writeFile(info, QDir(folder).filePath(QStringLiteral("Info.plist")), &error, TDWPrivateFiles::FileMode)) {
        tdwLog(QStringLiteral("ERROR: Unable to write the mailbox information at “%1”: %2").arg(path, error.localizedDescription()));
        return false;
    }
    return true;
}

QString TDWMailUtils::mailboxFolderName(const QString &title)
{
    return TDWFileUtils::generateFilenameFromString(title, QStringLiteral("mbox"));
}

QString TDWMailUtils::mailboxMessageFolder(const QString &uuid, qint64 number)
{
    QStringList components;
    if (!uuid.isEmpty())
        components << uuid << QStringLiteral("Data");
    // Example: number 12345 gives thousands 12, so the digit folders are "2" then "1", and the
    // path is "<uuid>/Data/2/1/Messages". Number 999 gives "0".
    qint64 thousands = number / 1000;
    if (thousands == 0)
        components << QStringLiteral("0");
    for (; thousands != 0; thousands /= 10)
        components << QString::number(thousands % 10);
    components << QStringLiteral("Messages");
    return components.join(QLatin1Char('/'));
}

QString TDWMailUtils::mailboxMessagePath(const QString &uuid, qint64 number)
{
    // The file is named after the whole number, not its remainder within the thousand: 12345 gives
    // "12345.emlx".
    return mailboxMessageFolder(uuid, number) + QStringLiteral("/%1.emlx").arg(number);
}

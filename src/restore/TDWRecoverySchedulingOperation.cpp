#include "restore/TDWRecoverySchedulingOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWDocTreeWalk.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWMailUtils.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWMailboxWriteOperation.h"
#include "restore/TDWMailboxWriter.h"
#include "restore/TDWMaildirWriter.h"
#include "restore/TDWRecoveryOperation.h"
#include "restore/TDWRecoveryRelay.h"
#include "restore/TDWRestoreFolders.h"
#include "restore/TDWRestorePaths.h"
#include "restore/TDWRestoreSources.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <utility>

namespace {

const QString MailLabelType = QStringLiteral("imapfolder");
const QString MailboxExtension = QStringLiteral("mbox");
// Items planned on one load of their revisions and documents.
constexpr qsizetype PreloadBatch = 500;
// Files copied by one step in a staging folder, where steps run a few at a
// time: each step costs the request's queue a lock and a wake-up or two.
constexpr qsizetype StagedFilesPerStep = 16;

QString newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Where an item goes: the folder below the root, and whether it takes its own
// name there (a single top-level item takes the destination itself).
struct TDWRecoverySchedulingOperation::Placement
{
    QStringList folder; // safe components
    bool takesName = true;
    QString predeterminedName;
};

struct TDWRecoverySchedulingOperation::Item
{
    Placement placement;
    QString name;
    bool grouping = false;
    QString sourcePath;
    TDWError sourceError;
    qint64 sourceSize = 0;
    TDWMailboxMessage message; // for a Maildir or an mbox
};

TDWRecoverySchedulingOperation::TDWRecoverySchedulingOperation(const TDWEngineContext &engine, std::shared_ptr<TDWRecoveryRelay> relay,
                                                               QList<TDWQueuedRecovery> queuedRecoveries, const QString &dest, bool multipleTopLevel,
                                                               bool asMailbox, const QString &rootUUID, const QDateTime &snapshotDate)
    : m_engine(engine)
    , m_relay(std::move(relay))
    , m_queuedRecoveries(std::move(queuedRecoveries))
    , m_multipleTopLevel(multipleTopLevel)
    , m_asMailbox(asMailbox)
    , m_snapshotDate(snapshotDate)
{
    const QString cleanDest = QDir::cleanPath(dest);
    // A single item is restored at the destination itself: its folder is the
    // root and its name the first component.
    if (multipleTopLevel || asMailbox) {
        m_root = cleanDest;
    } else {
        m_root = QFileInfo(cleanDest).path();
        m_rootComponents = {QFileInfo(cleanDest).fileName()};
    }
    m_folders = std::make_shared<TDWRestoreFolders>(m_root);
    const QUuid uuid = QUuid::fromString(rootUUID);
    m_rootUUID = uuid.isNull() ? TDWRestorePaths::safeComponent(rootUUID) : uuid.toString(QUuid::WithoutBraces).toUpper();
}

void TDWRecoverySchedulingOperation::main()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    // The destination is the mailbox, whole even with no message in it.
    if (writesMailboxes())
        mailboxWriter({});
    const bool early = queuesStepsEarly();
    // Each record is at most one step: the bar counts against that until the plan is known.
    if (early)
        m_relay->setExpectedSteps(m_queuedRecoveries.size());
    for (qsizetype start = 0; start < m_queuedRecoveries.size(); start += PreloadBatch) {
        const QList<TDWQueuedRecovery> batch = m_queuedRecoveries.mid(start, PreloadBatch);
        {
            // Held while the batch is planned, so that each item finds its rows loaded.
            const QList<TDWManagedObjectPtr> loaded = preload(batch, *moc);
            for (const TDWQueuedRecovery &recovery : batch) {
                if (isCancelled())
                    return;
                schedule(recovery, *moc);
            }
        }
        if (early && !queueSteps())
            return;
    }
    if (isCancelled())
        return;
    flushFiles();
    m_plan.numSteps = m_numReports;
    for (const std::shared_ptr<TDWMailboxWriteOperation> &writer : std::as_const(m_mailboxWriters))
        m_plan.numSteps += writer->reportCount();
    m_relay->setPlan(m_plan);
    queueSteps();
}

bool TDWRecoverySchedulingOperation::queuesStepsEarly() const
{
    // Only in a staging folder: a step that ran before a later item failed
    // the request leaves nothing the user sees. A mailbox writer takes its
    // messages from the whole plan, and a plain request's folder trees keep
    // its count of steps unknown until they are walked.
    return m_staged && m_asMailbox && !writesMailboxes();
}

bool TDWRecoverySchedulingOperation::queueSteps()
{
    flushFiles();
    for (const std::shared_ptr<TDWOperation> &step : std::as_const(m_steps)) {
        if (!m_relay->addOperation(step))
            return false;
    }
    m_steps.clear();
    return true;
}

void TDWRecoverySchedulingOperation::addFile(const Item &item, const QStringList &target)
{
    m_files << TDWRecoveryOperation::FileCopy{item.sourcePath, item.sourceSize, item.sourceError, target};
    ++m_numReports;
    if (m_files.size() >= (m_staged ? StagedFilesPerStep : 1))
        flushFiles();
}

void TDWRecoverySchedulingOperation::flushFiles()
{
    if (!m_files.isEmpty())
        m_steps << TDWRecoveryOperation::forFiles(m_relay, std::exchange(m_files, {}), m_folders, fileTarget());
}

QList<TDWManagedObjectPtr> TDWRecoverySchedulingOperation::preload(const QList<TDWQueuedRecovery> &recoveries, TDWManagedObjectContext &moc)
{
    QList<TDWManagedObjectID> revisionIds;
    revisionIds.reserve(recoveries.size());
    for (const TDWQueuedRecovery &recovery : recoveries)
        revisionIds << recovery.docRevObjectId;
    // A store that cannot be read here is met again, item by item.
    std::optional<QList<TDWManagedObjectPtr>> loaded = moc.existingObjectsWithIDs(revisionIds, nullptr);
    if (!loaded)
        return {};
    QList<TDWManagedObjectID> docIds;
    docIds.reserve(loaded->size());
    for (const TDWManagedObjectPtr &object : std::as_const(*loaded)) {
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(object);
        // Not yet loaded: the documents come next, together.
        if (const TDWDoc::Ptr doc = revision ? revision->doc() : nullptr)
            docIds << doc->objectID();
    }
    if (const std::optional<QList<TDWManagedObjectPtr>> docs = moc.existingObjectsWithIDs(docIds, nullptr))
        *loaded << *docs;
    return *loaded;
}

void TDWRecoverySchedulingOperation::schedule(const TDWQueuedRecovery &recovery, TDWManagedObjectContext &moc)
{
    const TDWDocRev::Ptr revision = std::dynamic_pointer_cast<TDWDocRev>(moc.existingObjectWithID(recovery.docRevObjectId, nullptr));
    const TDWDoc::Ptr doc = revision ? revision->doc() : nullptr;
    // A revision gone from the store counts as a file item without a backup.
    if (!doc) {
        ++m_plan.numFileItems;
        ++m_plan.numNoBackup;
        return;
    }
    const QStringList prefix = TDWRestorePaths::safeComponents(recovery.prefix);
    const Placement placement{m_rootComponents + prefix, !prefix.isEmpty() || m_multipleTopLevel, recovery.predeterminedName};
    const std::optional<QStringList> target = scheduleRevision(revision, placement, moc);
    if (target && doc->isGrouping(m_engine.serviceTable()) && !m_asMailbox)
        scheduleContents(doc, *target, moc);
}

std::optional<QStringList> TDWRecoverySchedulingOperation::scheduleRevision(TDWDocRev::Ptr revision, const Placement &placement,
                                                                            TDWManagedObjectContext &moc)
{
    const TDWDoc::Ptr doc = revision->doc();
    Item item;
    item.placement = placement;
    item.grouping = doc->isGrouping(m_engine.serviceTable());
    if (!item.grouping) {
        ++m_plan.numDocs;
        ++m_plan.numFileItems;
        if (revision->exportStatus() != TDWDocRev::BackedUp) {
            // A store that cannot be read is not an item without a backup: the
            // request fails rather than tell the user so.
            TDWError lookupError;
            revision = TDWDocRev::bestRetrievalCandidateForDocRevId(revision->objectID(), moc, &lookupError);
            if (!lookupError.isNull()) {
                m_relay->recoveryFailure(lookupError);
                return std::nullopt;
            }
        }
        if (!revision) {
            ++m_plan.numNoBackup;
            return std::nullopt;
        }
        item.sourcePath = m_sources.source(TDWFileMgr::backedUpItemsPathForService(doc->service()), revision->filePath(), &item.sourceError,
                                           &item.sourceSize);
        if (writesMailboxes())
            item.message = TDWMailboxMessage::forRevision(*revision, item.sourcePath);
    }
    const bool mailbox = m_asMailbox && doc->docType() == MailLabelType;
    // A message of a mailbox is named by its number or written into a mailbox
    // file, never by its title: it takes no name from the others of its folder.
    if (!m_asMailbox || mailbox) {
        const QString extension = mailbox ? MailboxExtension : TDWRestorePaths::extensionOf(revision->filePath());
        const QString name = mailbox ? TDWMailUtils::mailboxFolderName(revision->title())
                                     : TDWFileUtils::generateFilenameFromString(revision->title(), extension);
        item.name = uniqueName(placement.folder, name, extension);
    }
    if (isCancelled())
        return std::nullopt;
    m_plan.totalBytes += item.sourceSize;
    if (mailbox)
        return scheduleMailbox(item);
    if (m_asMailbox)
        return scheduleMessage(item);
    return scheduleFile(item);
}

void TDWRecoverySchedulingOperation::scheduleContents(const TDWDoc::Ptr &folder, const QStringList &folderTarget, TDWManagedObjectContext &moc)
{
    // The target of the folder at each depth of the walk so far.
    QList<QStringList> folders = {folderTarget};
    TDWError error;
    const TDWDocTreeWalk::Result result = TDWDocTreeWalk::walk(m_engine.serviceTable(), folder, m_snapshotDate, moc, [&](const TDWDocRev::Ptr &revision, int depth) {
        if (isCancelled())
            return false;
        folders.resize(depth);
        const std::optional<QStringList> target = scheduleRevision(revision, {folders.at(depth - 1), true, QString()}, moc);
        if (target && revision->doc()->isGrouping(m_engine.serviceTable()))
            folders.append(*target);
        return true;
    }, &error);
    // A tree that could not be read in full must not end as a restore that
    // succeeded: the request fails and no step runs.
    if (result == TDWDocTreeWalk::Result::Failed)
        m_relay->recoveryFailure(error);
}

QString TDWRecoverySchedulingOperation::uniqueName(const QStringList &folder, const QString &name, const QString &extension)
{
    return TDWRestorePaths::uniqueName(name, extension, m_usedNames[folder.join(QLatin1Char('/')).toLower()]);
}

QStringList TDWRecoverySchedulingOperation::scheduleFile(const Item &item)
{
    QStringList target = item.placement.folder;
    if (item.placement.takesName)
        target << (item.placement.predeterminedName.isEmpty() ? item.name : TDWRestorePaths::safeComponent(item.placement.predeterminedName));
    if (item.grouping) {
        // Not checked: the copies into a folder that could not be made fail on their own.
        m_folders->make(target, nullptr);
        return target;
    }
    addFile(item, target);
    return target;
}

QStringList TDWRecoverySchedulingOperation::scheduleMailbox(const Item &item)
{
    if (writesMailboxes()) {
        // A label is a Maildir++ folder of the Maildir; an mbox file holds no other.
        if (m_format != TDWMailboxFormat::Maildir)
            return item.placement.folder;
        QStringList target = item.placement.folder;
        target << TDWMaildirWriter::subfolderName({QFileInfo(item.name).completeBaseName()});
        mailboxWriter(target);
        return target;
    }
    QStringList target = item.placement.folder;
    if (item.placement.takesName)
        target << item.name;
    const QString uuid = newUUID();
    m_mailboxUUIDs.insert(target.join(QLatin1Char('/')), uuid);
    m_steps << TDWRecoveryOperation::forMailbox(m_relay, m_folders, target, uuid);
    ++m_numReports;
    return target;
}

QStringList TDWRecoverySchedulingOperation::scheduleMessage(const Item &item)
{
    if (writesMailboxes()) {
        // Into the mailbox this request made for its folder, else the destination's.
        const QStringList &folder = item.placement.folder;
        mailboxWriter(m_mailboxWriters.contains(folder.join(QLatin1Char('/'))) ? folder : QStringList()).addMessage(item.message, item.sourceError);
        return folder;
    }
    QStringList target = item.placement.folder;
    // A message outside the mailboxes this request makes goes straight under its prefix.
    const QString uuid = target.isEmpty() ? m_rootUUID : m_mailboxUUIDs.value(target.join(QLatin1Char('/')));
    target << TDWMailUtils::mailboxMessagePath(uuid, m_messageNumber).split(QLatin1Char('/'));
    ++m_messageNumber;
    // The step makes the message's folders: the plan does not look them up
    // again while the steps before it write there.
    addFile(item, target);
    return target;
}

TDWMailboxWriteOperation &TDWRecoverySchedulingOperation::mailboxWriter(const QStringList &target)
{
    std::shared_ptr<TDWMailboxWriteOperation> &writer = m_mailboxWriters[target.join(QLatin1Char('/'))];
    if (!writer) {
        writer = std::make_shared<TDWMailboxWriteOperation>(m_relay, TDWMailboxWriter::create(m_format, TDWRestorePaths::join(m_root, target), fileTarget()));
        m_steps << writer;
    }
    return *writer;
}

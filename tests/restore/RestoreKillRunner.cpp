// A restore request run in a child process, which the kill point
// (TDW_TEST_KILL_AT_WRITE) stops with SIGKILL at a chosen durable write:
//   restore_kill_runner [--replace] DATA_DIR BACKUP_DIR DEST REVISION_URI...
// restores the revisions into the folder DEST (several top-level items);
// with --replace, into a new folder that takes the place of DEST as the
// browser's restores do.
//   restore_kill_runner --mailbox|--maildir|--mbox|--export DATA_DIR BACKUP_DIR DEST USERNAME
// restores the account's messages as the mailbox DEST (a mailbox folder, a
// Maildir, an mbox file), or exports its Drive to the folder DEST.
//   restore_kill_runner --gmail DATA_DIR USERNAME TOKEN SNAPSHOT REVISION_URI...
// puts the messages back into the account over IMAP (the "Hostname" setting's
// server), with their labels at SNAPSHOT (ISO 8601); the test kills it when
// the server has seen as much as it wants.
// Prints "WRITES N" (the durable writes made), exits 0 when everything was
// restored, 1 when not.
#include "DataObjectsTestSupport.h"
#include "KillRunner.h"
#include "TestSupport.h"

#include "app/TDWRegisterClasses.h"
#include "browser/TDWTreeNode.h"
#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "mail/TDWImapConnectionMgr.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWGmailRestoreOperation.h"
#include "restore/TDWGmailRestoreProgress.h"
#include "restore/TDWMailboxRestore.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWStagedRestore.h"

#include <QCoreApplication>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "restore_kill_runner: %s\n", what);
    return 2;
}

int ended(bool whole)
{
    tdwtest::reportWrites();
    return whole ? 0 : 1;
}

// The main thread's events turning until `done` holds; the limit only guards against a hang.
void processEventsUntil(const std::function<bool()> &done)
{
    if (!tdwtest::waitUntil(done, std::chrono::minutes(10)))
        std::fprintf(stderr, "restore_kill_runner: still running after ten minutes\n");
}

// The account's messages restored as one mailbox at `dest`, as the source tree's entries are.
bool restoreMailbox(dotest::MetadataStack &stack, const QString &username, const QString &dest, TDWMailboxFormat format)
{
    TDWTreeNode entry;
    entry.nodeTitle = QStringLiteral("Work");
    entry.isLeaf = true;
    entry.service = QStringLiteral("mail");
    entry.predicate = TDWPredicate::parse(QStringLiteral("doc.docType = %@"), {QStringLiteral("message")});
    entry.store = stack.store(username, QStringLiteral("mail"));
    TDWError error;
    const std::shared_ptr<TDWRecoveryUserOperation> request = TDWMailboxRestore::request(*stack.engine, entry, username, {}, dest, false, &error, format);
    if (!request)
        return false;
    TDWOperationQueue queue;
    queue.addOperation(request);
    processEventsUntil([&] { return request->isFinished() && request->progress()->state() != TDWRecoveryProgress::State::InProgress; });
    return request->progress()->state() == TDWRecoveryProgress::State::Finished;
}

// The account's Drive exported to `dest`, on a thread of its own as the export window runs it.
bool exportDrive(dotest::MetadataStack &stack, const QString &username, const QString &dest)
{
    TDWRegisterClasses(*stack.engine);
    TDWAccountExport run(*stack.engine, username, {}, dest, {QStringLiteral("docs")});
    std::atomic<bool> done = false;
    TDWAccountExport::Result result = TDWAccountExport::Result::Failed;
    std::thread worker([&] {
        result = run.run();
        done = true;
    });
    processEventsUntil([&] { return done.load(); });
    worker.join();
    return result == TDWAccountExport::Result::Succeeded;
}

// The messages put back into the account; whether every one was added or found there.
bool restoreToGmail(dotest::MetadataStack &stack, const QStringList &args)
{
    TDWGmailRestoreRequest request;
    for (const QString &uri : args.mid(5))
        request.docRevIds << TDWManagedObjectID::fromURIRepresentation(QUrl(uri));
    request.snapshotDate = QDateTime::fromString(args[4], Qt::ISODateWithMs);
    request.sourceUsername = request.accountName = args[2];
    const auto operation = std::make_shared<TDWGmailRestoreOperation>(*stack.engine, request,
                                                                      TDWImapConnectionMgr::imapSessionForUsername(*stack.engine, args[2], args[3]));
    TDWOperationQueue queue;
    queue.addOperation(operation);
    const std::shared_ptr<TDWGmailRestoreProgress> progress = operation->progress();
    processEventsUntil([&] { return operation->isFinished() && progress->state() != TDWRecoveryProgress::State::InProgress; });
    return progress->state() == TDWRecoveryProgress::State::FinishedWithSummary && progress->failed() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const QString mode = args.size() > 1 && args[1].startsWith(QLatin1String("--")) ? args.takeAt(1) : QString();
    const bool replace = mode == QLatin1String("--replace");
    if (args.size() < 5)
        return fail("usage: [--replace|--mailbox|--maildir|--mbox|--export] DATA_DIR BACKUP_DIR DEST REVISION_URI...|USERNAME");
    dotest::MetadataStack stack(args[1]);
    if (!stack.storeMgr)
        return fail("no store");
    // The settings (server, backup folder) are those of the program whose data folder it is.
    if (mode == QLatin1String("--gmail"))
        return ended(args.size() > 5 && restoreToGmail(stack, args));
    stack.engine->defaults().setString(args[2], QStringLiteral("altbackuploc"));
    if (mode == QLatin1String("--mailbox"))
        return ended(restoreMailbox(stack, args[4], args[3], TDWMailboxFormat::MailboxFolder));
    if (mode == QLatin1String("--maildir"))
        return ended(restoreMailbox(stack, args[4], args[3], TDWMailboxFormat::Maildir));
    if (mode == QLatin1String("--mbox"))
        return ended(restoreMailbox(stack, args[4], args[3], TDWMailboxFormat::Mbox));
    if (mode == QLatin1String("--export"))
        return ended(exportDrive(stack, args[4], args[3]));

    QList<TDWQueuedRecovery> items;
    for (const QString &uri : args.mid(4))
        items << TDWQueuedRecovery{QString(), TDWManagedObjectID::fromURIRepresentation(QUrl(uri)), QString()};
    TDWOperationQueue queue;
    std::shared_ptr<TDWRecoveryUserOperation> request;
    bool placed = !replace;
    if (replace) {
        TDWStagedRestore::Request staged;
        staged.records = items;
        staged.path = args[3];
        staged.kind = TDWRestoreTarget::Kind::Folder;
        staged.multipleTopLevel = true;
        TDWStagedRestore *restore = TDWStagedRestore::start(*stack.engine, staged, [&](const std::shared_ptr<TDWRecoveryUserOperation> &operation) {
            request = operation;
            queue.addOperation(operation);
        });
        bool settled = false;
        QObject::connect(restore, &TDWStagedRestore::ended, [&](bool ok) { settled = true, placed = ok; });
        processEventsUntil([&] { return settled; });
        if (!request)
            return fail("refused");
    } else {
        request = std::make_shared<TDWRecoveryUserOperation>(*stack.engine, items, args[3], true, QString(), false, QString());
        queue.addOperation(request);
    }
    processEventsUntil([&] { return queue.operationCount() == 0 && request->progress()->state() != TDWRecoveryProgress::State::InProgress; });
    return ended(request->progress()->state() == TDWRecoveryProgress::State::Finished && placed);
}

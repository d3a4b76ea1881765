// A restore request run in a child process, which the kill point
// (TDW_TEST_KILL_AT_WRITE) stops with SIGKILL at a chosen durable write:
//   restore_kill_runner [--replace] DATA_DIR BACKUP_DIR DEST REVISION_URI...
// restores the revisions into the folder DEST (several top-level items);
// with --replace, into a new folder that takes the place of DEST as the
// browser's restores do.
// Prints "writes N" (the durable writes made), exits 0 when everything was
// restored, 1 when not.
#include "DataObjectsTestSupport.h"

#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWTestKillPoint.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWStagedRestore.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "restore_kill_runner: %s\n", what);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool replace = args.size() > 1 && args[1] == QLatin1String("--replace");
    if (replace)
        args.removeAt(1);
    if (args.size() < 5)
        return fail("usage: DATA_DIR BACKUP_DIR DEST REVISION_URI...");
    const dotest::MetadataStack stack(args[1]);
    if (!stack.storeMgr)
        return fail("no store");
    TDWUserDefaults::standard()->setString(args[2], QStringLiteral("altbackuploc"));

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
        TDWError error;
        TDWStagedRestore *restore = TDWStagedRestore::start(
            staged, [&queue](const std::shared_ptr<TDWRecoveryUserOperation> &operation) { queue.addOperation(operation); }, &error);
        if (!restore)
            return fail("refused");
        request = restore->operation();
        bool ended = false;
        QObject::connect(restore, &TDWStagedRestore::ended, [&](bool ok) { ended = true, placed = ok; });
        while (!ended) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(1);
        }
    } else {
        request = std::make_shared<TDWRecoveryUserOperation>(items, args[3], true, QString(), false, QString());
        queue.addOperation(request);
    }
    while (queue.operationCount() > 0 || request->progress()->state() == TDWRecoveryProgress::State::InProgress) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    std::printf("writes %d\n", TDWTestKillPoint::writesSoFar());
    if (request->progress()->state() != TDWRecoveryProgress::State::Finished || !placed)
        return 1;
    return 0;
}

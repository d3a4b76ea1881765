/*
 * Lets a command block until work on the worker pool ends while the main thread's event loop keeps
 * delivering posts; forOperation builds on onWorker.
 */
#include "cli/TDWCommandWait.h"

#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperation.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWWorkerPool.h"

#include <QEventLoop>
#include <QPointer>

namespace TDWCommandWait {

void onWorker(const TDWEngineContext &engine, const std::function<void()> &work)
{
    QEventLoop loop;
    // The quit is posted back to the main thread and checks this guarded pointer, so it does
    // nothing if the loop is already gone.
    QPointer<QEventLoop> waiting(&loop);
    engine.workerPool().run([work, waiting] {
        work();
        TDWMainThread::post([waiting] {
            if (waiting)
                waiting->quit();
        });
    });
    loop.exec();
}

void forOperation(const TDWEngineContext &engine, const std::shared_ptr<TDWOperation> &operation)
{
    TDWOperationQueue queue;
    queue.addOperation(operation);
    onWorker(engine, [operation] { operation->waitUntilFinished(); });
}

} // namespace TDWCommandWait

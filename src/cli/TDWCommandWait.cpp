#include "cli/TDWCommandWait.h"

#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperation.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWWorkerPool.h"

#include <QEventLoop>
#include <QPointer>

namespace TDWCommandWait {

void onWorker(const std::function<void()> &work)
{
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    TDWWorkerPool::shared().run([work, waiting] {
        work();
        TDWMainThread::post([waiting] {
            if (waiting)
                waiting->quit();
        });
    });
    loop.exec();
}

void forOperation(const std::shared_ptr<TDWOperation> &operation)
{
    TDWOperationQueue queue;
    queue.addOperation(operation);
    onWorker([operation] { operation->waitUntilFinished(); });
}

} // namespace TDWCommandWait

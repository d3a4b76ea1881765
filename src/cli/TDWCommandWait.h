#pragma once

#include <functional>
#include <memory>

class TDWEngineContext;
class TDWOperation;

// How a command waits on the main thread: the event loop goes on (the
// engine's completions and posts arrive there) until the work is done.
namespace TDWCommandWait {

// Runs `work` on the context's worker pool and returns once it has.
void onWorker(const TDWEngineContext &engine, const std::function<void()> &work);
// Runs the operation on a queue of its own and returns once it has finished.
void forOperation(const TDWEngineContext &engine, const std::shared_ptr<TDWOperation> &operation);

} // namespace TDWCommandWait

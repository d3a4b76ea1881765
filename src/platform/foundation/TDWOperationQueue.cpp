#include "platform/foundation/TDWOperationQueue.h"

#include "platform/foundation/TDWBlockOperation.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWSemaphore.h"
#include "platform/foundation/TDWWorkerPool.h"

#include <QMetaMethod>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// The queue's state. Operations reach it through weak references and workers
// through strong ones, so one that finishes after the queue is gone touches
// nothing freed.
//
// Each operation costs the lock once going in and once finishing: a worker
// whose operation ends takes the next one in the same turn at the lock, and
// only a parked worker is ever woken, so a busy queue hands its work over
// without waking anyone.
struct TDWOperationQueue::Core : std::enable_shared_from_this<Core>
{
    // A worker with nothing ready stays this long for more before it goes
    // back to the pool, so that a queue fed one operation at a time keeps
    // its thread.
    static constexpr std::chrono::milliseconds WorkerLinger{100};

    // A parked worker's own wake-up. Whoever takes it off `parked` (under the
    // lock) hands it its operation there, or none when the queue stops, and
    // posts `ready` once the lock is let go: the worker runs it without
    // taking the lock again.
    struct Parking
    {
        TDWSemaphore ready;
        bool woken = false;
        std::shared_ptr<TDWOperation> operation;
    };

    // The worker this thread runs: the operation it is running, and what its
    // finish here left it (the next operation, or a place in `parked`).
    struct Turn
    {
        Core *core = nullptr;
        std::shared_ptr<Parking> parking = std::make_shared<Parking>();
        TDWOperation *running = nullptr;
        std::shared_ptr<TDWOperation> next;
        bool parked = false;
    };
    static inline thread_local Turn *currentTurn = nullptr;

    // What a change made under the lock leaves to do once it is let go.
    struct Aftermath
    {
        int count = 0; // the count after the change
        bool refused = false; // nothing changed: no count to announce
        bool emptied = false;
        bool countFell = false;
        std::vector<std::shared_ptr<Parking>> wakes;
        int newWorkers = 0;
    };

    // Serialises each count change with its emission, so observers see the
    // counts in order. Recursive: an observer may add or cancel operations.
    // Taken only once the count has an observer (`observed`, set under
    // `mutex`): a change made before then is one no observer saw anyway.
    std::recursive_mutex notifyMutex;
    std::atomic<bool> observed = false;

    mutable std::mutex mutex;
    std::condition_variable emptied; // the last operation left
    // Woken at every finish while someone waits for a count above zero
    // (countWaiters of them); a waiter for the end is woken once, not at each
    // of thousands of finishes.
    std::condition_variable countFell;
    int countWaiters = 0;
    std::condition_variable workersGone; // the last worker ended
    TDWOperationQueue *queue = nullptr;  // null once the queue is being destroyed
    bool stopping = false;
    int maxConcurrent = DefaultMaxConcurrentOperationCount;
    // Deques: an operation that finishes a few places from the front (several
    // run at once) is erased by moving only those few, not the whole queue.
    std::deque<std::shared_ptr<TDWOperation>> operations; // not finished, in order
    std::deque<std::shared_ptr<TDWOperation>> waiting;    // not yet taken by a worker
    QSet<TDWOperation *> started;                         // taken by a worker, counted against the limit
    int workers = 0;
    // Workers started for waiting operations that have not yet looked at
    // the queue: what they come for is theirs.
    int coming = 0;
    std::vector<std::shared_ptr<Parking>> parked; // the last one parked is woken first

    int limit() const
    {
        // Asked once: each ask is a system call, and every dispatch asks.
        static const int idealThreadCount = std::max(1, QThread::idealThreadCount());
        return maxConcurrent > 0 ? maxConcurrent : idealThreadCount;
    }

    // How many waiting operations the limit lets start now.
    qsizetype startable() const
    {
        return std::clamp<qsizetype>(limit() - started.size(), 0, qsizetype(waiting.size()));
    }

    std::shared_ptr<TDWOperation> popLocked()
    {
        std::shared_ptr<TDWOperation> operation = std::move(waiting.front());
        waiting.pop_front();
        started.insert(operation.get());
        return operation;
    }

    // The next waiting operation, counted against the limit. A worker started
    // for the waiting ones (`called`) takes any; another one only what no
    // such worker comes for.
    std::shared_ptr<TDWOperation> takeLocked(bool called)
    {
        const qsizetype free = startable();
        if (stopping || free == 0 || (!called && free <= coming))
            return nullptr;
        return popLocked();
    }

    // Leaves the worker in `parked`; false when the queue stops instead.
    bool parkLocked(const std::shared_ptr<Parking> &parking)
    {
        if (stopping)
            return false;
        parking->woken = false;
        parked.push_back(parking);
        return true;
    }

    // For the startable operations no worker comes for: hands them to parked
    // workers, the last parked first, then starts new workers up to the
    // limit. A busy worker takes more as its operation ends, so a queue never
    // has more workers than its limit and none is woken while all are busy.
    void dispatchLocked(Aftermath &after)
    {
        if (stopping)
            return;
        qsizetype uncovered = startable() - coming;
        for (; uncovered > 0 && !parked.empty(); --uncovered) {
            std::shared_ptr<Parking> parking = std::move(parked.back());
            parked.pop_back();
            parking->woken = true;
            parking->operation = popLocked();
            after.wakes.push_back(std::move(parking));
        }
        for (; uncovered > 0 && workers < limit(); --uncovered) {
            ++workers;
            ++coming;
            ++after.newWorkers;
        }
    }

    // With the lock let go: a woken worker does not wait for it.
    void wakeWorkers(const Aftermath &after)
    {
        for (const std::shared_ptr<Parking> &parking : after.wakes)
            parking->ready.post();
        for (int i = 0; i < after.newWorkers; ++i)
            TDWWorkerPool::shared().run([self = shared_from_this()] { workerLoop(self); });
    }

    // Makes `change` under the lock; then observers, if the count has any,
    // see the count it left, waiters are told and workers woken.
    template <typename Change>
    void changeCount(Change &&change)
    {
        std::unique_lock notify(notifyMutex, std::defer_lock);
        if (observed.load(std::memory_order_relaxed))
            notify.lock();
        std::unique_lock lock(mutex);
        if (!notify.owns_lock() && observed.load(std::memory_order_relaxed)) {
            // Observed meanwhile: notifyMutex comes first.
            lock.unlock();
            notify.lock();
            lock.lock();
        }
        Aftermath after;
        change(after);
        lock.unlock();
        if (notify.owns_lock() && !after.refused)
            announce(after.count);
        // Waiters return only once observers have seen the count fall.
        if (after.emptied)
            emptied.notify_all();
        if (after.countFell)
            countFell.notify_all();
        if (notify.owns_lock())
            notify.unlock();
        wakeWorkers(after);
    }

    // A job on the worker pool that runs operations until none comes for a
    // while; it holds the core, so the last one may end after the queue is
    // gone.
    static void workerLoop(const std::shared_ptr<Core> &self)
    {
        Turn turn;
        turn.core = self.get();
        Turn *const outer = std::exchange(currentTurn, &turn);
        std::shared_ptr<TDWOperation> operation;
        bool parked = false;
        {
            std::lock_guard lock(self->mutex);
            --self->coming;
            operation = self->takeLocked(true);
            parked = !operation && self->parkLocked(turn.parking);
        }
        for (;;) {
            if (!operation && parked)
                operation = self->waitParked(*turn.parking);
            if (!operation)
                break;
            turn.running = operation.get();
            turn.parked = false;
            operation->start();
            turn.running = nullptr;
            // What its finish here left: the next one, or a place among the parked.
            operation = std::move(turn.next);
            parked = turn.parked;
            if (operation || parked)
                continue;
            // It did not finish here (a concurrent one, or finished elsewhere).
            std::lock_guard lock(self->mutex);
            operation = self->takeLocked(false);
            parked = !operation && self->parkLocked(turn.parking);
        }
        {
            std::lock_guard lock(self->mutex);
            if (--self->workers == 0)
                self->workersGone.notify_all();
        }
        currentTurn = outer;
    }

    // Waits in `parked` for an operation; null once none came for a while
    // (the worker then left `parked`) or the queue stops.
    std::shared_ptr<TDWOperation> waitParked(Parking &parking)
    {
        if (!parking.ready.waitUntil(std::chrono::steady_clock::now() + WorkerLinger)) {
            std::unique_lock lock(mutex);
            if (!parking.woken) {
                parked.erase(std::find_if(parked.begin(), parked.end(), [&parking](const auto &candidate) { return candidate.get() == &parking; }));
                return nullptr;
            }
            // Handed one as the wait ended: its post is on the way.
            lock.unlock();
            parking.ready.wait();
        }
        return std::move(parking.operation);
    }

    // Emits the count; the caller holds notifyMutex, under which the
    // destructor clears `queue`.
    void announce(int count)
    {
        if (queue)
            emit queue->operationCountChanged(count);
    }

    void cancelled(TDWOperation *operation)
    {
        // One that never started need not wait for a free slot to finish.
        std::shared_ptr<TDWOperation> notStarted;
        {
            std::lock_guard lock(mutex);
            const auto it = std::find_if(waiting.begin(), waiting.end(), [operation](const auto &candidate) { return candidate.get() == operation; });
            if (it == waiting.end())
                return;
            notStarted = *it;
            waiting.erase(it);
        }
        notStarted->start();
    }

    enum class Placed { Refused, Queued, WithCaller };

    // Queued for a worker, or left to the caller (`callerRuns`) when the
    // limit lets it start at once with nothing waiting before it: it then
    // counts against the limit as a started one. Refused when `admit`
    // answers false.
    Placed added(const std::shared_ptr<TDWOperation> &operation, bool callerRuns = false, const std::function<bool()> &admit = {})
    {
        Placed placed = Placed::Refused;
        changeCount([&](Aftermath &after) {
            if (admit && !admit()) {
                after.refused = true;
                return;
            }
            operations.push_back(operation);
            after.count = int(operations.size());
            if (callerRuns && !stopping && waiting.empty() && started.size() < limit()) {
                started.insert(operation.get());
                placed = Placed::WithCaller;
                return;
            }
            waiting.push_back(operation);
            dispatchLocked(after);
            placed = Placed::Queued;
        });
        return placed;
    }

    void finished(TDWOperation *operation)
    {
        // A plain operation that ends on its worker's thread has returned from
        // its work: that worker takes the next one now, or parks. A concurrent
        // one may still be running its main().
        Turn *const turn = currentTurn;
        const bool handOver = turn && turn->core == this && turn->running == operation && !operation->isConcurrent();
        changeCount([&](Aftermath &after) {
            // Each list holds an operation once. A started one left `waiting`
            // when it started, and operations finish about in the order they
            // were added, so neither search walks a long queue: a request of
            // thousands of steps would pay for it at every finish, under the lock.
            const auto same = [operation](const auto &candidate) { return candidate.get() == operation; };
            const auto eraseFirst = [&same](std::deque<std::shared_ptr<TDWOperation>> &list) {
                const auto it = std::find_if(list.begin(), list.end(), same);
                if (it != list.end())
                    list.erase(it);
            };
            eraseFirst(operations);
            if (!started.remove(operation))
                eraseFirst(waiting);
            after.count = int(operations.size());
            after.emptied = operations.empty();
            after.countFell = countWaiters > 0;
            if (handOver) {
                turn->next = takeLocked(false);
                turn->parked = !turn->next && parkLocked(turn->parking);
            }
            dispatchLocked(after);
        });
    }
};

TDWOperationQueue::TDWOperationQueue(QObject *parent)
    : QObject(parent), m_core(std::make_shared<Core>())
{
    m_core->queue = this;
}

TDWOperationQueue::~TDWOperationQueue()
{
    {
        std::lock_guard notify(m_core->notifyMutex);
        std::lock_guard lock(m_core->mutex);
        m_core->queue = nullptr;
    }
    cancelAllOperations();
    std::unique_lock lock(m_core->mutex);
    m_core->stopping = true;
    // Parked workers are woken with nothing to run, and end.
    Core::Aftermath after;
    after.wakes.swap(m_core->parked);
    for (const auto &parking : after.wakes)
        parking->woken = true;
    lock.unlock();
    m_core->wakeWorkers(after);
    lock.lock();
    m_core->workersGone.wait(lock, [this] { return m_core->workers == 0; });
}

void TDWOperationQueue::connectNotify(const QMetaMethod &signal)
{
    if (signal != QMetaMethod::fromSignal(&TDWOperationQueue::operationCountChanged))
        return;
    std::lock_guard lock(m_core->mutex);
    m_core->observed = true;
}

void TDWOperationQueue::setMaxConcurrentOperationCount(int count)
{
    Core::Aftermath after;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->maxConcurrent = count > 0 ? count : DefaultMaxConcurrentOperationCount;
        m_core->dispatchLocked(after);
    }
    m_core->wakeWorkers(after);
}

int TDWOperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->maxConcurrent;
}

bool TDWOperationQueue::addOperation(const std::shared_ptr<TDWOperation> &operation)
{
    if (!attach(operation))
        return false;
    m_core->added(operation);
    return true;
}

bool TDWOperationQueue::runOperation(const std::shared_ptr<TDWOperation> &operation, const std::function<bool()> &admit)
{
    if (!attach(operation))
        return false;
    const Core::Placed placed = m_core->added(operation, !TDWMainThread::isCurrent(), admit);
    if (placed == Core::Placed::Refused)
        return false;
    if (placed == Core::Placed::WithCaller)
        operation->start();
    waitUntilAllOperationsAreFinished();
    return true;
}

bool TDWOperationQueue::attach(const std::shared_ptr<TDWOperation> &operation)
{
    if (!operation)
        return false;
    const std::weak_ptr<Core> weakCore = m_core;
    auto onCancel = [weakCore](TDWOperation *op) {
        if (const auto core = weakCore.lock())
            core->cancelled(op);
    };
    auto onFinish = [weakCore](TDWOperation *op) {
        if (const auto core = weakCore.lock())
            core->finished(op);
    };
    return operation->attachToQueue(onCancel, onFinish);
}

std::shared_ptr<TDWOperation> TDWOperationQueue::addOperation(std::function<void()> block)
{
    auto operation = std::make_shared<TDWBlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

QList<std::shared_ptr<TDWOperation>> TDWOperationQueue::operations() const
{
    std::lock_guard lock(m_core->mutex);
    return QList<std::shared_ptr<TDWOperation>>(m_core->operations.begin(), m_core->operations.end());
}

int TDWOperationQueue::operationCount() const
{
    std::lock_guard lock(m_core->mutex);
    return int(m_core->operations.size());
}

void TDWOperationQueue::cancelAllOperations()
{
    for (const std::shared_ptr<TDWOperation> &operation : operations())
        operation->cancel();
}

void TDWOperationQueue::waitUntilAllOperationsAreFinished()
{
    waitUntilOperationCountIsAtMost(0);
}

void TDWOperationQueue::waitUntilOperationCountIsAtMost(int count)
{
    std::unique_lock lock(m_core->mutex);
    if (count <= 0) {
        while (!m_core->operations.empty())
            m_core->emptied.wait(lock);
        return;
    }
    ++m_core->countWaiters;
    while (std::cmp_greater(m_core->operations.size(), count))
        m_core->countFell.wait(lock);
    --m_core->countWaiters;
}

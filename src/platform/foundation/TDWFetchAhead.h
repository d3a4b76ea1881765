#pragma once

#include "platform/foundation/TDWAsyncOperation.h"
#include "platform/foundation/TDWStallWatch.h"

#include <deque>
#include <memory>
#include <mutex>

// The next pages of a list or batches of messages, asked for while the caller
// still stores the one before, so that the server's time and ours overlap:
// requests in flight in the order they were started, answers taken in that
// order. No thread waits for an answer but the one that takes it.
//
// Used from one thread, except cancel(), which may come from any.
template <class T>
class TDWFetchAhead
{
public:
    using Operation = TDWAsyncOperation<T>;

    TDWFetchAhead() = default;
    TDWFetchAhead(const TDWFetchAhead &) = delete;
    TDWFetchAhead &operator=(const TDWFetchAhead &) = delete;
    // A fetch still in flight has nobody left to answer.
    ~TDWFetchAhead() { cancel(); }

    // Starts `operation` now, under `watch` when one is given; every fetch
    // started before and not taken is cancelled.
    void start(const std::shared_ptr<Operation> &operation, const std::shared_ptr<TDWStallWatch> &watch = nullptr)
    {
        cancel();
        {
            std::lock_guard lock(m_mutex);
            m_fetches.clear();
        }
        startNext(operation, watch);
    }

    // Starts `operation` now behind the fetches not yet taken; it is taken after them.
    void startNext(const std::shared_ptr<Operation> &operation, const std::shared_ptr<TDWStallWatch> &watch = nullptr)
    {
        auto pending = watch ? watch->begin(operation) : operation->begin();
        std::lock_guard lock(m_mutex);
        m_fetches.push_back({operation, std::move(pending)});
    }

    // Whether a fetch was started and not yet taken.
    bool isStarted() const { return startedCount() != 0; }
    // How many fetches were started and not yet taken.
    qsizetype startedCount() const
    {
        std::lock_guard lock(m_mutex);
        return qsizetype(m_fetches.size());
    }

    // Waits for the answer of the oldest fetch not yet taken and takes it
    // (once cancelled, that operation's Cancelled error); with none started,
    // an empty answer.
    T take(TDWError *error)
    {
        Fetch fetch;
        {
            std::lock_guard lock(m_mutex);
            if (m_fetches.empty())
                return T{};
            fetch = m_fetches.front();
        }
        // Still held in the queue while waiting, so that cancel() reaches it.
        T result = fetch.operation->wait(fetch.pending, error);
        std::lock_guard lock(m_mutex);
        if (!m_fetches.empty() && m_fetches.front().operation == fetch.operation)
            m_fetches.pop_front();
        return result;
    }

    // Ends every fetch in flight; take() then answers at once.
    void cancel()
    {
        std::deque<Fetch> fetches;
        {
            std::lock_guard lock(m_mutex);
            fetches = m_fetches;
        }
        for (const Fetch &fetch : fetches)
            fetch.operation->cancel();
    }

private:
    struct Fetch
    {
        std::shared_ptr<Operation> operation;
        std::shared_ptr<typename Operation::Pending> pending;
    };

    mutable std::mutex m_mutex;
    std::deque<Fetch> m_fetches;
};

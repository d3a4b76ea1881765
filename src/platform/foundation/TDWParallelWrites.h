#pragma once

#include "platform/foundation/TDWError.h"

#include <functional>
#include <memory>

// Writes of many small files run on the worker pool, a few at a time: a
// restore or an export fills its staging folder at the disk's pace instead
// of one file after another. add() waits while `inFlight` writes run, so
// what waits never grows with the number of files, and a caller that stops
// adding (a cancel) waits only for the few in flight. The first write that
// fails stops the rest: nothing more is started.
//
// Used from one thread.
class TDWParallelWrites
{
public:
    using Write = std::function<bool(TDWError *error)>;
    static constexpr int DefaultInFlight = 4;

    explicit TDWParallelWrites(int inFlight = DefaultInFlight);
    // Waits for the writes still running.
    ~TDWParallelWrites();
    TDWParallelWrites(const TDWParallelWrites &) = delete;
    TDWParallelWrites &operator=(const TDWParallelWrites &) = delete;

    // Starts `write` on a worker once fewer than `inFlight` run; false, and
    // `write` not run, once one has failed.
    bool add(Write write);
    // Waits for every write; false with the first failure's error.
    [[nodiscard]] bool finish(TDWError *error);

private:
    struct State;

    const int m_inFlight;
    const std::shared_ptr<State> m_state;
};

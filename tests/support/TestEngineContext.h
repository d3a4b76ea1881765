#pragma once

#include <memory>

class TDWEngineContext;

namespace tdwtest {

// An engine context for one test: what a test hands to the objects it makes,
// in place of the one the program makes at start-up.
std::unique_ptr<TDWEngineContext> makeEngineContext();

} // namespace tdwtest

#include "TestEngineContext.h"

#include "app/TDWMakeEngineContext.h"
#include "common/TDWEngineContext.h"

namespace tdwtest {

// The program's own maker: a test's context holds the same parts start-up's does.
std::unique_ptr<TDWEngineContext> makeEngineContext()
{
    return TDWMakeEngineContext();
}

} // namespace tdwtest

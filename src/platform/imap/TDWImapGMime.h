#pragma once

namespace TDWImapGMime {

// Initialises GMime once for the process, before its first use on any thread.
void ensureInitialized();

} // namespace TDWImapGMime

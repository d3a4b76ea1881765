/*
 * Runs g_mime_init once per process, whichever thread asks first.
 */
#include "platform/imap/TDWImapGMime.h"

#include <gmime/gmime.h>

#include <mutex>

void TDWImapGMime::ensureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

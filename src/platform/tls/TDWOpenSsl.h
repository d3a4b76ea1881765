#pragma once

#include <QString>

// OpenSSL, for TLS and digests, started once for the whole program and never
// cleaned up: by default it cleans itself up as the program exits, while
// threads that used it (IMAP connections, workers) may still be ending and
// sessions kept in statics are yet to close; freed under them, its state
// crashes the program as it ends. The system takes back what it holds.
//
// Only the first start counts: whatever uses OpenSSL in this program calls
// initialize() before its first call into it (libcurl's start included).
class TDWOpenSsl
{
public:
    TDWOpenSsl() = delete;

    static void initialize();
    // The oldest error this thread's OpenSSL calls queued, as text (the queue
    // is emptied), or "unknown TLS error" when none is queued.
    static QString takeError();
};

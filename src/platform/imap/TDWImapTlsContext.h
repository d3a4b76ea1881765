#pragma once

#include "platform/foundation/TDWError.h"

#include <QString>

#include <memory>
#include <mutex>

struct ssl_ctx_st;

// The client TLS context of a session's connections, made when the first of
// them needs it rather than when the session is set up: loading the system's
// certificate authorities takes milliseconds that the first connection spends
// instead while the server answers its TCP connect. The others wait for it
// and share it, with its sessions kept for resumption.
class TDWImapTlsContext
{
public:
    // Trusting the system's certificate authorities and, when given, those in `extraCaFile` (PEM).
    explicit TDWImapTlsContext(QString extraCaFile);

    const QString &extraCaFile() const { return m_extraCaFile; }

    // Made on the first call; every call answers the same context, or null
    // with the error that making it met (that too is kept: the file is not
    // read again for each connection).
    std::shared_ptr<ssl_ctx_st> context(TDWError *error);

private:
    const QString m_extraCaFile;
    std::mutex m_mutex;
    bool m_made = false;
    std::shared_ptr<ssl_ctx_st> m_context;
    TDWError m_error;
};

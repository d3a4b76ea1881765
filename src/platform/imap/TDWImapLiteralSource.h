#pragma once

#include "platform/foundation/TDWError.h"

#include <QtGlobal>

// The bytes of a literal a command sends (an APPEND's message), read as they
// go onto the connection so a message is never held in memory as a whole.
// Used on the connection's thread only.
class TDWImapLiteralSource
{
public:
    virtual ~TDWImapLiteralSource() = default;
    // The literal's exact length, announced before its first byte.
    virtual qint64 size() const = 0;
    // Back to the first byte, before the literal is sent.
    virtual bool rewind(TDWError *error) = 0;
    // Up to `maximum` (at least 2) next bytes into `buffer`, at least one
    // before the end; 0 at the end, -1 with `error` set.
    virtual qint64 read(char *buffer, qint64 maximum, TDWError *error) = 0;
};

#pragma once

#include "platform/foundation/TDWError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The text a reader is shown of a message, read with GMime: the first
// text/plain part of its body that is not an attachment (the plain
// alternative of a multipart/alternative), else the first such text/html
// part; decoded from its transfer encoding and charset. Attached messages
// are not looked into.
struct TDWImapMessageBody
{
    QString text;
    // The text is an HTML document (the message has no plain text).
    bool html = false;

    // From a whole message (header and body, LF or CR LF line ends); none,
    // with the reason in `error`, when GMime cannot be loaded.
    static std::optional<TDWImapMessageBody> fromMessage(const QByteArray &message, TDWError *error);
};

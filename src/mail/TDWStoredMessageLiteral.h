#pragma once

#include "platform/imap/TDWImapLiteralSource.h"

#include <QFile>
#include <QString>

#include <memory>

// The message part of a stored message file (TDWMessageFile) as an APPEND
// literal: the message as the server sent it, every LF turned back into
// CR LF, read from the file as it is sent. Its length is counted when the file
// is opened, in one pass that holds a chunk at a time.
class TDWStoredMessageLiteral : public TDWImapLiteralSource
{
public:
    // Null, with `error` set, when the file cannot be read or is not a whole message file.
    static std::unique_ptr<TDWStoredMessageLiteral> open(const QString &storedPath, TDWError *error);

    qint64 size() const override { return m_size; }
    bool rewind(TDWError *error) override;
    qint64 read(char *buffer, qint64 maximum, TDWError *error) override;

private:
    TDWStoredMessageLiteral() = default;
    TDWError readError() const;

    QFile m_file;
    qint64 m_start = 0;    // where the message part begins in the file
    qint64 m_length = 0;   // the message part's length in the file
    qint64 m_size = 0;     // with CR LF line ends
    qint64 m_left = 0;     // bytes of the message part not read yet
};

#pragma once

#include "platform/foundation/TDWError.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWMailboxMessage.h"

#include <QString>

#include <memory>

// Writes one mailbox at a path in a format other programs read (Maildir,
// mbox): open(), add() for each message in order, close(). The path lies in
// a restore's or an export's staging folder, so a mailbox left half written
// by a failure never reaches the name the user chose. One object writes one
// mailbox on one thread.
class TDWMailboxWriter
{
public:
    virtual ~TDWMailboxWriter() = default;

    // Null for the mailbox folder, which the restore lays out itself.
    static std::unique_ptr<TDWMailboxWriter> create(TDWMailboxFormat format, const QString &path);

    virtual bool open(TDWError *error) = 0;
    // Reads the message's backed-up file and writes the message.
    bool add(const TDWMailboxMessage &message, TDWError *error);
    virtual bool close(TDWError *error) = 0;

    const QString &path() const { return m_path; }

protected:
    explicit TDWMailboxWriter(const QString &path)
        : m_path(path)
    {
    }
    virtual bool write(const TDWMailboxMessage &message, QByteArray bytes, TDWError *error) = 0;

private:
    const QString m_path;
};

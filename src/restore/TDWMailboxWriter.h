#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWMailboxMessage.h"

#include <QString>

#include <memory>

// Writes one mailbox at a path in a format other programs read (Maildir,
// mbox): open(), add() for each message in order, close(). The path lies in
// a restore's or an export's staging folder, so a mailbox left half written
// by a failure never reaches the name the user chose: its files are written
// as TDWSafeFile's Target::Staged, made durable with the staging folder
// (TDWSafeFile::CreateOnly, each file durable as it is written, elsewhere).
// One object writes one mailbox on one thread.
class TDWMailboxWriter
{
public:
    virtual ~TDWMailboxWriter() = default;

    // Null for the mailbox folder, which the restore lays out itself.
    static std::unique_ptr<TDWMailboxWriter> create(TDWMailboxFormat format, const QString &path,
                                                    TDWSafeFile::Target target = TDWSafeFile::Target::CreateOnly);

    virtual bool open(TDWError *error) = 0;
    // Reads the message's backed-up file and writes the message; a failure
    // may come from a message added before.
    virtual bool add(const TDWMailboxMessage &message, TDWError *error) = 0;
    // Once every message is written whole.
    virtual bool close(TDWError *error) = 0;

    const QString &path() const { return m_path; }

protected:
    TDWMailboxWriter(const QString &path, TDWSafeFile::Target target)
        : m_path(path)
        , m_target(target)
    {
    }
    TDWSafeFile::Target target() const { return m_target; }

private:
    const QString m_path;
    const TDWSafeFile::Target m_target;
};

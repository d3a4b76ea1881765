#pragma once

#include "platform/foundation/TDWParallelWrites.h"
#include "restore/TDWMailboxWriter.h"

#include <QStringList>

// A Maildir: the folder with "cur", "new" and "tmp", each message a file of
// "cur" named "<time>.<unique>.<host>:2,<flags>" (the time its internal date,
// the flags D, F, P, R, S in that order), holding the message's bytes as
// backed up and dated by its internal date. Nested labels are Maildir++
// folders of one root (subfolderName()). The files are written a few at a
// time on the worker pool, each named in the order the messages come.
class TDWMaildirWriter : public TDWMailboxWriter
{
public:
    explicit TDWMaildirWriter(const QString &path, TDWSafeFile::Target target = TDWSafeFile::Target::CreateOnly);

    bool open(TDWError *error) override;
    bool add(const TDWMailboxMessage &message, TDWError *error) override;
    bool close(TDWError *error) override;

    // The Maildir++ folder of a label below the root (".Work.Projects" for
    // "Work/Projects"); a "." inside a component, which would nest it,
    // becomes "_".
    static QString subfolderName(const QStringList &labelComponents);
    // The ":2," info of IMAP flags ("FS" for seen and flagged).
    static QString flagLetters(qint64 imapFlags);

private:
    QString fileName(const TDWMailboxMessage &message);
    bool write(const TDWMailboxMessage &message, const QString &path, TDWError *error) const;

    const QString m_host;
    qint64 m_count = 0;
    TDWParallelWrites m_writes; // last: the writes in flight end before the rest goes
};

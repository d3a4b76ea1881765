#pragma once

#include "platform/foundation/TDWError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

class TDWDocRev;

// One backed-up message as a Maildir or an mbox writer takes it: its file,
// its IMAP flags and when it arrived.
struct TDWMailboxMessage
{
    QString sourcePath;     // the backed-up message file (TDWMessageFile)
    qint64 imapFlags = 0;   // TDWImapMessageFlag bits
    QDateTime internalDate; // never invalid

    // The revision's message whose file is `sourcePath`. A revision kept
    // before internal dates were stored arrived, as far as is known, at its
    // Date header, else when its file was written.
    static TDWMailboxMessage forRevision(const TDWDocRev &revision, const QString &sourcePath);

    // The message as the server sent it, as the backed-up file holds it;
    // nothing, with `error` set, when the file cannot be read or is not of
    // its form.
    std::optional<QByteArray> read(TDWError *error) const;
};

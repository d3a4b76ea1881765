/*
 * Builds the record a mailbox writer takes from a stored revision, and reads a backed-up message
 * file back into the message bytes. forRevision() settles the flags and a date that is always
 * valid through a chain of fallbacks. read() expects the file to open with a decimal byte count on
 * its own line, followed by at least that many bytes, and returns exactly those bytes.
 */
#include "restore/TDWMailboxMessage.h"

#include "dataobjects/TDWDocRev.h"
#include "platform/imap/TDWImapFlags.h"
#include "restore/TDWRecoveryError.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The count line is at least ten characters and names at most this many.
constexpr qsizetype MaxCountLine = 32;

TDWError unreadable(const QString &path, const QString &why)
{
    return TDWRecoveryError::make(TDWRecoveryError::MessageUnreadable, QStringLiteral("Unable to read the message “%1”: %2").arg(path, why));
}

} // namespace

TDWMailboxMessage TDWMailboxMessage::forRevision(const TDWDocRev &revision, const QString &sourcePath)
{
    TDWMailboxMessage message;
    message.sourcePath = sourcePath;
    // Stored flags win; the fallback below runs only when the revision stored none.
    message.imapFlags = revision.messageFlags().toLongLong();
    if (revision.messageFlags().isNull()) {
        // Listings that gave no flags left the unread and starred marks.
        message.imapFlags = (revision.isUnread() ? 0 : TDWImapMessageFlagSeen) | (revision.starred() ? TDWImapMessageFlagFlagged : 0);
    }
    // Fallback order is the internal date, the last modified date, the file's modification time in
    // UTC, then the epoch, so internalDate is never left invalid.
    message.internalDate = revision.internalDate();
    if (!message.internalDate.isValid())
        message.internalDate = revision.lastModifiedDate();
    if (!message.internalDate.isValid())
        message.internalDate = QFileInfo(sourcePath).lastModified().toUTC();
    if (!message.internalDate.isValid())
        message.internalDate = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    return message;
}

std::optional<QByteArray> TDWMailboxMessage::read(TDWError *error) const
{
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        tdwSetError(error, unreadable(sourcePath, file.errorString()));
        return std::nullopt;
    }
    // The read is bounded, so a file without an early newline is not read whole; a count line cut
    // off by the bound lacks its '\n' and is rejected below.
    const QByteArray countLine = file.readLine(MaxCountLine);
    bool numeric = false;
    const qint64 length = countLine.trimmed().toLongLong(&numeric);
    // Rejects a cut-off line, a non-number, a negative count or a count above the bytes left after
    // the line; e.g. a 100-byte file whose line is "90\n" (3 bytes) allows a count of at most 97.
    if (!countLine.endsWith('\n') || !numeric || length < 0 || length > file.size() - countLine.size()) {
        tdwSetError(error, unreadable(sourcePath, QStringLiteral("no valid length")));
        return std::nullopt;
    }
    QByteArray message = file.read(length);
    // A short read counts as a failure; any bytes after the counted message are ignored.
    if (message.size() != length) {
        tdwSetError(error, unreadable(sourcePath, file.errorString()));
        return std::nullopt;
    }
    return message;
}

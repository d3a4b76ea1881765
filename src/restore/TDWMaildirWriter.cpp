/*
 * Writes a Maildir. open() makes the root and its cur, new and tmp folders, readable by the owner
 * alone. Each add() names a file in cur and queues its write on the parallel-writes queue, and
 * close() finishes that queue. Names are built on the calling thread, so the count in them follows
 * message order, while each file is read and written in its queued task.
 */
#include "restore/TDWMaildirWriter.h"

#include "platform/foundation/TDWSafeFile.h"
#include "platform/imap/TDWImapFlags.h"
#include "restore/TDWRecoveryError.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Mail is private: the folders and files are the user's alone.
constexpr int FolderMode = 0700;
constexpr int MessageMode = 0600;

// The host part of a name may hold neither "/" nor ":".
QString safeHost()
{
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    // Slashes and colons become octal escapes, e.g. "my:host" becomes "my\072host", because the
    // colon separates the info part of the name.
    return host.replace(QLatin1Char('/'), QStringLiteral("\\057")).replace(QLatin1Char(':'), QStringLiteral("\\072"));
}

bool makeFolder(const QString &path, TDWError *error)
{
    // An existing path is accepted only when it is a real directory and not a link to one.
    if (::mkdir(QFile::encodeName(path).constData(), FolderMode) == 0 || (errno == EEXIST && QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()))
        return true;
    tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::MailboxNotCreated, QStringLiteral("Unable to create the mailbox “%1”.").arg(path)));
    return false;
}

} // namespace

TDWMaildirWriter::TDWMaildirWriter(const QString &path, TDWSafeFile::Target target)
    : TDWMailboxWriter(path, target)
    , m_host(safeHost())
{
}

bool TDWMaildirWriter::open(TDWError *error)
{
    // Short-circuits: the first folder that cannot be made stops the rest, and its error is the
    // one set.
    return makeFolder(path(), error) && makeFolder(path() + QStringLiteral("/cur"), error) && makeFolder(path() + QStringLiteral("/new"), error)
           && makeFolder(path() + QStringLiteral("/tmp"), error);
}

bool TDWMaildirWriter::add(const TDWMailboxMessage &message, TDWError *error)
{
    // The name is fixed here, before the write is queued, so the count in it follows the order of
    // add() calls; the message is copied into the task.
    const QString path = this->path() + QStringLiteral("/cur/") + fileName(message);
    // Refused once a write has failed: that failure is the one to report.
    return m_writes.add([this, message, path](TDWError *writeError) { return write(message, path, writeError); }) || m_writes.finish(error);
}

bool TDWMaildirWriter::close(TDWError *error)
{
    return m_writes.finish(error);
}

QString TDWMaildirWriter::subfolderName(const QStringList &labelComponents)
{
    QString name;
    for (QString component : labelComponents)
        name += QLatin1Char('.') + component.replace(QLatin1Char('.'), QLatin1Char('_'));
    return name;
}

QString TDWMaildirWriter::flagLetters(qint64 imapFlags)
{
    // In ASCII order, as the convention asks.
    QString letters;
    if (imapFlags & TDWImapMessageFlagDraft)
        letters += QLatin1Char('D');
    if (imapFlags & TDWImapMessageFlagFlagged)
        letters += QLatin1Char('F');
    if (imapFlags & TDWImapMessageFlagForwarded)
        letters += QLatin1Char('P');
    if (imapFlags & TDWImapMessageFlagAnswered)
        letters += QLatin1Char('R');
    if (imapFlags & TDWImapMessageFlagSeen)
        letters += QLatin1Char('S');
    return letters;
}

QString TDWMaildirWriter::fileName(const TDWMailboxMessage &message)
{
    // The time is the message's, not the restore's, so the unique part
    // carries the randomness and a count.
    const quint64 random = QRandomGenerator::global()->generate64();
    // E.g. a message dated 1000 seconds after the epoch, third in order, on host "h" with Seen set
    // gives "1000.R<16 hex digits>Q3.h:2,S"; the random part is zero-padded to 16 digits.
    return QStringLiteral("%1.R%2Q%3.%4:2,%5")
        .arg(message.internalDate.toSecsSinceEpoch())
        .arg(random, 16, 16, QLatin1Char('0'))
        .arg(++m_count)
        .arg(m_host, flagLetters(message.imapFlags));
}

bool TDWMaildirWriter::write(const TDWMailboxMessage &message, const QString &path, TDWError *error) const
{
    const std::optional<QByteArray> bytes = message.read(error);
    if (!bytes)
        return false;
    TDWSafeFile file(path, MessageMode, target());
    // Each step runs only if the one before it succeeded; the time is set before commit, so the
    // finished file carries the message's internal date.
    return file.open(error) && file.append(bytes->constData(), bytes->size(), error) && file.setModificationTime(message.internalDate, error)
           && file.commit(error);
}

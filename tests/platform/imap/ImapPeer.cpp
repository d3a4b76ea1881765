/*
 * Reads the peer's `ports` file once, on the first call to `instance()`, into the port, CA file,
 * user and token that `session()` puts into a TLS XOAUTH2 session to 127.0.0.1. `doveadm()` runs
 * the doveadm tool with the peer's `dovecot.conf`. `fetch()` and `status()` turn its tab-separated
 * output into maps keyed by the field names in its header line. `MailboxLock` takes an flock on a
 * file in the peer's folder, so that test processes running at the same time keep changes to the
 * mailbox apart from reads.
 */
#include "ImapPeer.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const ImapPeer &ImapPeer::instance()
{
    // A function-local static is built once, and its initialisation is thread-safe, so the ports
    // file is read only on the first call and later edits to it are not seen.
    static const ImapPeer peer;
    return peer;
}

ImapPeer::ImapPeer()
    : m_root(qEnvironmentVariable("IMAP_PEER_ROOT", QStringLiteral(TDW_IMAP_PEER_ROOT)))
{
    QFile ports(m_root + QStringLiteral("/ports"));
    // With no root or no ports file, `m_port` stays 0, so `isRunning()` reports false and tests
    // can skip.
    if (m_root.isEmpty() || !ports.open(QIODevice::ReadOnly))
        return;
    QMap<QString, QString> values;
    for (const QByteArray &line : ports.readAll().split('\n')) {
        // Each line splits at its first '=', so a value may itself hold '='; `eq > 0` drops lines
        // without '=' and lines with an empty key, e.g. "IMAPS_PORT=10993" gives key IMAPS_PORT
        // and value 10993.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    // A missing or non-numeric value converts to 0, which again reads as not running.
    m_port = quint16(values.value(QStringLiteral("IMAPS_PORT")).toUInt());
    m_caFile = values.value(QStringLiteral("CA_CERT"));
    m_user = values.value(QStringLiteral("IMAP_USER"));
    m_token = values.value(QStringLiteral("IMAP_TOKEN"));
}

std::shared_ptr<TDWImapSession> ImapPeer::session(int maximumConnections) const
{
    auto session = TDWImapSession::create();
    session->setHostname(QStringLiteral("127.0.0.1"));
    session->setPort(m_port);
    session->setUsername(m_user);
    session->setConnectionType(TDWImapConnectionTypeTLS);
    session->setAuthType(TDWImapAuthTypeXOAuth2);
    session->setTimeout(30);
    session->setOAuth2Token(m_token);
    session->setMaximumConnections(maximumConnections);
    session->setCertificateAuthorityFile(m_caFile);
    return session;
}

QString ImapPeer::doveadm(const QStringList &arguments) const
{
    QProcess process;
    process.start(QStringLiteral("doveadm"), QStringList{QStringLiteral("-c"), m_root + QStringLiteral("/dovecot.conf")} + arguments);
    // Waits at most a minute; a nonzero exit only records a failed expectation with stderr, and
    // whatever stdout held is still returned, so the calling test goes on.
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << "doveadm " << arguments.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QList<QMap<QString, QString>> ImapPeer::fetch(const QString &fields, const QString &folder) const
{
    const QString out = doveadm({QStringLiteral("-f"), QStringLiteral("tab"), QStringLiteral("fetch"), QStringLiteral("-u"), m_user,
                                 fields, QStringLiteral("mailbox"), folder, QStringLiteral("all")});
    QList<QMap<QString, QString>> rows;
    // The first non-empty line names the columns and each later line is one message; cells pair
    // with names by position, and surplus cells or names are dropped, e.g. header "uid\tsize" and
    // line "3\t512" give {uid: 3, size: 512}.
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return rows;
    const QStringList names = lines.first().split(u'\t');
    for (const QString &line : lines.mid(1)) {
        const QStringList cells = line.split(u'\t');
        QMap<QString, QString> row;
        for (qsizetype i = 0; i < names.size() && i < cells.size(); ++i)
            row.insert(names[i], cells[i]);
        rows.append(row);
    }
    return rows;
}

QMap<QString, QString> ImapPeer::status(const QString &fields, const QString &folder) const
{
    const QString out = doveadm({QStringLiteral("-f"), QStringLiteral("tab"), QStringLiteral("mailbox"), QStringLiteral("status"),
                                 QStringLiteral("-u"), m_user, fields, folder});
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QMap<QString, QString> values;
    // Exactly a header and one value line are expected; any other output, such as an error with
    // nothing on stdout, yields an empty map.
    if (lines.size() == 2) {
        const QStringList names = lines[0].split(u'\t');
        const QStringList cells = lines[1].split(u'\t');
        for (qsizetype i = 0; i < names.size() && i < cells.size(); ++i)
            values.insert(names[i], cells[i]);
    }
    return values;
}

// `O_CREAT` lets whichever test comes first create the lock file, so the peer's folder needs
// nothing prepared.
ImapPeer::MailboxLock::MailboxLock(const ImapPeer &peer, Use use)
    : m_fd(::open(QFile::encodeName(peer.root() + QStringLiteral("/mailbox.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
{
    EXPECT_GE(m_fd, 0) << "the peer's mailbox lock: " << std::strerror(errno);
    // When the open fails, no lock is held and the test has already been marked failed.
    if (m_fd < 0)
        return;
    int result = 0;
    // flock blocks until granted and is retried when a signal interrupts it; Changing takes it
    // exclusively, and Reading takes it shared, so any number of readers run together.
    while ((result = ::flock(m_fd, use == Use::Changing ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
    }
    EXPECT_EQ(result, 0) << "the peer's mailbox lock: " << std::strerror(errno);
}

ImapPeer::MailboxLock::~MailboxLock()
{
    // Closing the descriptor drops the flock; copying is deleted, so the descriptor is closed
    // exactly once.
    if (m_fd >= 0)
        ::close(m_fd); // and the lock with it
}

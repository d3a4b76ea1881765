/*
 * A client connection that opens TCP and then TLS on a non-blocking socket. connectToHost starts
 * from a closed state, tries each resolved address in connectTcp, then fetches the shared context
 * and runs handshake. Every wait goes through pollFor, which polls the socket together with the
 * wake descriptor; waitDuringCall turns its outcomes into errors for connecting, the handshake and
 * writes. Reading is split between waitForReadable and readAvailable, with m_readNeedsSocket and
 * m_readWantsWrite carrying what the last SSL_read found into the next wait.
 */
#include "platform/imap/TDWImapTlsSocket.h"

#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapTlsContext.h"
#include "platform/imap/TDWImapTlsSessions.h"
#include "platform/imap/TDWImapWake.h"
#include "platform/tls/TDWOpenSsl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// With read-ahead, each read takes whatever the socket holds up to this size
// into the TLS layer's buffer: without it, every record took two reads (its
// header, then its body), most of a download's read calls.
constexpr int ReadAheadBuffer = 64 * 1024;

bool isIpAddress(const QString &host)
{
    // Sized for an IPv6 address, which also holds an IPv4 one.
    unsigned char buffer[sizeof(struct in6_addr)];
    const QByteArray h = host.toLatin1();
    return inet_pton(AF_INET, h.constData(), buffer) == 1 || inet_pton(AF_INET6, h.constData(), buffer) == 1;
}

} // namespace

TDWImapTlsSocket::TDWImapTlsSocket(std::shared_ptr<TDWImapTlsContext> tls, TDWImapWake *wake, const std::atomic<bool> *stop)
    : m_tls(std::move(tls)), m_wake(wake), m_stop(stop)
{
}

TDWImapTlsSocket::~TDWImapTlsSocket()
{
    // Closing here also frees the SSL object a failed handshake may have left.
    close();
}

void TDWImapTlsSocket::close()
{
    if (m_ssl) {
        // A best-effort close_notify: the socket is non-blocking, so this never waits.
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        m_ssl = nullptr;
        // Errors from shutting down a dead connection are dropped so they cannot surface in a
        // later error text on this thread.
        ERR_clear_error();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        // -1 marks the socket as closed, so a second close does nothing.
        m_fd = -1;
    }
}

TDWImapTlsSocket::PollResult TDWImapTlsSocket::pollFor(short events, int timeoutMs)
{
    pollfd fds[2] = {{m_fd, events, 0}, {m_wake->fd(), POLLIN, 0}};
    while (true) {
        // A timeout of -1 waits without limit; after EINTR the poll starts again with the full
        // timeout.
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return PollResult::Failed;
        if (n == 0)
            return PollResult::TimedOut;
        // The wake is looked at first: with both descriptors ready, Woken wins.
        if (fds[1].revents)
            return PollResult::Woken;
        // Only the socket entry can be set here, including POLLERR or POLLHUP, which the next call
        // on the socket reports.
        return PollResult::Ready;
    }
}

// Waits for what OpenSSL asked for in the middle of a connect or write; a wake
// only ends the wait when the owner stops.
bool TDWImapTlsSocket::waitDuringCall(int sslError, int timeoutMs, const QString &what, TDWError *error)
{
    // connectTcp passes SSL_ERROR_WANT_WRITE, since a non-blocking connect ends by making the
    // socket writable.
    const short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    while (true) {
        switch (pollFor(events, timeoutMs)) {
        case PollResult::Ready:
            return true;
        case PollResult::Woken:
            m_wake->drain();
            // Tell the owner's loop about the work that woke us: it looks at its queue after the call anyway.
            if (m_stop && m_stop->load()) {
                tdwSetError(error, TDWImapError::make(TDWImapError::Cancelled, QStringLiteral("The connection was closed.")));
                return false;
            }
            // Woken without a stop: the wait resumes, with a fresh full timeout.
            continue;
        case PollResult::TimedOut:
            tdwSetError(error, TDWImapError::make(TDWImapError::Timeout, QStringLiteral("%1 %2 timed out.").arg(what, m_peer)));
            return false;
        case PollResult::Failed:
            // errno still holds poll's failure here.
            tdwSetError(error, TDWImapError::make(TDWImapError::Connection, QStringLiteral("%1 %2 failed: %3").arg(what, m_peer, TDWError::errnoText(errno))));
            return false;
        }
    }
}

bool TDWImapTlsSocket::connectToHost(const QString &host, quint16 port, int timeoutMs, TDWError *error)
{
    close();
    // Example: host "mail.example.org" and port 993 give "mail.example.org:993", used in error
    // texts and as the session key.
    m_peer = QStringLiteral("%1:%2").arg(host).arg(port);
    if (!connectTcp(host, port, timeoutMs, error))
        return false;
    // A context error reaches the caller and ends the connect; the TCP socket stays open until
    // close.
    const std::shared_ptr<SSL_CTX> context = m_tls->context(error);
    return context && handshake(context.get(), host, timeoutMs, error);
}

bool TDWImapTlsSocket::connectTcp(const QString &host, quint16 port, int timeoutMs, TDWError *error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    // AF_UNSPEC lets getaddrinfo return IPv4 and IPv6 addresses alike, tried in its order.
    const int rc = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &addresses);
    if (rc != 0) {
        tdwSetError(error, TDWImapError::make(TDWImapError::Connection,
                                              QStringLiteral("Unable to find the server %1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(rc)))));
        return false;
    }
    // Holds the latest failure; it is reported only when every address has failed.
    TDWError last = TDWImapError::make(TDWImapError::Connection, QStringLiteral("Unable to connect to %1").arg(m_peer));
    for (addrinfo *a = addresses; a; a = a->ai_next) {
        // Non-blocking from creation, so connect returns at once with EINPROGRESS.
        m_fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (m_fd < 0)
            continue;
        // Pipelined commands are small; sending them at once beats Nagle's wait.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const bool connected = ::connect(m_fd, a->ai_addr, a->ai_addrlen) == 0;
        // Saved at once: making the context and waiting may both change errno.
        const int connectError = errno;
        const bool underWay = !connected && connectError == EINPROGRESS;
        // The session's TLS context is made (by its first connection) while
        // the server answers; its error, if any, is the handshake's to report.
        if (underWay)
            m_tls->context(nullptr);
        if (connected || (underWay && waitDuringCall(SSL_ERROR_WANT_WRITE, timeoutMs, QStringLiteral("Connecting to"), &last))) {
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            if (soError == 0) {
                ::freeaddrinfo(addresses);
                return true;
            }
            last = TDWImapError::make(TDWImapError::Connection, QStringLiteral("Unable to connect to %1: %2").arg(m_peer, TDWError::errnoText(soError)));
        } else if (last.code() != TDWImapError::Timeout && last.code() != TDWImapError::Cancelled) {
            last = TDWImapError::make(TDWImapError::Connection, QStringLiteral("Unable to connect to %1: %2").arg(m_peer, TDWError::errnoText(underWay ? errno : connectError)));
        }
        ::close(m_fd);
        m_fd = -1;
        // Only a cancel stops the loop; after a timeout the next address is tried.
        if (last.code() == TDWImapError::Cancelled)
            break;
    }
    ::freeaddrinfo(addresses);
    tdwSetError(error, last);
    return false;
}

bool TDWImapTlsSocket::handshake(ssl_ctx_st *context, const QString &host, int timeoutMs, TDWError *error)
{
    m_ssl = SSL_new(context);
    // A half-made m_ssl is left for close to free.
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) {
        tdwSetError(error, TDWImapError::make(TDWImapError::TLS, QStringLiteral("Unable to set up TLS: %1").arg(TDWOpenSsl::takeError())));
        return false;
    }
    SSL_set_read_ahead(m_ssl, 1);
    SSL_set_default_read_buffer_len(m_ssl, ReadAheadBuffer);
    const QByteArray name = host.toUtf8();
    // An IP literal is checked against the certificate's addresses; a name is checked against its
    // host names, with "w*.example.org" style wildcards refused, and sent as SNI.
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.constData());
    } else {
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(m_ssl, name.constData());
        SSL_set_tlsext_host_name(m_ssl, name.constData());
    }
    // Before SSL_connect, so a kept session goes out in the first handshake message.
    TDWImapTlsSessions::offer(m_ssl, m_peer.toUtf8());
    while (true) {
        // Cleared on each pass so SSL_get_error and takeError see only this call's errors.
        ERR_clear_error();
        const int rc = SSL_connect(m_ssl);
        if (rc == 1)
            return true;
        const int sslError = SSL_get_error(m_ssl, rc);
        if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
            if (!waitDuringCall(sslError, timeoutMs, QStringLiteral("The TLS handshake with"), error))
                return false;
            continue;
        }
        // A failed verification is reported first, as a Certificate error, whatever SSL_get_error
        // said.
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            tdwSetError(error, TDWImapError::make(TDWImapError::Certificate,
                                                  QStringLiteral("The certificate of %1 is not trusted: %2")
                                                      .arg(m_peer, QString::fromLatin1(X509_verify_cert_error_string(verify)))));
        } else if (sslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            tdwSetError(error, TDWImapError::make(TDWImapError::TLS, QStringLiteral("%1 closed the connection during the TLS handshake.").arg(m_peer)));
        } else {
            tdwSetError(error, TDWImapError::make(TDWImapError::TLS, QStringLiteral("The TLS handshake with %1 failed: %2").arg(m_peer, TDWOpenSsl::takeError())));
        }
        return false;
    }
}

TDWImapTlsSocket::Wait TDWImapTlsSocket::waitForReadable(int timeoutMs)
{
    // Bytes the TLS layer read ahead are no longer on the socket: a poll
    // would wait for them. Once a read asked for more, what it holds is at
    // most part of a record, which only the socket can complete.
    if (m_ssl && !m_readNeedsSocket && SSL_has_pending(m_ssl))
        return Wait::Readable;
    // When the last read needed to write, the poll also waits for POLLOUT, or it might never
    // return.
    switch (pollFor(short(POLLIN | (m_readWantsWrite ? POLLOUT : 0)), timeoutMs)) {
    case PollResult::Woken:
        m_wake->drain();
        return Wait::Woken;
    case PollResult::TimedOut:
        return Wait::TimedOut;
    case PollResult::Ready:
    case PollResult::Failed:
        // A failed poll shows up as an error on the next read.
        return Wait::Readable;
    }
    // Every case returns above; this line only keeps the compiler satisfied.
    return Wait::Readable;
}

qsizetype TDWImapTlsSocket::readAvailable(char *buffer, qsizetype size, TDWError *error)
{
    if (!m_ssl) {
        tdwSetError(error, TDWImapError::make(TDWImapError::Connection, QStringLiteral("Not connected.")));
        return -1;
    }
    ERR_clear_error();
    // Zeroed so a system-call error with errno still 0 can be told apart as an end of stream.
    errno = 0;
    m_readWantsWrite = false;
    // Capped to fit int: a 3 GiB buffer is read at most 1 GiB at a time.
    const int n = SSL_read(m_ssl, buffer, int(std::min<qsizetype>(size, 1 << 30)));
    // Any result but bytes means the buffer held no whole record, so the next wait polls the
    // socket.
    m_readNeedsSocket = n <= 0;
    if (n > 0)
        return n;
    const int sslError = SSL_get_error(m_ssl, n);
    // 0 asks the caller to wait again before reading.
    if (sslError == SSL_ERROR_WANT_READ)
        return 0;
    if (sslError == SSL_ERROR_WANT_WRITE) {
        m_readWantsWrite = true;
        return 0;
    }
    // A close_notify or a bare end of stream both count as the peer closing; any other failure
    // carries errno or OpenSSL's text.
    if (sslError == SSL_ERROR_ZERO_RETURN || (sslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0))
        tdwSetError(error, TDWImapError::make(TDWImapError::Connection, QStringLiteral("%1 closed the connection.").arg(m_peer)));
    else
        tdwSetError(error, TDWImapError::make(TDWImapError::Connection, QStringLiteral("Reading from %1 failed: %2")
                                                                         .arg(m_peer, sslError == SSL_ERROR_SYSCALL ? TDWError::errnoText(errno) : TDWOpenSsl::takeError())));
    return -1;
}

bool TDWImapTlsSocket::writeAll(const QByteArray &data, int timeoutMs, TDWError *error)
{
    if (!m_ssl) {
        tdwSetError(error, TDWImapError::make(TDWImapError::Connection, QStringLiteral("Not connected.")));
        return false;
    }
    // Bytes SSL_write has taken so far; each pass sends the rest, capped to fit int.
    qsizetype done = 0;
    while (done < data.size()) {
        ERR_clear_error();
        errno = 0;
        const int n = SSL_write(m_ssl, data.constData() + done, int(std::min<qsizetype>(data.size() - done, 1 << 30)));
        if (n > 0) {
            done += n;
            continue;
        }
        const int sslError = SSL_get_error(m_ssl, n);
        if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
            // Each wait gets the full timeout again, and only a stop ends it early.
            if (!waitDuringCall(sslError, timeoutMs, QStringLiteral("Writing to"), error))
                return false;
            continue;
        }
        tdwSetError(error, TDWImapError::make(TDWImapError::Connection, QStringLiteral("Writing to %1 failed: %2")
                                                                         .arg(m_peer, sslError == SSL_ERROR_SYSCALL ? TDWError::errnoText(errno) : TDWOpenSsl::takeError())));
        return false;
    }
    return true;
}

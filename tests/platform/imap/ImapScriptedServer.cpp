/*
 * Runs a scripted TLS server on a loopback port for tests. An accept thread hands each connection
 * to a thread of its own, which does the handshake and plays one dialogue, chosen by arrival
 * order. Dialogue lines are "S: " text for the client, "C: " lines the client must send verbatim,
 * "M" to wait until as many connections as there are dialogues arrive, "G" to wait for the test's
 * `release()`, and "X" to hang up. A session ticket callback counts offered sessions and can
 * refuse resumption. The destructor stops the accept thread, shuts open sockets so waiting scripts
 * wake, and joins every thread.
 */
#include "ImapScriptedServer.h"

#include "TestSupport.h"

#include "platform/tls/TDWOpenSsl.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs `openssl req` for a self-signed P-256 certificate valid two days with the given
// subjectAltName, in a fresh folder; a failure is recorded, but the paths are returned anyway.
ImapScriptedServer::Certificate ImapScriptedServer::makeCertificate(const QString &subjectAltName)
{
    const QString dir = tdwtest::freshDir(QStringLiteral("cert"));
    Certificate c{dir + QStringLiteral("/cert.pem"), dir + QStringLiteral("/key.pem")};
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=scripted test server"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + subjectAltName, QStringLiteral("-keyout"), c.keyFile, QStringLiteral("-out"), c.certFile});
    openssl.waitForFinished(60000);
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    return c;
}

// One accepted connection playing its dialogue.
class ImapScriptedServer::Connection
{
public:
    Connection(int fd, ssl_st *ssl, int index, ImapScriptedServer &server)
        : m_fd(fd)
        , m_ssl(ssl)
        , m_index(index)
        , m_server(server)
    {
    }

    void play(const Dialogue &dialogue)
    {
        for (const QByteArray &line : dialogue) {
            // Consecutive server lines accumulate and go out in one write when the next non-"S: "
            // line or the dialogue's end comes.
            if (line.startsWith("S: ")) {
                m_pending += line.mid(3) + "\r\n";
                continue;
            }
            // Flushing before any wait, read or hang-up makes the client see the server's reply
            // before it is expected to answer.
            flush();
            if (line == "X") {
                close();
                return;
            }
            if (line == "M" || line == "G") {
                const bool meeting = line == "M";
                if (!(meeting ? m_server.meet() : m_server.passGate())) {
                    ADD_FAILURE() << "connection " << m_index << " waited in vain for "
                                  << (meeting ? "the other dialogues" : "the test to let it go on");
                    close();
                    return;
                }
                continue;
            }
            if (!line.startsWith("C: ")) {
                ADD_FAILURE() << "not a dialogue line: " << line.toStdString();
                close();
                return;
            }
            // An empty optional never equals a line, so a silent or closed client fails too; e.g.
            // "C: a1 NOOP" needs the client to send "a1 NOOP" with CRLF or LF.
            const std::optional<QByteArray> sent = readLine();
            if (sent != line.mid(3)) {
                ADD_FAILURE() << "connection " << m_index << " expected \"" << line.toStdString() << "\", the client "
                              << (sent ? "sent \"C: " + sent->left(200).toStdString() + '"' : std::string("sent nothing"));
                close();
                return;
            }
            // Counts matched client lines over all connections together.
            ++m_server.m_clientLines;
        }
        flush();
        expectNothingMore();
    }

    void close()
    {
        // close_notify first, then the socket shutdown wakes any blocked read; the descriptor
        // itself stays open for the destructor.
        SSL_shutdown(m_ssl);
        ::shutdown(m_fd, SHUT_RDWR);
    }

private:
    enum class Read { Data, Silent, Closed };

    Read readMore()
    {
        char chunk[4096];
        // Beyond the receive time-out, any other failure, including the client's orderly close,
        // counts as Closed.
        const int n = SSL_read(m_ssl, chunk, sizeof chunk);
        if (n > 0) {
            m_buffer.append(chunk, n);
            return Read::Data;
        }
        // Reads give up after a few seconds (the socket's receive time-out).
        return SSL_get_error(m_ssl, n) == SSL_ERROR_WANT_READ ? Read::Silent : Read::Closed;
    }

    // The client's next line without CRLF; nothing when it closed or stayed silent.
    std::optional<QByteArray> readLine()
    {
        while (true) {
            // Splits at LF and strips a CR before it, leaving the rest buffered, e.g. buffer "a1
            // NOOP\r\na2" returns "a1 NOOP" and keeps "a2".
            const qsizetype newline = m_buffer.indexOf('\n');
            if (newline >= 0) {
                QByteArray line = m_buffer.left(newline);
                m_buffer.remove(0, newline + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                return line;
            }
            if (readMore() != Read::Data)
                return std::nullopt;
        }
    }

    void flush()
    {
        if (!m_pending.isEmpty())
            SSL_write(m_ssl, m_pending.constData(), int(m_pending.size()));
        m_pending.clear();
    }

    // Waits for the client to hang up; anything it sends first is a failure.
    void expectNothingMore()
    {
        // Each silent read takes up to the five-second receive time-out, so about a dozen silent
        // reads pass before the client is blamed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (m_buffer.isEmpty()) {
            const Read read = readMore();
            if (read == Read::Closed)
                return;
            if (read == Read::Silent && std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "connection " << m_index << ": the client never hung up";
                close();
                return;
            }
        }
        ADD_FAILURE() << "connection " << m_index << ": the client sent more after the dialogue: \"" << m_buffer.left(200).toStdString() << '"';
        close();
    }

    int m_fd;
    ssl_st *m_ssl;
    int m_index;
    ImapScriptedServer &m_server;
    QByteArray m_buffer;
    QByteArray m_pending;
};

ImapScriptedServer::ImapScriptedServer(const Certificate &certificate, QList<Dialogue> dialogues)
    : m_dialogues(std::move(dialogues))
{
    // An empty certificate path leaves no context, which makes `serve()` hold connections
    // silently.
    if (!certificate.certFile.isEmpty()) {
        // The server is this test program's first use of OpenSSL, started as the client code starts it.
        TDWOpenSsl::initialize();
        m_context.reset(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
        EXPECT_EQ(SSL_CTX_use_certificate_file(m_context.get(), QFile::encodeName(certificate.certFile).constData(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(m_context.get(), QFile::encodeName(certificate.keyFile).constData(), SSL_FILETYPE_PEM), 1);
        // Passing `this` as the callback argument lets the static `checkOfferedSession()` reach
        // this server's counters and settings.
        SSL_CTX_set_session_ticket_cb(
            m_context.get(), nullptr,
            [](SSL *ssl, SSL_SESSION *session, const unsigned char *keyName, size_t keyNameLength, SSL_TICKET_STATUS status, void *server) {
                return SSL_TICKET_RETURN(checkOfferedSession(ssl, session, keyName, keyNameLength, int(status), server));
            },
            this);
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the kernel pick a free port, which `getsockname` reads
    // back into `m_port`.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_listenFd, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The accept thread starts last, once the socket listens and `m_port` is known.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

ImapScriptedServer::~ImapScriptedServer()
{
    // The accept loop polls every 50 ms, so it sees `m_stop` and the join returns quickly; silent
    // connection threads also end on it.
    m_stop = true;
    m_acceptThread.join();
    {
        // Unblock scripts that still wait for the client.
        std::lock_guard lock(m_mutex);
        m_met.notify_all();
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Threads are joined before their descriptors close, so no thread touches a descriptor after
    // it is closed.
    for (std::thread &t : m_threads)
        t.join();
    for (int fd : m_openFds)
        ::close(fd);
    ::close(m_listenFd);
}

int ImapScriptedServer::checkOfferedSession(SSL *, SSL_SESSION *, const unsigned char *, size_t, int status, void *server)
{
    auto *self = static_cast<ImapScriptedServer *>(server);
    // Every ticket the client offered counts, even one that fails to decrypt; only a handshake
    // without a ticket does not.
    if (status != SSL_TICKET_EMPTY)
        ++self->m_offeredSessions;
    switch (status) {
    case SSL_TICKET_SUCCESS:
        // Refusing ignores the ticket, forcing a full handshake while a new ticket is still
        // issued.
        return self->m_refusesResumption ? SSL_TICKET_RETURN_IGNORE_RENEW : SSL_TICKET_RETURN_USE;
    case SSL_TICKET_SUCCESS_RENEW:
        return self->m_refusesResumption ? SSL_TICKET_RETURN_IGNORE_RENEW : SSL_TICKET_RETURN_USE_RENEW;
    case SSL_TICKET_FATAL_ERR_MALLOC:
    case SSL_TICKET_FATAL_ERR_OTHER:
        return SSL_TICKET_RETURN_ABORT;
    default:
        return SSL_TICKET_RETURN_IGNORE_RENEW;
    }
}

void ImapScriptedServer::acceptLoop()
{
    // A write to a client that has hung up must fail, not end the test process
    // with SIGPIPE; the connection threads started here inherit the mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 50 ms time-out keeps `m_stop` checked; time-outs and poll errors just loop.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Arrival order picks the dialogue: the first connection gets index 0.
        const int index = m_connections++;
        // The mutex guards `m_openFds` and `m_threads`, which the destructor reads after stopping
        // this loop.
        std::lock_guard lock(m_mutex);
        m_openFds.push_back(fd);
        m_threads.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

void ImapScriptedServer::serve(int fd, int index)
{
    // The receive time-out makes a stalled `SSL_read` return WANT_READ instead of blocking
    // forever.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!m_context) {
        // Silent: hold the connection open until the test ends.
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    ssl_st *ssl = SSL_new(m_context.get());
    SSL_set_fd(ssl, fd);
    Connection connection(fd, ssl, index, *this);
    const bool accepted = SSL_accept(ssl) == 1;
    if (accepted && SSL_session_reused(ssl))
        ++m_resumedConnections;
    if (accepted && !m_dialogues.isEmpty())
        connection.play(m_dialogues.value(index, m_dialogues.last()));
    // The dialogue is done: the connection ends (the descriptor closes with the server).
    connection.close();
    SSL_free(ssl);
    // Clears this thread's OpenSSL error queue, left by a failed handshake or read.
    ERR_clear_error();
}

void ImapScriptedServer::release()
{
    std::lock_guard lock(m_mutex);
    // Releases are counted, so one given before a script reaches "G" is kept; two releases let two
    // "G" lines pass.
    ++m_gatesOpen;
    m_met.notify_all();
}

bool ImapScriptedServer::passGate()
{
    std::unique_lock lock(m_mutex);
    // A one-minute time-out or a stopping server gives false, even when a gate is open.
    if (!m_met.wait_for(lock, std::chrono::minutes(1), [this] { return m_stop || m_gatesOpen > 0; }) || m_stop)
        return false;
    --m_gatesOpen;
    return true;
}

bool ImapScriptedServer::meet()
{
    std::unique_lock lock(m_mutex);
    // The counter is never reset: when the count reaches the number of dialogues, all waiters
    // wake, and any later "M" passes at once.
    ++m_meeting;
    m_met.notify_all();
    return m_met.wait_for(lock, std::chrono::minutes(1), [this] { return m_stop || m_meeting >= int(m_dialogues.size()); }) && !m_stop;
}

#pragma once

#include <QByteArray>

#include <map>
#include <mutex>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

// The TLS sessions a client context's servers offered for resumption, kept
// by host and port, so that a session's further connections to the same
// server skip the certificate exchange and the key signature. Sessions come
// only from handshakes whose chain and host name were verified; a server that
// does not take one answers with a full handshake, verified as always. A TLS
// 1.3 ticket is offered once (the server sends new ones on every connection).
class TDWImapTlsSessions
{
public:
    // Keeps the sessions `context`'s connections are given, for as long as the context lives.
    static void install(ssl_ctx_st *context);
    // Offers a kept session of `peer` ("host:port") on `ssl`, and keeps those `ssl` is given under `peer`.
    static void offer(ssl_st *ssl, const QByteArray &peer);

    ~TDWImapTlsSessions();

private:
    static int keepNewSession(ssl_st *ssl, ssl_session_st *session);

    void keep(const QByteArray &peer, ssl_session_st *session);
    // A reference the caller frees, or null.
    ssl_session_st *take(const QByteArray &peer);

    std::mutex m_mutex;
    std::map<QByteArray, std::vector<ssl_session_st *>> m_sessions;
};

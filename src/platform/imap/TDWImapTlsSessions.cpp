/*
 * Keeps resumable TLS sessions per "host:port" peer outside OpenSSL's own store. install attaches
 * one TDWImapTlsSessions to a context through ex-data, freed with the context, and registers
 * keepNewSession. offer tags a connection with its peer and hands it the newest kept session
 * before its handshake; keepNewSession files each session OpenSSL then announces under that tag.
 * keep and take lock m_mutex, as connections sharing a context may run on different threads.
 */
#include "platform/imap/TDWImapTlsSessions.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// A few tickets a peer: enough for a pool's connections opened side by side.
constexpr std::size_t KeptPerPeer = 4;

void freeSessions(void *, void *sessions, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<TDWImapTlsSessions *>(sessions);
}

void freePeer(void *, void *peer, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<QByteArray *>(peer);
}

int sessionsIndex()
{
    // Allocated once, on first use; freeSessions deletes the store when its context is freed.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSessions);
    return index;
}

int peerIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freePeer);
    return index;
}

TDWImapTlsSessions *sessionsOf(const SSL_CTX *context)
{
    return static_cast<TDWImapTlsSessions *>(SSL_CTX_get_ex_data(context, sessionsIndex()));
}

} // namespace

void TDWImapTlsSessions::install(SSL_CTX *context)
{
    if (SSL_CTX_set_ex_data(context, sessionsIndex(), new TDWImapTlsSessions) != 1)
        return;
    // The client side of OpenSSL's cache only announces sessions; they are kept here, by peer.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, keepNewSession);
}

void TDWImapTlsSessions::offer(SSL *ssl, const QByteArray &peer)
{
    TDWImapTlsSessions *sessions = sessionsOf(SSL_get_SSL_CTX(ssl));
    // The peer is tagged even with nothing to resume, so the sessions this handshake brings are
    // kept under it.
    if (!sessions || SSL_set_ex_data(ssl, peerIndex(), new QByteArray(peer)) != 1)
        return;
    if (SSL_SESSION *session = sessions->take(peer)) {
        // SSL_set_session takes its own reference, so the one take handed over is released.
        SSL_set_session(ssl, session);
        SSL_SESSION_free(session);
    }
}

int TDWImapTlsSessions::keepNewSession(SSL *ssl, SSL_SESSION *session)
{
    TDWImapTlsSessions *sessions = sessionsOf(SSL_get_SSL_CTX(ssl));
    const auto *peer = static_cast<const QByteArray *>(SSL_get_ex_data(ssl, peerIndex()));
    // Returning 0 leaves the session to OpenSSL; returning 1 keeps its reference here until it is
    // dropped or the store goes.
    if (!sessions || !peer || SSL_get_verify_result(ssl) != X509_V_OK || !SSL_SESSION_is_resumable(session))
        return 0;
    sessions->keep(*peer, session);
    return 1;
}

TDWImapTlsSessions::~TDWImapTlsSessions()
{
    for (auto &[peer, kept] : m_sessions) {
        for (SSL_SESSION *session : kept)
            SSL_SESSION_free(session);
    }
}

void TDWImapTlsSessions::keep(const QByteArray &peer, SSL_SESSION *session)
{
    std::lock_guard lock(m_mutex);
    std::vector<SSL_SESSION *> &kept = m_sessions[peer];
    // At four kept, the oldest is freed first: a fifth session leaves the second to fifth.
    if (kept.size() == KeptPerPeer) {
        SSL_SESSION_free(kept.front());
        kept.erase(kept.begin());
    }
    kept.push_back(session);
}

SSL_SESSION *TDWImapTlsSessions::take(const QByteArray &peer)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(peer);
    if (found == m_sessions.end() || found->second.empty())
        return nullptr;
    std::vector<SSL_SESSION *> &kept = found->second;
    // A TLS 1.3 ticket leaves the list and its reference passes to the caller; an earlier
    // protocol's session stays and gains a reference for the caller.
    SSL_SESSION *newest = kept.back();
    // An earlier protocol's session may be resumed again; a TLS 1.3 ticket goes with its use.
    if (SSL_SESSION_get_protocol_version(newest) >= TLS1_3_VERSION)
        kept.pop_back();
    else
        SSL_SESSION_up_ref(newest);
    return newest;
}

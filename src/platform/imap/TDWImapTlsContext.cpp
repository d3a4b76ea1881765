/*
 * Builds, once per TDWImapTlsContext, the OpenSSL client context its connections share.
 * makeContext sets up a verifying client for TLS 1.2 and later, hooks in the per-peer session
 * store, trusts the system's authorities and then any extra PEM file. context() runs it under a
 * mutex on the first call and keeps both the result and any error, so every later caller gets the
 * same context or the same failure.
 */
#include "platform/imap/TDWImapTlsContext.h"

#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapTlsSessions.h"
#include "platform/tls/TDWOpenSsl.h"
#include "platform/tls/TDWSystemAuthorities.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// The system's certificate authorities, looked up by hash in the folders
// OpenSSL searches ($SSL_CERT_DIR, a list, or the built-in one) where they
// stand for the bundle it would load ($SSL_CERT_FILE or the built-in one).
void trustSystemAuthorities(SSL_CTX *context)
{
    const QByteArray namedBundle = qgetenv(X509_get_default_cert_file_env());
    const QByteArray namedFolders = qgetenv(X509_get_default_cert_dir_env());
    // Example: SSL_CERT_DIR set to "/a:/b" gives the folders /a and /b to check; with it unset,
    // only the built-in folder is checked.
    if (TDWSystemAuthorities::bundleIsInHashedFolders(namedBundle.isEmpty() ? QByteArray(X509_get_default_cert_file()) : namedBundle,
                                                      namedFolders.isEmpty() ? QList<QByteArray>{X509_get_default_cert_dir()} : namedFolders.split(':'))) {
        if (X509_LOOKUP *lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(context), X509_LOOKUP_hash_dir());
            lookup && X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT) == 1)
            return;
        // The hash lookup could not be added: its errors are dropped from the thread's queue so no
        // later error text shows them, and the default paths are loaded instead.
        ERR_clear_error();
    }
    SSL_CTX_set_default_verify_paths(context);
}

std::shared_ptr<SSL_CTX> makeContext(const QString &extraCaFile, TDWError *error)
{
    TDWOpenSsl::initialize();
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) {
        tdwSetError(error, TDWImapError::make(TDWImapError::TLS, QStringLiteral("Unable to set up TLS: %1").arg(TDWOpenSsl::takeError())));
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // With no callback, a chain that fails verification fails the handshake; host names are set
    // per connection.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(context.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    TDWImapTlsSessions::install(context.get());
    trustSystemAuthorities(context.get());
    // The extra file adds to the system's authorities; failing to read it makes the whole context
    // fail.
    if (!extraCaFile.isEmpty()
        && SSL_CTX_load_verify_locations(context.get(), QFile::encodeName(extraCaFile).constData(), nullptr) != 1) {
        tdwSetError(error, TDWImapError::make(TDWImapError::Certificate,
                                              QStringLiteral("Unable to read the certificate authorities in “%1”: %2").arg(extraCaFile, TDWOpenSsl::takeError())));
        return nullptr;
    }
    return context;
}

} // namespace

TDWImapTlsContext::TDWImapTlsContext(QString extraCaFile)
    : m_extraCaFile(std::move(extraCaFile))
{
}

std::shared_ptr<ssl_ctx_st> TDWImapTlsContext::context(TDWError *error)
{
    std::lock_guard lock(m_mutex);
    // m_made, not a null context, marks the attempt, so a failure is kept rather than retried.
    if (!m_made) {
        m_context = makeContext(m_extraCaFile, &m_error);
        m_made = true;
    }
    if (!m_context)
        tdwSetError(error, m_error);
    return m_context;
}

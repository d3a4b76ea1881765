#include "platform/tls/TDWOpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

void TDWOpenSsl::initialize()
{
    // A guard's check after the first call: digests call this for every one they make.
    [[maybe_unused]] static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

QString TDWOpenSsl::takeError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return QStringLiteral("unknown TLS error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

#include "platform/tls/TDWOpenSsl.h"

#include <openssl/crypto.h>

void TDWOpenSsl::initialize()
{
    // A guard's check after the first call: digests call this for every one they make.
    [[maybe_unused]] static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

#pragma once

#include <openssl/crypto.h>

namespace quarn {

// OpenSSL frees its locks in an exit handler, while a worker of the shared pool (which is never ended) may
// still be inside it: a download, a hash or a signature check running when the program quits. Initialised
// first with this flag, before main, it leaves its state to the end of the process instead. Every file of
// ours that calls OpenSSL or curl includes this header.
inline const bool cryptoKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace quarn

#pragma once
// OpenSSL (libssl and libcrypto), opened on first use instead of at program start: only the runs
// that open a WebSocket or a secret-store session load it. The program calls OpenSSL's functions
// by their own names; on x86-64 Linux each name is a jump through a slot that the first call
// fills (openssl_library.cpp), elsewhere the build links OpenSSL as usual.

#include <string>

namespace larkdesk::openssl {

/// Opens OpenSSL and binds every function the program calls (thread-safe; later calls return the
/// same answer). False when the library or one of the functions cannot be found; the reason is
/// then in `library_error()`. Callers check it before their first OpenSSL call, so that a missing
/// library is an error value; a call made without that check ends the program with the reason.
bool library_loaded();
const std::string& library_error();

}  // namespace larkdesk::openssl

#pragma once
// Whether the session bus the secret store is reached over answers at all, told apart from the
// store's own failures. For diagnostics; SecretServiceStore opens its own connection.

#include <chrono>

#include "error.hpp"

namespace larkdesk {

/// Opens a private connection to the session bus as SecretServiceStore does (the same address
/// lookup and limits), registers on it and closes it again. Fails with Error::io saying why: no
/// libdbus-1, no bus address, a refused or silent bus. Sends nothing to any service.
Status check_session_bus(std::chrono::milliseconds call_timeout);

}  // namespace larkdesk

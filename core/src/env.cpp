/*
 * Lends out one Env for the whole process, built on the first call.
 */
#include "env.hpp"

namespace larkdesk {

const Env& real_env() {
  static const Env env{real_clock(), stderr_diagnostics()};
  return env;
}

}  // namespace larkdesk

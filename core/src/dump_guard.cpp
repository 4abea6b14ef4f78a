/*
 * Marks the process undumpable and zeroes both core-size limits; a failed call is ignored.
 */
#include "dump_guard.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace larkdesk {

void keep_credentials_out_of_core_dumps() {
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit none {};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace larkdesk

#pragma once
// Keeping credentials out of core dumps.

namespace larkdesk {

/// Makes the process not dumpable and sets its core file size limit to zero, as ssh-agent does,
/// so that no core dump or ptrace attach of another user process can read credentials held in
/// memory. Called by every operation that takes credentials into the process; lasts until the
/// process ends. Idempotent; failures are ignored (the credentials are then only as safe as
/// before).
void keep_credentials_out_of_core_dumps();

}  // namespace larkdesk

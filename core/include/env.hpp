#pragma once
// The environment a session runs in: the time it reads and waits on, and where its diagnostic
// lines go. The program passes real_env(); a test passes a manual clock and a recording sink, so
// a 10 s wait takes no real time and the lines are read back instead of captured from stderr.

#include "clock.hpp"
#include "diagnostics.hpp"

namespace larkdesk {

struct Env {
  Clock& clock;
  Diagnostics& diag;
};

/// real_clock() and stderr_diagnostics(). Lives for the whole program.
const Env& real_env();

}  // namespace larkdesk

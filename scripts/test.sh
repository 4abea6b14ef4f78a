#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build (warnings as errors),
# then the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded
# tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

# run_suite BUILD_DIR [CTEST ARGS...] [-- CMAKE ARGS...]; TARGETS (optional) limits the build.
run_suite() {
  local dir=$1; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKDESK_WERROR=ON "$@" >/dev/null
  local target_args=()
  for t in ${TARGETS:-}; do target_args+=(--target "$t"); done
  cmake --build "$dir" -j "$jobs" "${target_args[@]}"
  (cd "$dir" && ctest --output-on-failure --timeout 300 -j "$jobs" "${ctest_args[@]}")
}

echo "== tests"
run_suite build

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -E "^Slow" -- -DLARKDESK_ASAN=ON

echo "== threaded tests under ThreadSanitizer"
TARGETS="core_tests cli_tests tws_tests ibkr_tests ibgw-sim" \
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite build-tsan -R "^Threaded" -- -DLARKDESK_TSAN=ON

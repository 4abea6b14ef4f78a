#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build (GCC, warnings as errors)
# with a check of the Debian package built from it (packaging/check-package.sh), then the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded
# tests under ThreadSanitizer, then each fuzz target for a short while (scripts/fuzz.sh).
#
# Compiling is almost all of the time and the tests mostly wait on sockets, so each phase's
# tests run while the next phase compiles. Their output is kept in a log and printed whole when
# they end; the first failing phase ends the run with its status. The sanitizer builds use clang,
# which compiles this code in about half GCC's time at -O0, and the simulators of the normal
# build: they are test tools, not under test. The AddressSanitizer build also builds the fuzz
# targets, so they cost no build of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the first build needs is installed first; the rest (the keyring, clang, the benchmark
# library) is installed while that build compiles, and is there before its tests start.
bash scripts/setup.sh --build
bash scripts/setup.sh >setup-rest.log 2>&1 &
setup_pid=$!
export CCACHE_BASEDIR="$PWD"
# Precompiled headers are only cacheable when ccache may ignore their time stamps.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
jobs=$(nproc)
start=$SECONDS

# build_phase DIR [TARGETS...] -- [CMAKE ARGS...]
build_phase() {
  local dir=$1; shift
  local targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=(--target "$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKDESK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# test_phase NAME DIR [CTEST ARGS...]: runs in the background; its log and status land in DIR.
pending_name=""
pending_dir=""
pending_pid=""
test_phase() {
  local name=$1 dir=$2; shift 2
  (
    set +e
    cd "$dir"
    ctest --output-on-failure --timeout 300 -j "$jobs" "$@" >ctest.log 2>&1
    echo $? >ctest.rc
  ) &
  pending_name=$name pending_dir=$dir pending_pid=$!
}

# Waits for the running test phase, prints its log, and stops the run if it failed.
finish_tests() {
  [ -n "$pending_pid" ] || return 0
  wait "$pending_pid" || true
  echo "== $pending_name: results"
  cat "$pending_dir/ctest.log"
  local rc
  rc=$(cat "$pending_dir/ctest.rc" 2>/dev/null || echo 1)
  pending_pid=""
  if [ "$rc" != 0 ]; then
    echo "== $pending_name failed (status $rc) after $((SECONDS - start)) s"
    exit "$rc"
  fi
}
trap '[ -n "$pending_pid" ] && kill "$pending_pid" 2>/dev/null; true' EXIT

echo "== build"
build_phase build
if ! wait "$setup_pid"; then
  cat setup-rest.log
  echo "== installing the packages the tests need failed"
  exit 1
fi
echo "== package"
bash packaging/check-package.sh build
test_phase "tests" build

sanitizer_cxx=${SANITIZER_CXX:-clang++-14}
sims=(-DLARKDESK_SIMS=OFF -DLARKDESK_SIM_DIR="$PWD/build/sim")

echo "== build with AddressSanitizer + UndefinedBehaviorSanitizer ($sanitizer_cxx)"
build_phase build-asan-clang -- -DCMAKE_CXX_COMPILER="$sanitizer_cxx" -DLARKDESK_ASAN=ON \
  -DLARKDESK_FUZZ=ON "${sims[@]}"
finish_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  test_phase "tests under AddressSanitizer + UndefinedBehaviorSanitizer" build-asan-clang -E "^Slow"

echo "== build with ThreadSanitizer ($sanitizer_cxx; threaded test programs only)"
build_phase build-tsan-clang core_tests cli_tests net_tests dxtrade_tests tws_tests ibkr_tests \
  -- -DCMAKE_CXX_COMPILER="$sanitizer_cxx" -DLARKDESK_TSAN=ON -DLARKDESK_THREADED_TESTS_ONLY=ON \
  "${sims[@]}"
finish_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  test_phase "threaded tests under ThreadSanitizer" build-tsan-clang -R "^Threaded"

# The fuzz targets were built with the AddressSanitizer build (which carries libFuzzer's coverage).
echo "== fuzz targets"
FUZZ_BUILD_DIR=build-asan-clang bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
finish_tests

echo "== all phases passed in $((SECONDS - start)) s"

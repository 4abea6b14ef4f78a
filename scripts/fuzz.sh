#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (or $FUZZ_BUILD_DIR), then runs each one for SECONDS (default 30) on a
# copy of its seed corpus in fuzz/corpus/<name>/ (one target per core at a time), so the
# repository is never written.
#
#   scripts/fuzz.sh [SECONDS]
#
# A crash fails the run with the target's name and the input that crashed it; keep that input in
# the target's corpus once the fault is fixed. CXX picks the compiler (default clang++-14).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
case $seconds in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac
cxx=${CXX:-clang++-14}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=$(nproc)
start=$SECONDS

export CCACHE_BASEDIR="$PWD"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# FUZZ_BUILD_DIR names a build already configured with -DLARKDESK_FUZZ=ON (scripts/test.sh's
# AddressSanitizer build); otherwise build-fuzz/ is configured here.
if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  echo "== fuzz: build ($cxx)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
    -DLARKDESK_FUZZ=ON -DLARKDESK_TESTS=OFF -DLARKDESK_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target larkdesk_fuzzers
echo "== fuzz: built in $((SECONDS - start)) s"

work=$(mktemp -d "${TMPDIR:-/tmp}/larkdesk-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Reports stop at the first fault, with symbolised stacks; leaks count as faults.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target on a copy of its corpus; its log and status land in $work/NAME/.
run_target() {
  local name=$1 corpus=fuzz/corpus/${1%_fuzz}
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  [ -d "$corpus" ] && cp -R "$corpus/." "$work/$name/corpus/"
  local rc=0
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
    "$work/$name/corpus" >"$work/$name/log" 2>&1 || rc=$?
  echo "$rc" >"$work/$name/rc"
}

# One target per core at a time.
names=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  names+=("$name")
  echo "== fuzz: $name for $seconds s"
  run_target "$name" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait

failed=()
for name in "${names[@]}"; do
  if [ "$(cat "$work/$name/rc" 2>/dev/null || echo 1)" != 0 ]; then
    tail -n 60 "$work/$name/log"
    kept=fuzz-failures/$name
    mkdir -p "$kept"
    cp "$work/$name/artifacts/"* "$kept/" 2>/dev/null || true
    echo "== fuzz: $name FAILED; the inputs that failed are in $kept/"
    failed+=("$name")
  else
    echo "== fuzz: $name: $(grep -E '^stat::number_of_executed_units' "$work/$name/log" | tail -n 1)"
  fi
done

echo "== fuzz: done in $((SECONDS - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzz: crashed: ${failed[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Builds the benchmarks in a Release directory of their own (build-bench/, or $BENCH_BUILD_DIR)
# and runs them, then measures the whole program with bench/whole.sh (BENCH_WHOLE=0 skips it).
# Extra arguments go to every benchmark program, e.g.
#   bash bench/run.sh --benchmark_min_time=2
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=${BENCH_BUILD_DIR:-build-bench}
export CCACHE_BASEDIR=$PWD
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKDESK_BENCH=ON -DLARKDESK_TESTS=OFF >/dev/null
cmake --build "$dir" --target push_bench state_bench tws_bench history_bench larkdesk-cli dxtrade-sim
echo "== $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
for bench in push_bench state_bench tws_bench history_bench; do
  "$dir/bench/$bench" "$@"
done
[ "${BENCH_WHOLE:-1}" = 0 ] || bash bench/whole.sh "$dir"

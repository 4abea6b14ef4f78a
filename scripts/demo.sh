#!/usr/bin/env bash
# The no-account demo: installs what is missing, builds, starts the DXtrade platform simulator
# with the demo scenario and a private secret store, and runs the reports against it.
# Everything it starts is stopped on exit; nothing leaves this machine (127.0.0.1 only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
export CCACHE_BASEDIR="$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target larkdesk-cli dxtrade-sim

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator prints its port on the first line of standard output.
build/sim/dxtrade-sim --scenario sim/scenarios/demo.json --port 0 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "demo: the simulator did not start:" >&2; cat "$work/sim.err" >&2; exit 1; }
echo "demo: DXtrade simulator on 127.0.0.1:$port" >&2

# A demo configuration in a private home. Its user name and password are moved into the
# (private) secret store on the first load and the file is rewritten without them.
mkdir -p "$work/home/.config/larkdesk"
cat >"$work/home/.config/larkdesk/config.toml" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "http://127.0.0.1:$port"
username = "demo"
password = "demo-password"

[account]
allow_live = false
TOML

HOME="$work/home" bash scripts/with-keyring.sh bash -c '
  set -e
  for cmd in status accounts positions orders; do
    echo "\$ larkdesk-cli $cmd"
    "$0" "$cmd"
    echo
  done
' "$root/build/cli/larkdesk-cli"

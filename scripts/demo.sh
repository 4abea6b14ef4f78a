#!/usr/bin/env bash
# The no-account demo: installs what is missing, builds, starts the DXtrade platform simulator
# with the demo scenario and a private secret store and the IB Gateway simulator with its demo
# scenario, and runs the reports against both, and the order-history export against the IB
# Gateway simulator.
# Everything it starts is stopped on exit; nothing leaves this machine (127.0.0.1 only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
export CCACHE_BASEDIR="$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target larkdesk-cli dxtrade-sim ibgw-sim

work=$(mktemp -d)
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_sim NAME BINARY SCENARIO: starts a simulator on a free port and sets $port to it (the
# simulators print their port on the first line of standard output).
start_sim() {
  local name=$1 bin=$2 scenario=$3
  "$bin" --scenario "$scenario" --port 0 >"$work/$name.out" 2>"$work/$name.err" &
  sim_pids+=($!)
  port=""
  for _ in $(seq 100); do
    port=$(head -n 1 "$work/$name.out" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "demo: the $name simulator did not start:" >&2; cat "$work/$name.err" >&2; exit 1; }
}

start_sim dxtrade build/sim/dxtrade-sim sim/scenarios/demo.json
echo "demo: DXtrade simulator on 127.0.0.1:$port" >&2
dx_port=$port
start_sim ibgw build/sim/ibgw-sim sim/scenarios/ibkr-demo.json
echo "demo: IB Gateway simulator on 127.0.0.1:$port" >&2
ib_port=$port

# A demo configuration in a private home. Its user name and password are moved into the
# (private) secret store on the first load and the file is rewritten without them.
mkdir -p "$work/home/.config/larkdesk"
cat >"$work/home/.config/larkdesk/config.toml" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "http://127.0.0.1:$dx_port"
# Used with --broker ibkr.
gateway_address = "127.0.0.1:$ib_port"
client_id = 2001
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
  for cmd in status accounts positions orders; do
    echo "\$ larkdesk-cli --broker ibkr $cmd"
    "$0" --broker ibkr "$cmd"
    echo
  done
  # The fills the IB demo gateway keeps go back five hours from its start, which may reach
  # into yesterday in New York: the export starts there.
  from=$(TZ=America/New_York date -d yesterday +%F)
  echo "\$ larkdesk-cli --broker ibkr order-history --from $from"
  "$0" --broker ibkr order-history --from "$from"
  echo
' "$root/build/cli/larkdesk-cli"

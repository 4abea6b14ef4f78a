#!/usr/bin/env bash
# The whole program, measured from outside:
#   1. start-up: `larkdesk-cli --version` against /bin/true (wall and CPU time per run, best of 5
#      rounds of RUNS runs each);
#   2. `status` against the DXtrade simulator: wall time minus the waits the login imposes (3 s
#      settle after the accounts, 2 s pause after the switch, 2 s drain), and peak resident memory
#      (STATUS_RUNS runs after a first one, which moves the password into the secret store); on a
#      channel that stays silent after the snapshot, with the demo's quotes every second, and with
#      quotes every 10 ms;
#   3. `order-history` of HISTORY_ORDERS orders served by the simulator in one ORDERS push, as CSV
#      and as JSON: CPU time (user + system) and peak resident memory, beside the push size; and
#      jq turning the same orders (the JSON export) into the same CSV, for the CPU ratio.
#
#   bench/whole.sh [BUILD_DIR]     (default build-rel; needs cli/larkdesk-cli and sim/dxtrade-sim)
#
# Environment: RUNS (default 200), STATUS_RUNS (default 5), HISTORY_ORDERS (default 100000),
# JQ (default /usr/bin/jq), PARTS (default "startup status history": the parts to run).
# Everything runs on 127.0.0.1 with a throw-away secret store; everything started is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-rel}
case $build in /*) ;; *) build=$root/$build ;; esac
cli=$build/cli/larkdesk-cli
sim=$build/sim/dxtrade-sim
runs=${RUNS:-200}
status_runs=${STATUS_RUNS:-5}
history_orders=${HISTORY_ORDERS:-100000}
jq=${JQ:-/usr/bin/jq}
parts=" ${PARTS:-startup status history} "
wants() { [[ $parts == *" $1 "* ]]; }
for f in "$cli" "$sim"; do
  [ -x "$f" ] || { echo "whole.sh: $f not built" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One run of CMD, as the mean over $runs runs (best of 5 rounds): "WALL_US CPU_US", CPU being
# user + system time of the runs (and of the loop's forks, the same for every CMD).
per_run() {
  local best_wall="" best_cpu=""
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%e %U %S' -o "$work/loop.time" \
      bash -c 'for ((i = 0; i < $1; i++)); do "${@:2}" >/dev/null; done' _ "$runs" "$@"
    local wall user sys
    read -r wall user sys <"$work/loop.time"
    local w c
    w=$(echo "$wall * 1000000 / $runs" | bc)
    c=$(echo "($user + $sys) * 1000000 / $runs" | bc)
    if [ -z "$best_wall" ] || [ "$w" -lt "$best_wall" ]; then best_wall=$w; fi
    if [ -z "$best_cpu" ] || [ "$c" -lt "$best_cpu" ]; then best_cpu=$c; fi
  done
  echo "$best_wall $best_cpu"
}

if wants startup; then
  echo "== start-up ($runs runs, best of 5 rounds)"
  read -r true_wall true_cpu < <(per_run /bin/true)
  read -r cli_wall cli_cpu < <(per_run "$cli" --version)
  libs=$(ldd "$cli" | wc -l)
  ms() { echo "$1 / 1000" | bc -l | xargs printf '%.2f'; }
  echo "/bin/true $(ms "$true_wall") ms wall, $(ms "$true_cpu") ms CPU;" \
    "larkdesk-cli --version $(ms "$cli_wall") ms wall, $(ms "$cli_cpu") ms CPU:" \
    "$(ms $((cli_wall - true_wall))) ms more wall, $(ms $((cli_cpu - true_cpu))) ms more CPU ($libs shared objects)"
fi

# start_sim SCENARIO: starts the simulator on a free port; sets $port.
start_sim() {
  "$sim" --scenario "$1" --port 0 >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  port=""
  for _ in $(seq 600); do
    port=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "whole.sh: the simulator did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
}
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

write_config() {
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
}


# status_run SCENARIO LABEL: STATUS_RUNS measured runs of `status` (after an unmeasured first
# one, which moves the password into the secret store and rewrites the file): the wall time of
# each, taken around /usr/bin/time to the microsecond (its own %e counts in hundredths), less the
# 7 s of waits; the median and the range, the median CPU time and the highest peak RSS.
status_run() {
  echo "== status against $2"
  start_sim "$1"
  write_config
  HOME="$work/home" bash scripts/with-keyring.sh bash -c '
    set -euo pipefail
    work=$1 cli=$2 n=$3
    "$cli" status >/dev/null 2>&1
    for ((i = 0; i < n; i++)); do
      start=$EPOCHREALTIME
      /usr/bin/time -f "%U %S %M" -o "$work/status.time" "$cli" status >"$work/status.out" 2>"$work/status.err"
      end=$EPOCHREALTIME
      read -r user_s sys_s rss_kib <"$work/status.time"
      echo "$start $end $user_s $sys_s $rss_kib"
    done >"$work/status.runs"
  ' _ "$work" "$cli" "$status_runs"
  python3 - "$work/status.runs" <<'PY'
import statistics, sys
runs = [list(map(float, line.split())) for line in open(sys.argv[1])]
wall = [end - start for start, end, *_ in runs]
over = [(w - 7) * 1000 for w in wall]
cpu = [(user + system) * 1000 for _, _, user, system, _ in runs]
rss = max(r[4] for r in runs) / 1024
print(f"status: wall {statistics.median(wall):.3f} s; "
      f"wall - 7 s of login waits = {statistics.median(over):.0f} ms over "
      f"(median of {len(runs)}; {min(over):.0f} to {max(over):.0f}); "
      f"CPU {statistics.median(cpu):.0f} ms; peak RSS {rss:.1f} MiB")
PY
  stop_sim
}

# A login window ends at its deadline whatever the channel does: silent after the snapshot
# (the quiet copy: no keep-alive quotes), quotes once a second (the demo), or every 10 ms, as a
# platform sends them while the market moves (the busy copy), which leaves the program's own
# time in all three.
python3 - "$root/sim/scenarios/demo.json" "$work/scenario-busy.json" "$work/scenario-quiet.json" <<'PY'
import json, sys
scenario = json.load(open(sys.argv[1]))
scenario["marketData"]["intervalMs"] = 10
scenario["keepAlive"]["intervalMs"] = 10
json.dump(scenario, open(sys.argv[2], "w"))
scenario = json.load(open(sys.argv[1]))
scenario["keepAlive"]["intervalMs"] = 0
json.dump(scenario, open(sys.argv[3], "w"))
PY
if wants status; then
  status_run "$work/scenario-quiet.json" "the demo scenario, silent after the snapshot"
  status_run "$root/sim/scenarios/demo.json" "the demo scenario (quotes every second)"
  status_run "$work/scenario-busy.json" "the demo scenario with quotes every 10 ms"
fi
wants history || exit 0

# The history scenario: the demo with HISTORY_ORDERS finished orders on 2024-03-05 (New York).
python3 - "$root/sim/scenarios/demo.json" "$work/scenario-history.json" "$history_orders" "$work/push_bytes" <<'PY'
import json, sys
src, dst, n, push_out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
scenario = json.load(open(src))
account = str(scenario["currentAccount"])
symbols = ["AAPL", "MSFT", "TSLA", "NVDA", "GME", "SPY"]
start_ms = 1709649000000  # 2024-03-05 09:30 America/New_York
orders = []
seed = 12345
for i in range(n):
    seed = (seed * 1103515245 + 12345) % 2**32
    r = seed >> 8
    market, filled = r % 7 == 0, r % 3 != 0
    t = start_ms + (r % (n // 4 + 1)) * 1000
    qty = 100.0 * (1 + r % 9)
    price = 100.0 + (r % 40000) / 100.0
    o = {"account": account, "orderId": 900000 + i, "orderCode": "SIM%d" % (900000 + i),
         "version": 2, "legCount": 1, "type": "MARKET" if market else "LIMIT",
         "instrument": symbols[r % len(symbols)],
         "status": "COMPLETED" if filled else "CANCELLED", "finalStatus": True,
         "side": "BUY" if r % 2 else "SELL", "timeInForce": "DAY", "orderChainId": 900000 + i,
         "quantity": qty, "filledQuantity": qty if filled else 0.0,
         "remainingQuantity": 0.0 if filled else qty, "createdTime": t, "modifiedTime": t}
    if not market:
        o["limitPrice"] = price
    if filled:
        o["averagePrice"] = round(price - (r % 5) / 100.0, 2)
        o["lastFillTime"] = t
    orders.append(o)
scenario["accountData"][account]["history"] = orders
json.dump(scenario, open(dst, "w"))
# The ORDERS push as the simulator writes it: compact JSON of the records in an envelope.
body = json.dumps({"type": "ORDERS", "accountId": scenario["currentAccount"], "body": orders},
                  separators=(",", ":"))
open(push_out, "w").write(str(len(body.encode())))
PY
push_bytes=$(cat "$work/push_bytes")

echo "== order-history of $history_orders orders (push $(echo "$push_bytes / 1048576" | bc -l | xargs printf '%.1f') MiB)"
start_sim "$work/scenario-history.json"
write_config
HOME="$work/home" bash scripts/with-keyring.sh bash -c '
  set -euo pipefail
  work=$1 cli=$2
  for fmt in csv json table; do
    /usr/bin/time -f "%e %U %S %M" -o "$work/history-$fmt.time" \
      "$cli" order-history -f 2024-03-05 -t 2024-03-05 -o "$fmt" >"$work/history.$fmt" 2>"$work/history-$fmt.err"
  done
' _ "$work" "$cli"
stop_sim
for fmt in csv json table; do
  read -r wall_s user_s sys_s rss_kib <"$work/history-$fmt.time"
  grep -q "^$history_orders orders found" "$work/history-$fmt.err" ||
    { echo "whole.sh: order-history -o $fmt did not get every order:" >&2; cat "$work/history-$fmt.err" >&2; exit 1; }
  printf 'order-history -o %-5s CPU %.3f s, peak RSS %.1f MiB = %.2f x the push, output %.1f MiB\n' \
    "$fmt" "$(echo "$user_s + $sys_s" | bc -l)" "$(echo "$rss_kib / 1024" | bc -l)" \
    "$(echo "$rss_kib * 1024 / $push_bytes" | bc -l)" \
    "$(echo "$(stat -c %s "$work/history.$fmt") / 1048576" | bc -l)"
  eval "cpu_$fmt=\$(echo \"\$user_s + \$sys_s\" | bc -l)"
done

# jq: the JSON export of the same orders into the same CSV.
/usr/bin/time -f "%e %U %S %M" -o "$work/jq.time" "$jq" -r -f "$root/bench/orders_csv.jq" \
  "$work/history.json" \
  >"$work/jq.csv"
read -r wall_s user_s sys_s rss_kib <"$work/jq.time"
jq_cpu=$(echo "$user_s + $sys_s" | bc -l)
same=no
cmp -s "$work/jq.csv" "$work/history.csv" && same=yes
printf 'jq JSON -> CSV: CPU %.3f s, peak RSS %.1f MiB (same bytes as ours: %s); jq / order-history -o csv = %.1f\n' \
  "$jq_cpu" "$(echo "$rss_kib / 1024" | bc -l)" "$same" "$(echo "$jq_cpu / $cpu_csv" | bc -l)"

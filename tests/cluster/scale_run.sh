#!/usr/bin/env bash
# The directory at scale: HOSTS idle `zylhost serve` processes on one
# nats-server on loopback, then one new caller. Prints one line of figures:
#   see_ms      a new caller's first call to the last host's node "main",
#               start-up and discovery included (median of 3)
#   msgs_s      messages through the server per second while all are idle
#               (/varz in_msgs + out_msgs, monitoring port on loopback)
#   host_cpu    CPU of one idle host, % of a core (mean over the hosts)
#   server_cpu  CPU of the server, % of a core
#   fan16 / fanM  fan-out of zylSleep 0 over pool "s" (16 members) and pool
#               "w" (PER_HOST a host, M in all): elements per second at the caller
# Usage: scale_run.sh [HOSTS=100] [SECS=5] [ELEMENTS=20000] [PER_HOST=1]
# Every process it starts is killed by pid at its end; every wait is bounded.
# shellcheck shell=bash
set -euo pipefail

hosts=${1:-100}
secs=${2:-5}
elements=${3:-20000}
per_host=${4:-1}
bin=${ZYL_BIN_DIR:-$(cd "$(dirname "$0")/../../build/bin" && pwd)}
zylhost=$bin/zylhost
dir=$(mktemp -d "${TMPDIR:-/tmp}/zylscale.XXXXXX")
port=$((20000 + RANDOM % 20000))
mport=$((port + 1))
url=nats://127.0.0.1:$port
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM HUP

# CPU ticks (user + system) of a pid.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
varz() { curl -s --max-time 2 "http://127.0.0.1:$mport/varz"; }
msgs() { varz | python3 -c 'import json,sys; v=json.load(sys.stdin); print(v["in_msgs"]+v["out_msgs"])'; }
now_ms() { date +%s%3N; }

printf 'host: 127.0.0.1\nport: %s\nhttp: "127.0.0.1:%s"\n' "$port" "$mport" >"$dir/server.conf"
nats-server -c "$dir/server.conf" >"$dir/server.log" 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 100); do varz >/dev/null 2>&1 && break; sleep 0.1; done
varz >/dev/null || { echo "nats-server did not start" >&2; exit 1; }

for i in $(seq "$hosts"); do
  extra=()
  ((i <= 16)) && extra=(--pool s=1)
  "$zylhost" --nats "$url" --host "h$i" --pool "w=$per_host" "${extra[@]}" serve >"$dir/h$i.log" 2>&1 &
  pids+=("$!")
done
for i in $(seq "$hosts"); do
  for _ in $(seq 300); do grep -q "zylhost: serving" "$dir/h$i.log" && break; sleep 0.1; done
  grep -q "zylhost: serving" "$dir/h$i.log" || { echo "h$i does not serve" >&2; exit 1; }
done
sleep 2  # the first answers to each other's questions settle

# Idle: messages, and CPU of the server and of every host, over SECS.
host_pids=("${pids[@]:1}")
m0=$(msgs)
s0=$(ticks "$server")
h0=0
for pid in "${host_pids[@]}"; do h0=$((h0 + $(ticks "$pid"))); done
sleep "$secs"
m1=$(msgs)
s1=$(ticks "$server")
h1=0
for pid in "${host_pids[@]}"; do h1=$((h1 + $(ticks "$pid"))); done
hz=$(getconf CLK_TCK)
msgs_s=$(((m1 - m0) / secs))
server_cpu=$(python3 -c "print(f'{100*($s1-$s0)/$hz/$secs:.1f}')")
host_cpu=$(python3 -c "print(f'{100*($h1-$h0)/$hz/$secs/$hosts:.2f}')")

# A new caller's first call to the last host.
see=()
for _ in 1 2 3; do
  t0=$(now_ms)
  timeout 30 "$zylhost" --nats "$url" --node "h$hosts/main" call zylSleep '{"waitingTime":0}' \
    >/dev/null 2>&1 || { echo "no answer from h$hosts" >&2; exit 1; }
  see+=($(($(now_ms) - t0)))
done
see_ms=$(printf '%s\n' "${see[@]}" | sort -n | sed -n 2p)

# Fan-out rates: elements per second, net of a one-element fan-out's time
# (start-up and discovery) over the same pool.
fan_ms() {
  local pool=$1 count=$2 inputs t0
  inputs=$(python3 -c "print(','.join(['{\"waitingTime\":0}']*$count))")
  echo "{\"pool\":\"$pool\",\"function\":\"zylSleep\",\"version\":1,\"inputs\":[$inputs]}" \
    >"$dir/fan.json"
  t0=$(now_ms)
  timeout 120 "$zylhost" --nats "$url" --no-progress call zylApplyForEach "@$dir/fan.json" \
    >/dev/null 2>&1 || { echo "fan-out over $pool failed" >&2; exit 1; }
  echo $(($(now_ms) - t0))
}
fanout() {
  local one many
  one=$(fan_ms "$1" 1)
  many=$(fan_ms "$1" "$elements")
  python3 -c "print(int(($elements - 1) * 1000 / max(1, $many - $one)))"
}
fan16=$(fanout s)
fanh=$(fanout w)

echo "hosts=$hosts see_ms=$see_ms msgs_s=$msgs_s host_cpu=$host_cpu server_cpu=$server_cpu" \
  "fan16=$fan16 fan$((hosts * per_host))=$fanh"

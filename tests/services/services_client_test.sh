#!/usr/bin/env bash
# A `zylhost serve` host and a `zylsimserver --nats` on a nats-server of the
# test's own (loopback), asked through the npm NATS client's services client:
# PING, INFO and STATS as any NATS tool would. Exit 77 (skipped) only when
# that client cannot be installed, saying so loudly.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=${ZYL_BIN_DIR:?the folder of zylhost and zylsimserver}
export ZYL_NPM_DIR=${ZYL_NPM_DIR:-$top/build/npm}

skip() {
  echo "SKIPPED: the services protocol was NOT checked with an independent client: $*" >&2
  exit 77
}
command -v node >/dev/null 2>&1 || skip "no node (scripts/setup-deps installs nodejs)"
"$top/scripts/setup-npm" || skip "scripts/setup-npm could not install the npm NATS client"

work=$(mktemp -d /tmp/zyl-services-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (at most 10 s) until FILE holds TEXT.
wait_for() {
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "FAIL: $1 never held \"$2\":" >&2
  cat "$1" >&2
  exit 1
}

nats-server -a 127.0.0.1 -p -1 --ports_file_dir "$work" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for "$work/server.log" "Server is ready"
url=$(grep -ho 'nats://[0-9.:]*' "$work"/*.ports | head -1)

"$bin/zylhost" --nats "$url" --host hostA serve --pool w=2 2>"$work/hostA.log" &
pids+=($!)
"$bin/zylsimserver" --nats "$url" --host sim1 >/dev/null 2>"$work/sim1.log" &
pids+=($!)
wait_for "$work/hostA.log" "zylhost: serving"
wait_for "$work/sim1.log" "serving the pool"

call() { "$bin/zylhost" --nats "$url" --node "$1" call "${@:2}" >/dev/null || true; }
call hostA/w-1 zylIncrement
call hostA/w-1 zylIncrement
call hostA/w-2 zylRandom '{"min":3,"max":1}'  # an error answer

expected='{"hostA": {"main": {"requests": 0, "errors": 0},
                     "w-1": {"requests": 2, "errors": 0},
                     "w-2": {"requests": 1, "errors": 1}},
           "sim1": {"server-1": {"requests": 0, "errors": 0},
                    "server-2": {"requests": 0, "errors": 0}}}'
node "$top/tests/services/check_services.js" "$url" "$expected"

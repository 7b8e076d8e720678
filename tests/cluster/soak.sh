#!/usr/bin/env bash
# A soak of the cluster: fan-outs from one long-lived caller for SECONDS
# (default 120) while a random fault strikes every 20 s (kill -9 or SIGTERM
# of a host, kill -9 of a server, a partition of a host, each undone a few
# seconds later). Every element of every fan-out is answered exactly once,
# and nothing is still pending at the end.
# Usage: soak.sh BUILD_DIR [SECONDS]. Needs root; exit 77 (skipped) without
# it on a developer's machine, a failure under CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)/bin
seconds=${2:-120}
if [ "$(id -u)" != 0 ] || ! command -v nats-server > /dev/null || ! command -v nft > /dev/null; then
  echo "the cluster soak needs root, nats-server and nft" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
# shellcheck source=cluster_lib.sh
source "$here/cluster_lib.sh"
failures=1
trap 'cluster_cleanup; [ "$failures" = 0 ] && rm -rf "$work" || log "logs kept in $work"' EXIT

cluster_network
for server in s1 s2 s3; do start_server "$server"; done
sleep 1
start_host ha hostA
start_host hb hostB

elements=200
inputs=""
for _ in $(seq $elements); do inputs+="${inputs:+,}{\"waitingTime\":20}"; done
line="{\"call\":\"zylApplyForEach\",\"args\":{\"pool\":\"w\",\"function\":\"zylSleep\",\"version\":1,\"timeout\":2000,\"inputs\":[$inputs]}}"

# One fan-out a second, fed to one caller as a script while the faults run.
end=$((SECONDS + seconds))
(
  while [ $SECONDS -lt $end ]; do
    echo "$line"
    sleep 1
  done
) | ip netns exec "$(ns c)" timeout $((seconds + 120)) "$bin/zylhost" --nats "$urls" \
  --heartbeat "$heartbeat_ms" --remote-deadline "$deadline_ms" --trace run - \
  > "$work/soak.out" 2> "$work/soak.err" &
caller=$!

faults=0
while [ $((SECONDS + 20)) -lt $end ]; do
  sleep 20
  faults=$((faults + 1))
  case $((RANDOM % 4)) in
    0) who=$([ $((RANDOM % 2)) = 0 ] && echo ha || echo hb)
       log "fault $faults: kill -9 of $who"
       stop_process "$who" KILL; sleep 2
       start_host "$who" "host${who#h}" ;;
    1) who=$([ $((RANDOM % 2)) = 0 ] && echo ha || echo hb)
       log "fault $faults: SIGTERM of $who"
       stop_process "$who" TERM; sleep 1
       start_host "$who" "host${who#h}" ;;
    2) server=s$((RANDOM % 3 + 1))
       log "fault $faults: kill -9 of server $server"
       stop_process "$server" KILL; sleep 2
       start_server "$server" ;;
    3) who=$([ $((RANDOM % 2)) = 0 ] && echo ha || echo hb)
       log "fault $faults: partition of $who for 3 s"
       partition "$who"; sleep 3
       heal "$who" ;;
  esac
done
wait "$caller" || true

failures=0
python3 "$here/check_fanout.py" $elements 3,5,6,9 < <(grep '"function":"zylApplyForEach"' "$work/soak.out") \
  > "$work/check.txt" || failures=1
fanouts=$(wc -l < "$work/check.txt")
log "$fanouts fan-outs, $faults faults; $(grep -c FAIL "$work/check.txt" || true) failed checks"
grep FAIL "$work/check.txt" | head -5 >&2 || true
if ! grep -q '"pending":0,' "$work/soak.err"; then
  log "calls still pending at the end: $(grep '"remote"' "$work/soak.err")"
  failures=1
fi
grep '"remote"' "$work/soak.err" >&2 || true
[ "$fanouts" -ge $((seconds / 4)) ] || { log "too few fan-outs"; failures=1; }
[ "$failures" = 0 ]

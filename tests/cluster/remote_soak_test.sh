#!/usr/bin/env bash
# A soak: fan-outs from one long-lived caller for ZYL_SOAK_SECONDS (120 by
# default) while a random fault strikes every 20 s (kill -9 or SIGTERM of a
# host, kill -9 of a server, a partition of a host, each undone a few seconds
# later). Every element of every fan-out is answered exactly once, and
# nothing is still pending at the end.
source "$(dirname "$0")/cluster.sh"
source "$(dirname "$0")/remote_lib.sh"
cluster_require
cluster_up 2
seconds=${ZYL_SOAK_SECONDS:-120}
every=${ZYL_SOAK_FAULT_EVERY:-20}  # seconds between faults
declare -A serving=([h1]=hostA1 [h2]=hostB1)
declare -A host_of=([h1]=hostA [h2]=hostB)
remote_serve hostA1 h1 hostA s1 s2 s3
remote_serve hostB1 h2 hostB s2 s3 s1

# One fan-out of 200 short sleeps a second, fed to one caller as a script.
elements=200
inputs=""
for _ in $(seq $elements); do inputs+="${inputs:+,}{\"waitingTime\":20}"; done
line="{\"call\":\"zylApplyForEach\",\"args\":{\"pool\":\"w\",\"function\":\"zylSleep\",\"version\":1,\"timeout\":2000,\"inputs\":[$inputs]}}"
script=$CLUSTER_DIR/soak.fifo
mkfifo "$script"
cluster_start soak c "$zylhost" --nats "$(cluster_urls s3 s1 s2)" --heartbeat "$heartbeat_ms" \
  --remote-deadline "$deadline_ms" --trace run "$script"
exec 3>"$script"
end=$((SECONDS + seconds))
next_fault=$((SECONDS + every))
faults=0
restarts=1
while ((SECONDS < end)); do
  echo "$line" >&3
  sleep 1
  ((SECONDS >= next_fault && SECONDS + 10 < end)) || continue
  next_fault=$((SECONDS + every))
  faults=$((faults + 1))
  node=h$((RANDOM % 2 + 1))
  restarts=$((restarts + 1))
  case $((RANDOM % 4)) in
    0)
      echo "cluster: fault $faults: kill -9 of ${serving[$node]}" >&2
      cluster_kill "${serving[$node]}"
      serving[$node]=${host_of[$node]}$restarts
      remote_serve "${serving[$node]}" "$node" "${host_of[$node]}" s1 s2 s3
      ;;
    1)
      echo "cluster: fault $faults: SIGTERM of ${serving[$node]}" >&2
      cluster_term "${serving[$node]}"
      serving[$node]=${host_of[$node]}$restarts
      remote_serve "${serving[$node]}" "$node" "${host_of[$node]}" s1 s2 s3
      ;;
    2)
      server=s$((RANDOM % 3 + 1))
      echo "cluster: fault $faults: kill -9 of $server" >&2
      cluster_kill "$server"
      sleep 2
      remote_restart_server "$server"
      ;;
    3)
      echo "cluster: fault $faults: partition of $node for 3 s" >&2
      cluster_partition "$node"
      sleep 3
      cluster_heal "$node"
      ;;
  esac
done
exec 3>&-
cluster_wait_exit soak 60 || cluster_fail "the soak's caller did not end"

log=$(cluster_log soak)
count=$(grep -c '"function":"zylApplyForEach"' "$log" || true)
echo "cluster: $count fan-outs, $faults faults" >&2
((count >= seconds / 2)) || cluster_fail "only $count fan-outs in ${seconds}s"
grep '"function":"zylApplyForEach"' "$log" |
  python3 "$remote_here/check_fanout.py" "$elements" 3,5,6,9 > "$CLUSTER_DIR/check.txt" ||
  { grep FAIL "$CLUSTER_DIR/check.txt" | head -5 >&2; cluster_fail "fan-outs answered wrongly"; }
grep '"remote"' "$log" >&2
grep -q '"pending":0,' "$log" || cluster_fail "calls still pending at the end"

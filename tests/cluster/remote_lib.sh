# What the remote network's cluster tests share, over cluster.sh: serving
# hosts, fan-outs from the caller and their checks. Sourced after cluster.sh,
# from the script's top level.

remote_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zylhost=$ZYL_BIN_DIR/zylhost
heartbeat_ms=250
deadline_ms=5000
fanouts=0

# remote_serve TAG NODE HOST SERVER...: `zylhost serve --pool w=4` as HOST on
# NODE, its servers in that order; returns once it serves.
remote_serve() {
  local tag=$1 node=$2 host=$3
  shift 3
  # Without fd 3, which a soak's script may hold open: its reader must see the end.
  cluster_start "$tag" "$node" "$zylhost" --nats "$(cluster_urls "$@")" --host "$host" \
    --heartbeat "$heartbeat_ms" serve --pool w=4 3>&-
  cluster_wait 20 grep -q "zylhost: serving" "$(cluster_log "$tag")" ||
    cluster_fail "$tag does not serve within 20 s"
}

# remote_workers TAG: how many calls at once a node of serving host TAG runs,
# as its start line says.
remote_workers() {
  sed -n 's/.*zylhost: serving .* (\([0-9]*\) calls at once per node).*/\1/p' \
    "$(cluster_log "$1")" | head -1
}

_remote_answered() { grep -q "\"callee\":\"$1/" "$(cluster_log "$fanout_tag")"; }

# remote_wait_answered HOST: waits until the fan-out under way has had an
# answer from HOST: its first round has ended there, so every element has
# been sent and what HOST holds beyond its running calls is queued.
remote_wait_answered() {
  cluster_wait 10 _remote_answered "$1" || cluster_fail "no answer from $1 within 10 s"
}

_remote_reachable() {
  cluster_exec c timeout 10 "$zylhost" --nats "$(cluster_urls s3 s1 s2)" \
    --heartbeat "$heartbeat_ms" --remote-deadline 2000 --node "$1/main" \
    call zylSleep '{"waitingTime":0}' >/dev/null 2>&1
}

# remote_wait_reachable HOST SECS: waits until a new caller reaches HOST's
# node "main": HOST is connected and beating again.
remote_wait_reachable() {
  cluster_wait "$2" _remote_reachable "$1" || cluster_fail "$1 not reachable within $2 s"
}

_remote_routed() { [[ $(cluster_routes "$1") == 2 ]]; }

# remote_restart_server sK: after its kill, sK again, routed to the other two.
remote_restart_server() {
  cluster_server "$1" 3>&-
  cluster_wait 15 _remote_routed "$1" || cluster_fail "$1 not routed again within 15 s"
}

# remote_fanout COUNT SLEEP_MS: zylApplyForEach of COUNT sleeps over pool "w"
# from the caller, in the background as process $fanout_tag.
remote_fanout() {
  local count=$1 sleep_ms=$2 inputs=""
  for _ in $(seq "$count"); do inputs+="${inputs:+,}{\"waitingTime\":$sleep_ms}"; done
  fanouts=$((fanouts + 1))
  fanout_tag=fanout$fanouts
  fanout_count=$count
  fanout_started=$(cluster_now_ms)
  cluster_start "$fanout_tag" c "$zylhost" --nats "$(cluster_urls s3 s1 s2)" \
    --heartbeat "$heartbeat_ms" --remote-deadline "$deadline_ms" --trace call zylApplyForEach \
    "{\"pool\":\"w\",\"function\":\"zylSleep\",\"version\":1,\"timeout\":2000,\"inputs\":[$inputs]}"
}

# remote_check SECS ALLOWED [REQUIRED]: the fan-out ends within SECS of its
# start, every element answered exactly once, errors only with the ALLOWED
# codes (and one with REQUIRED at least), nothing still pending at its end.
remote_check() {
  local limit=$1 log
  shift
  log=$(cluster_log "$fanout_tag")
  local left=$((limit - ($(cluster_now_ms) - fanout_started) / 1000))
  ((left > 0)) || left=1
  cluster_wait_exit "$fanout_tag" "$left" || cluster_fail "the fan-out took more than ${limit}s"
  grep '"function":"zylApplyForEach"' "$log" |
    python3 "$remote_here/check_fanout.py" "$fanout_count" "$@" >&2 ||
    cluster_fail "the fan-out's answers are wrong"
  grep -q '"pending":0,' "$log" || cluster_fail "calls still pending after the fan-out"
  echo "cluster: fan-out answered in $(($(cluster_now_ms) - fanout_started)) ms" >&2
}

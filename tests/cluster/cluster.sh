# Cluster harness for fault tests: network namespaces on a private bridge, three
# clustered NATS servers, hosts and a caller, every process tracked by its pid.
# Source it from a test script run as root; it owns the EXIT, INT, TERM and HUP traps.
#
# Layout. Addresses exist only inside the namespaces, on 10.77.0.0/24:
#   net       the switch: the bridge joining the others and the nft table that cuts
#             traffic, so nothing is added to the machine's own network
#   s1 s2 s3  NATS servers 10.77.0.11-13: clients :4222, routes :6222, monitoring on
#             127.0.0.1:8222 inside their own namespace (reachable across partitions)
#   h1 … hN   hosts 10.77.0.21 …
#   c         the caller 10.77.0.2
#
# Functions. NODE is s1, h2, c …; TAG names one started process. Call them from the
# script's top level, not inside $(…) or ( … ): a failure there ends only the subshell,
# and a process started there is not tracked.
#   cluster_require             skip the test (a SKIP line, exit 0) unless root with
#                               ip netns, nft, nats-server and curl
#   cluster_up [N]              namespaces for s1-s3, h1-hN (N=2) and c; the servers
#                               started and fully routed, or the test fails
#   cluster_server sK           start (or restart after a kill) server sK
#   cluster_urls [sK …]         client URLs "nats://…,nats://…" in that order (s1 s2 s3)
#   cluster_addr NODE           NODE's address
#   cluster_ns NODE             NODE's namespace, for `ip netns exec`
#   cluster_start TAG NODE CMD… start the program CMD in NODE's namespace, in the
#                               background; stdout and stderr go to $(cluster_log TAG)
#   cluster_exec NODE CMD…      run CMD in NODE's namespace in the foreground (bound it
#                               with `timeout`)
#   cluster_pid TAG             the pid of TAG
#   cluster_log TAG             the path of TAG's output
#   cluster_alive TAG           TAG is running
#   cluster_kill TAG            kill -9 by pid, return once it is gone
#   cluster_term TAG [SECS]     SIGTERM by pid; fail unless it exits within SECS (10)
#   cluster_wait_exit TAG SECS  wait for TAG to exit on its own: status 1 on time-out
#                               (after cluster_kill, _term, _wait_exit, its exit status
#                               is in CLUSTER_STATUS)
#   cluster_partition NODE [PEER…]  drop everything to and from NODE's address, or only
#                               what goes between NODE and each PEER
#   cluster_heal NODE [PEER…]   undo the same partition
#   cluster_wait SECS CMD…      run CMD every 0.1 s until it succeeds: status 1 once
#                               SECS (decimals allowed) or SECS×10 tries have passed
#   cluster_now_ms              a millisecond clock, to time what a test waits for
#   cluster_routes sK           the route count of sK's /routez (empty if it is down)
#   cluster_routed sK sJ        sK holds a route to sJ
#   cluster_fail MSG            fail the test: the cleanup runs and prints the logs
#   cluster_assert MSG CMD…     fail with MSG unless CMD succeeds
#   cluster_down                kill every process by pid and delete the table, the
#                               bridge and every namespace (the EXIT trap runs it)
# Variables: CLUSTER_DIR (configs and logs, removed at the end unless CLUSTER_KEEP=1),
# CLUSTER_PREFIX (namespace names, default zc<pid>; set it to find them from outside).

# shellcheck shell=bash
set -euo pipefail

CLUSTER_PREFIX=${CLUSTER_PREFIX:-zc$$}
CLUSTER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/zylcluster.XXXXXX")
CLUSTER_STATUS=0
declare -A CLUSTER_ADDR=()  # node -> address
declare -A CLUSTER_PIDS=()  # tag -> pid, while it may be running
CLUSTER_NAMESPACES=()       # in creation order
CLUSTER_INODES=()           # their network namespace inodes
_cluster_switch_ns=$CLUSTER_PREFIX-net
_cluster_down_done=

cluster_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cluster_assert() {
  local msg=$1
  shift
  "$@" || cluster_fail "$msg"
}

cluster_require() {
  if [[ $(id -u) != 0 ]]; then
    echo "SKIP: cluster tests need root for network namespaces"
    exit 0
  fi
  local tool missing=()
  for tool in ip nft nats-server curl; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if ((${#missing[@]})); then
    echo "SKIP: cluster tests need ${missing[*]}"
    exit 0
  fi
  if ! ip netns list >/dev/null 2>&1; then
    echo "SKIP: this ip has no netns"
    exit 0
  fi
}

cluster_now_ms() { date +%s%3N; }

cluster_wait() {
  local ms tries end
  ms=$(awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }')
  shift
  tries=$((ms / 100 + 1))
  end=$(($(cluster_now_ms) + ms))
  while :; do
    "$@" && return 0
    tries=$((tries - 1))
    ((tries > 0 && $(cluster_now_ms) < end)) || return 1
    sleep 0.1
  done
}

cluster_ns() { echo "$CLUSTER_PREFIX-$1"; }

cluster_addr() {
  [[ -n ${CLUSTER_ADDR[$1]:-} ]] || cluster_fail "no node $1"
  echo "${CLUSTER_ADDR[$1]}"
}

cluster_urls() {
  local servers=("$@") urls=() s
  ((${#servers[@]})) || servers=(s1 s2 s3)
  for s in "${servers[@]}"; do
    urls+=("nats://$(cluster_addr "$s"):4222")
  done
  local IFS=,
  echo "${urls[*]}"
}

_cluster_add_namespace() {
  ip netns add "$1" || cluster_fail "cannot create network namespace $1"
  CLUSTER_NAMESPACES+=("$1")
  local inode
  inode=$(stat -L -c %i "/run/netns/$1")
  CLUSTER_INODES+=("$inode")
  echo "cluster: namespace $1 net:[$inode]" >&2
  ip -n "$1" link set lo up
}

# The bridge and the cut live in a namespace of their own: the machine's firewall
# never sees this traffic, and deleting the namespace removes them whatever happened.
_cluster_switch() {
  _cluster_add_namespace "$_cluster_switch_ns"
  ip -n "$_cluster_switch_ns" link add br0 type bridge
  ip -n "$_cluster_switch_ns" link set br0 up
  # Stateless drops on the bridge: an established connection goes silent as on a
  # cut cable, and neither end gets an error it could notice at once.
  ip netns exec "$_cluster_switch_ns" nft -f - <<'EOF'
table bridge zylcut {
  set cut { type ipv4_addr; }
  set pairs { type ipv4_addr . ipv4_addr; }
  set lossy { type ipv4_addr; }
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip saddr @cut drop
    ip daddr @cut drop
    ip saddr . ip daddr @pairs drop
    ip saddr @lossy numgen random mod 100 < 20 drop
    ip daddr @lossy numgen random mod 100 < 20 drop
  }
}
EOF
}

_cluster_attach() {
  local node=$1 addr=$2 ns
  ns=$(cluster_ns "$node")
  _cluster_add_namespace "$ns"
  ip -n "$_cluster_switch_ns" link add "v-$node" type veth peer name eth0 netns "$ns"
  ip -n "$_cluster_switch_ns" link set "v-$node" master br0 up
  ip -n "$ns" addr add "$addr/24" dev eth0
  ip -n "$ns" link set eth0 up
  CLUSTER_ADDR[$node]=$addr
}

# A run killed outright (kill -9, a test time-out) cannot run its trap and leaves its
# namespaces mounted. Those of a run whose shell is gone and that hold no process
# are deleted here; nothing is killed.
_cluster_sweep() {
  local ns pid
  for ns in $(ip netns list | sed -n 's/^\(zc[a-z]*\([0-9]\+\)-[a-z0-9]*\)\( .*\)\?$/\1 \2/p' | tr ' ' :); do
    pid=${ns#*:}
    ns=${ns%:*}
    [[ ! -e /proc/$pid && -z $(ip netns pids "$ns" 2>/dev/null) ]] || continue
    ip netns del "$ns" && echo "cluster: deleted $ns, left by an earlier run" >&2
  done
}

cluster_up() {
  local hosts=${1:-2} i
  ((${#CLUSTER_ADDR[@]} == 0)) || cluster_fail "cluster_up called twice"
  _cluster_sweep
  ((hosts >= 1 && hosts <= 50)) || cluster_fail "between 1 and 50 hosts, not $hosts"
  _cluster_switch
  for i in 1 2 3; do _cluster_attach "s$i" "10.77.0.$((10 + i))"; done
  for ((i = 1; i <= hosts; i++)); do _cluster_attach "h$i" "10.77.0.$((20 + i))"; done
  _cluster_attach c 10.77.0.2
  for i in 1 2 3; do cluster_server "s$i"; done
  for i in 1 2 3; do
    cluster_wait 15 _cluster_routes_are "s$i" 2 ||
      cluster_fail "s$i has '$(cluster_routes "s$i")' routes, not 2, after 15 s"
  done
}

cluster_server() {
  local s=$1 addr other routes=()
  addr=$(cluster_addr "$s")
  for other in s1 s2 s3; do
    [[ $other == "$s" ]] || routes+=("nats-route://$(cluster_addr "$other"):6222")
  done
  cat >"$CLUSTER_DIR/$s.conf" <<EOF
# $s of three, clustered by explicit routes to the other two (retried while they are down).
server_name: $s
listen: $addr:4222
http: 127.0.0.1:8222
# Records up to 8 MB travel as one message; max_pending (64 MB) stays above it.
max_payload: 8MB
# This server version pings clients and routes alike: a silent peer is closed
# after about 2-3 s instead of minutes.
ping_interval: "1s"
ping_max: 2
cluster {
  name: zyl
  listen: $addr:6222
  routes: [${routes[0]}, ${routes[1]}]
}
EOF
  cluster_start "$s" "$s" nats-server -c "$CLUSTER_DIR/$s.conf"
}

cluster_routes() {
  local out
  out=$(ip netns exec "$(cluster_ns "$1")" \
    curl -s --max-time 1 http://127.0.0.1:8222/routez 2>/dev/null) || return 0
  sed -n 's/.*"num_routes": *\([0-9]*\).*/\1/p' <<<"$out"
}

_cluster_routes_are() { [[ $(cluster_routes "$1") == "$2" ]]; }

cluster_routed() {
  local addr out
  addr=$(cluster_addr "$2")
  out=$(ip netns exec "$(cluster_ns "$1")" \
    curl -s --max-time 1 http://127.0.0.1:8222/routez 2>/dev/null) || return 1
  grep -q "\"ip\": *\"$addr\"" <<<"$out"
}

cluster_start() {
  local tag=$1 node=$2 ns
  shift 2
  ns=$(cluster_ns "$node")
  [[ -n ${CLUSTER_ADDR[$node]:-} ]] || cluster_fail "no node $node"
  ! cluster_alive "$tag" || cluster_fail "$tag is already running"
  ip netns exec "$ns" "$@" >>"$CLUSTER_DIR/$tag.log" 2>&1 </dev/null &
  CLUSTER_PIDS[$tag]=$!
  echo "cluster: start $tag pid $! in $ns: $*" >&2
}

cluster_exec() {
  local ns
  ns=$(cluster_ns "$1")
  shift
  ip netns exec "$ns" "$@"
}

cluster_pid() {
  _cluster_tracked "$1"
  echo "${CLUSTER_PIDS[$1]}"
}

cluster_log() { echo "$CLUSTER_DIR/$1.log"; }

# Running, as opposed to gone or a zombie waiting for this shell to reap it.
_cluster_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

_cluster_gone() { ! _cluster_running "$1"; }

cluster_alive() {
  local pid=${CLUSTER_PIDS[$1]:-}
  [[ -n $pid ]] && _cluster_running "$pid"
}

# Fails in this shell (not a subshell), so that misuse ends the test even where
# the caller tests the status.
_cluster_tracked() { [[ -n ${CLUSTER_PIDS[$1]:-} ]] || cluster_fail "no process $1"; }

cluster_wait_exit() {
  _cluster_tracked "$1"
  local tag=$1 pid=${CLUSTER_PIDS[$1]}
  # Quiet: bash would add a "Killed" line of its own when it reaps the process.
  cluster_wait "$2" _cluster_gone "$pid" 2>/dev/null || return 1
  CLUSTER_STATUS=0
  wait "$pid" 2>/dev/null || CLUSTER_STATUS=$?
  # Reaped: the pid may be reused now, so it is no longer ours to signal.
  unset "CLUSTER_PIDS[$tag]"
  echo "cluster: $tag (pid $pid) exited with status $CLUSTER_STATUS" >&2
}

cluster_kill() {
  _cluster_tracked "$1"
  local pid=${CLUSTER_PIDS[$1]}
  kill -KILL "$pid" 2>/dev/null || true
  cluster_wait_exit "$1" 5 || cluster_fail "$1 (pid $pid) outlived kill -9"
}

cluster_term() {
  _cluster_tracked "$1"
  local pid=${CLUSTER_PIDS[$1]} secs=${2:-10}
  kill -TERM "$pid" 2>/dev/null || true
  cluster_wait_exit "$1" "$secs" || cluster_fail "$1 (pid $pid) still runs $secs s after SIGTERM"
}

_cluster_cut() {
  local op=$1 node=$2 a b peer
  shift 2
  a=$(cluster_addr "$node")
  if (($# == 0)); then
    ip netns exec "$_cluster_switch_ns" nft "$op" element bridge zylcut cut "{ $a }"
  fi
  for peer; do
    b=$(cluster_addr "$peer")
    ip netns exec "$_cluster_switch_ns" nft "$op" element bridge zylcut pairs "{ $a . $b, $b . $a }"
  done
  local verb=partition
  [[ $op == add ]] || verb=heal
  echo "cluster: $verb $node${*:+ from $*}" >&2
}

cluster_partition() { _cluster_cut add "$@"; }
cluster_heal() { _cluster_cut delete "$@"; }

# cluster_lossy NODE / cluster_lossless NODE: every packet to or from NODE is
# dropped at random, one in five each way, until lossless: TCP retransmits,
# and the link stalls now and then without breaking.
cluster_lossy() {
  ip netns exec "$_cluster_switch_ns" nft add element bridge zylcut lossy "{ $(cluster_addr "$1") }"
  echo "cluster: 20 % loss on $1's link" >&2
}
cluster_lossless() {
  ip netns exec "$_cluster_switch_ns" nft delete element bridge zylcut lossy "{ $(cluster_addr "$1") }"
  echo "cluster: no loss on $1's link" >&2
}

# A process may be signalled only while it is provably ours: not yet reaped by this
# shell, or inside one of our namespaces. A pid alone may have been reused.
_cluster_ours() {
  local stat ppid net inode
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  ppid=$(cut -d' ' -f2 <<<"$stat")
  [[ $ppid == "$$" ]] && return 0
  net=$(readlink "/proc/$1/ns/net" 2>/dev/null) || return 1
  for inode in "${CLUSTER_INODES[@]}"; do
    [[ $net == "net:[$inode]" ]] && return 0
  done
  return 1
}

cluster_down() {
  local status=$? pid ns tag log pids=()
  [[ -z $_cluster_down_done ]] || return 0
  _cluster_down_done=1
  set +e
  for pid in "${CLUSTER_PIDS[@]}"; do
    _cluster_ours "$pid" && pids+=("$pid")
  done
  for ns in "${CLUSTER_NAMESPACES[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do pids+=("$pid"); done
  done
  ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null
  for pid in "${pids[@]}"; do
    cluster_wait 5 _cluster_gone "$pid" 2>/dev/null || echo "cluster: pid $pid outlived kill -9" >&2
  done
  if ((status != 0)); then
    for log in "$CLUSTER_DIR"/*.log; do
      [[ -e $log ]] || continue
      tag=$(basename "$log" .log)
      echo "--- $tag (last 30 lines of $log)" >&2
      tail -n 30 "$log" >&2
    done
  fi
  if ((${#CLUSTER_NAMESPACES[@]})); then
    ip netns exec "$_cluster_switch_ns" nft delete table bridge zylcut 2>/dev/null
    ip -n "$_cluster_switch_ns" link del br0 2>/dev/null
  fi
  for ns in "${CLUSTER_NAMESPACES[@]}"; do
    ip netns del "$ns" || echo "cluster: cannot delete namespace $ns" >&2
  done
  if [[ ${CLUSTER_KEEP:-0} == 1 ]]; then
    echo "cluster: logs kept in $CLUSTER_DIR" >&2
  else
    rm -rf "$CLUSTER_DIR"
  fi
  return "$status"
}

trap cluster_down EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

#!/usr/bin/env bash
# The cluster harness itself: the servers form a full mesh, a cut server loses its
# routes and regains them when healed, a killed server leaves the other two routed,
# the probe's requests cross namespaces and servers and outlive a server kill, and
# the cleanup leaves nothing behind after a pass, a failed assertion or SIGINT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
probe=${ZYL_CLUSTER_PROBE:-}

# The probe in the caller's namespace, through the servers given, answers NAME.
answers() {
  local name=$1 out
  shift
  out=$(cluster_exec c timeout 5 "$probe" request "$(cluster_urls "$@")" zyl.probe 500 2>/dev/null) &&
    [[ $out == "$name" ]]
}

routes_are() {
  local want=$1 s
  shift
  for s; do [[ $(cluster_routes "$s") == "$want" ]] || return 1; done
}

full_mesh() { routes_are 2 s1 s2 s3; }

# Measures how long CMD takes to become true, into $elapsed (ms); fails after SECS.
timed() {
  local secs=$1 what=$2 start
  shift 2
  start=$(cluster_now_ms)
  cluster_wait "$secs" "$@" || cluster_fail "$what: not within $secs s"
  elapsed=$(($(cluster_now_ms) - start))
  echo "$what: $elapsed ms"
}

run_full() {
  cluster_up 2
  local s t
  for s in s1 s2 s3; do
    for t in s1 s2 s3; do
      [[ $s == "$t" ]] || cluster_assert "$s holds no route to $t" cluster_routed "$s" "$t"
    done
  done
  echo "full mesh of s1 s2 s3"

  if [[ -n $probe ]]; then
    cluster_start responder h1 "$probe" respond "$(cluster_urls s1 s2 s3)" zyl.probe h1 60
    cluster_assert "the responder did not connect to s1" \
      cluster_wait 5 grep -q "^connected $(cluster_urls s1)" "$(cluster_log responder)"
    timed 5 "request from c through s3 answered by h1 through s1" answers h1 s3
  else
    echo "no probe built: messaging checks left out"
  fi

  cluster_kill s1
  timed 10 "s2 and s3 down to one route after kill -9 of s1" routes_are 1 s2 s3
  cluster_assert "s2 and s3 lost their route" cluster_routed s2 s3
  if [[ -n $probe ]]; then
    timed 5 "h1 answers again through another server" answers h1 s3
    cluster_assert "the responder did not move to s2" \
      grep -q "^reconnected $(cluster_urls s2) after" "$(cluster_log responder)"
    grep "^reconnected" "$(cluster_log responder)"
  fi
  cluster_server s1
  timed 15 "full mesh again after s1 restarted" full_mesh

  cluster_partition s1
  timed 10 "s1 cut off: no routes on s1, one on s2 and s3" eval 'routes_are 0 s1 && routes_are 1 s2 s3'
  if [[ -n $probe ]]; then
    cluster_assert "a request reached the cut-off s1" eval '! answers h1 s1'
  fi
  cluster_heal s1
  timed 15 "full mesh again after the heal" full_mesh

  if [[ -n $probe ]]; then
    cluster_partition c s3
    cluster_assert "a request crossed the cut between c and s3" eval '! answers h1 s3'
    cluster_assert "the cut between c and s3 stopped c reaching s2" answers h1 s2
    cluster_heal c s3
    timed 5 "c reaches s3 again after the heal" answers h1 s3

    cluster_term responder 5
    cluster_assert "the responder exited with $CLUSTER_STATUS on SIGTERM" test "$CLUSTER_STATUS" = 0
  fi
}

# One harness run per process, so that its cleanup can be checked from outside.
if [[ ${1:-} == --run ]]; then
  source "$here/cluster.sh"
  case $2 in
    full) run_full ;;
    fail)
      cluster_up 1
      cluster_start idle h1 sleep 60
      cluster_assert "a deliberate failure" false
      ;;
    interrupt)
      cluster_up 1
      cluster_start idle h1 sleep 60
      touch "$3"
      cluster_wait 30 false || true
      ;;
  esac
  exit 0
fi

source "$here/cluster.sh"
cluster_require

# Nothing of run PREFIX is left: no namespace, no process in any of its namespaces
# (which also frees their bridge, veths and nft table), no temporary file.
check_clean() {
  local prefix=$1 err=$CLUSTER_DIR/$1.err leftovers inodes
  leftovers=$(ip netns list | grep "^$prefix-" || true)
  [[ -z $leftovers ]] || cluster_fail "$prefix left namespaces: $leftovers"
  inodes=$(sed -n 's/^cluster: namespace .* \(net:\[[0-9]*\]\)$/\1/p' "$err")
  [[ -n $inodes ]] || cluster_fail "$prefix made no namespace"
  leftovers=$(find /proc -maxdepth 3 -path '/proc/[0-9]*/ns/net' -lname 'net:*' -printf '%h %l\n' 2>/dev/null |
    grep -F -f <(echo "$inodes") || true)
  [[ -z $leftovers ]] || cluster_fail "$prefix left processes in its namespaces: $leftovers"
  [[ -z $(ls -A "$CLUSTER_DIR/$prefix.tmp") ]] || cluster_fail "$prefix left files in its temporary folder"
  echo "$prefix: cleaned up"
}

# Runs the harness as run PREFIX in the background, with SIGINT at its default
# (a shell's background jobs ignore it otherwise); sets $child.
start_run() {
  local prefix=$1
  shift
  mkdir "$CLUSTER_DIR/$prefix.tmp"
  CLUSTER_PREFIX=$prefix TMPDIR=$CLUSTER_DIR/$prefix.tmp \
    env --default-signal=INT "$0" --run "$@" 2>"$CLUSTER_DIR/$prefix.err" &
  child=$!
}

# Waits for the run to end; sets $status.
end_run() {
  local prefix=$1
  cluster_wait 120 _cluster_gone "$child" || cluster_fail "$prefix still runs after 120 s"
  status=0
  wait "$child" || status=$?
  if [[ $status != "$2" ]]; then
    cat "$CLUSTER_DIR/$prefix.err" >&2
    cluster_fail "$prefix exited with $status, not $2"
  fi
}

start_run "zcp$$" full
end_run "zcp$$" 0
check_clean "zcp$$"

start_run "zcf$$" fail
end_run "zcf$$" 1
grep -q "FAIL: a deliberate failure" "$CLUSTER_DIR/zcf$$.err" || cluster_fail "the failing run failed otherwise"
check_clean "zcf$$"

start_run "zci$$" interrupt "$CLUSTER_DIR/ready"
cluster_wait 20 test -e "$CLUSTER_DIR/ready" || cluster_fail "the interrupted run never got ready"
kill -INT "$child"
end_run "zci$$" 130
check_clean "zci$$"

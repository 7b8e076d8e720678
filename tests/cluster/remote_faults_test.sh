#!/usr/bin/env bash
# Faults under a fan-out over two serving hosts: kill -9 of a host, of each
# server in turn, partitions of a host and of the caller, a healed partition,
# SIGTERM of a host, two of three servers down. Every element is answered
# exactly once, the lost ones with the right code, within bounded time.
source "$(dirname "$0")/cluster.sh"
source "$(dirname "$0")/remote_lib.sh"
cluster_require
cluster_up 2
remote_serve hostA h1 hostA s1 s2 s3
remote_serve hostB h2 hostB s2 s3 s1

# Six rounds of 500 ms sleeps on every worker of the 8 nodes: 3 s on any
# machine, faulted once the first round has answered, when the faulted host
# still holds four rounds or more, queued.
workers=$(remote_workers hostA)
[[ -n $workers ]] || cluster_fail "hostA does not say how many calls its nodes run at once"
elements=$((8 * workers * 6))

echo "cluster: kill -9 of a host: its share answered 6 within expiry" >&2
remote_fanout "$elements" 500
remote_wait_answered hostA
cluster_kill hostA
remote_check 10 6 6
remote_serve hostA2 h1 hostA s1 s2 s3

for server in s1 s2 s3; do
  echo "cluster: kill -9 of $server: losses answered 5 at the deadline, none twice" >&2
  remote_fanout "$elements" 500
  remote_wait_answered hostB
  cluster_kill "$server"
  remote_check 15 5,6
  remote_restart_server "$server"
done

# Cut off, a host is quiet, not gone: it leaves Select at once, and the
# calls it holds are answered 5 at their deadline, or 6 once its server has
# dropped it (its pings unanswered) and says nobody listens there.
echo "cluster: partition of a host: its share answered 5 or 6; healed, it serves again" >&2
remote_fanout "$elements" 500
remote_wait_answered hostA
cluster_partition h1
remote_check 10 5,6
cluster_heal h1
# Its pings failed: it reconnects and beats again.
remote_wait_reachable hostA 20
remote_fanout 40 1
remote_check 10 ""
grep -q '"callee":"hostA/' "$(cluster_log "$fanout_tag")" ||
  cluster_fail "hostA did not serve again after the partition healed"

# Cut off, the caller hears no heartbeat either, and judges no host while it
# cannot prove its own link: the answers lost meanwhile are answered 5 at
# their deadline, none 6; it reconnects to another server.
echo "cluster: partition of the caller from its server" >&2
remote_fanout "$elements" 500
remote_wait_answered hostB
cluster_partition c s3
remote_check 15 5
remote_fanout 40 1
remote_check 10 ""
cluster_heal c s3

echo "cluster: SIGTERM of a host: its queued calls answered 3, none lost" >&2
remote_fanout "$elements" 500
remote_wait_answered hostA
cluster_term hostA2
remote_check 10 3 3
remote_serve hostA3 h1 hostA s1 s2 s3

echo "cluster: two of three servers down: the third serves everybody" >&2
remote_fanout "$elements" 500
remote_wait_answered hostB
cluster_kill s1
cluster_kill s2
remote_check 15 5,6
remote_wait_reachable hostA 20
remote_wait_reachable hostB 20
remote_fanout 40 1
remote_check 10 ""

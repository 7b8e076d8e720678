#!/usr/bin/env bash
# A host whose link goes quiet is not a host that is gone: under a 1 s cut
# of one host's link, a link that flaps, and 20 % loss, every element of a fan-out over
# two serving hosts is answered by the callee that ran it; a host starts
# through a cut of its link.
source "$(dirname "$0")/cluster.sh"
source "$(dirname "$0")/remote_lib.sh"
cluster_require
cluster_up 3
remote_serve hostA h1 hostA s1 s2 s3
remote_serve hostB h2 hostB s2 s3 s1
workers=$(remote_workers hostA)
[[ -n $workers ]] || cluster_fail "hostA does not say how many calls its nodes run at once"
# Four rounds of 500 ms sleeps on every worker of the 8 nodes: 2 s of work,
# well inside the 5 s deadline even with the cuts below.
elements=$((8 * workers * 4))

echo "cluster: a 1 s cut of a host's link: every element answered by its callee" >&2
remote_fanout "$elements" 500
remote_wait_answered hostA
cluster_partition h1
sleep 1
cluster_heal h1
remote_check 20 ""

echo "cluster: a link that flaps (down 1 s, up 1 s, three times): every element answered" >&2
remote_fanout "$elements" 500
remote_wait_answered hostA
for _ in 1 2 3; do
  cluster_partition h1
  sleep 1
  cluster_heal h1
  sleep 1
done
remote_check 20 ""

# TCP's retransmissions stall the link for seconds now and then: a deadline
# that outlasts them, so that only a wrong judgement could give an error.
echo "cluster: 20 % loss on a host's link: every element answered by its callee" >&2
deadline_ms=20000
remote_fanout "$elements" 500
remote_wait_answered hostA
cluster_lossy h1
remote_check 40 ""
cluster_lossless h1
deadline_ms=5000

# The first connect finds no server for 3 s: it is tried again.
echo "cluster: a host starts through a 3 s cut of its link" >&2
cluster_partition h3
cluster_start hostC h3 "$zylhost" --nats "$(cluster_urls s1 s2 s3)" --host hostC \
  --heartbeat "$heartbeat_ms" serve --pool w=1 3>&-
sleep 3
cluster_heal h3
cluster_wait 20 grep -q "zylhost: serving" "$(cluster_log hostC)" ||
  cluster_fail "hostC did not start after its link came back"
remote_wait_reachable hostC 20
echo "cluster: links: all passed" >&2

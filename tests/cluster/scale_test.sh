#!/usr/bin/env bash
# The scale run, small: 40 idle serving hosts on one loopback server. The
# messages through the server grow with the hosts, not with their square
# (when every host heard every pool's heartbeats, 40 hosts made 18,000/s),
# and a new caller still reaches the last host.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in nats-server curl python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 0; }
done
hosts=40
line=$(timeout 240 "$here/scale_run.sh" "$hosts" 3 2000 | tail -1)
echo "$line"
msgs=$(sed -n 's/.* msgs_s=\([0-9]*\) .*/\1/p' <<<"$line")
[[ -n $msgs ]] || { echo "FAIL: no figures"; exit 1; }
# Four beats a second per host, pings, and a margin: far under the square.
if ((msgs > 20 * hosts)); then
  echo "FAIL: $msgs messages/s through the server for $hosts idle hosts"
  exit 1
fi
echo "PASS"

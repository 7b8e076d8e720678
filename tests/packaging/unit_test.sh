#!/usr/bin/env bash
# The unit zylhost-serve@.service as the build configured it, checked by
# systemd-analyze verify against the built zylhost: no error, no warning
# (its man page is checked once installed, by scripts/package-test).
set -euo pipefail
build_dir=$1
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# verify takes an instance of the template, and checks that ExecStart's
# program can run: here the built one in place of the installed one.
sed "s#^ExecStart=[^ ]*/zylhost #ExecStart=$build_dir/bin/zylhost #" \
  "$build_dir/packaging/zylhost-serve@.service" >"$work/zylhost-serve@ci.service"
grep -q "^ExecStart=$build_dir/bin/zylhost --host \${ZYL_HOST} serve \$ZYL_SERVE_OPTIONS$" \
  "$work/zylhost-serve@ci.service" || { echo "unexpected ExecStart" >&2; exit 1; }
out=$(systemd-analyze verify --man=no "$work/zylhost-serve@ci.service" 2>&1) || { echo "$out" >&2; exit 1; }
[ -z "$out" ] || { echo "$out" >&2; exit 1; }

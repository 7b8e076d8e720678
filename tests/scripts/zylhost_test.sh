#!/usr/bin/env bash
# scripts/zylhost as a shell user runs it: from another directory, file
# arguments are the caller's, and with nothing to build it prints nothing but
# the answer.
set -euo pipefail
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/zylhost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "$*" >&2; exit 1; }

echo '{"a":[1,"x"]}' >record.json
echo '{"call":"zylStringConcat","args":{"string1":"a","string2":"b"}}' >script.jsonl
"$script" call zylEchoParameters @record.json >out 2>err || fail "call exited $?: $(cat err)"
grep -q '"record":{"a":\[1,"x"\]}' out || fail "call printed: $(cat out)"
[ ! -s err ] || fail "call wrote on standard error: $(cat err)"
"$script" run script.jsonl >out 2>err || fail "run exited $?: $(cat err)"
grep -q '"record":{"concat":"ab"}' out || fail "run printed: $(cat out)"
[ ! -s err ] || fail "run wrote on standard error: $(cat err)"

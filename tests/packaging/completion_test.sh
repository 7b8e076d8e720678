#!/usr/bin/env bash
# The bash completion of zylhost against the built zylhost: what it offers is
# what that zylhost's --help and list say.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=/dev/null
source "$source_dir/packaging/zylhost.bash-completion"
zylhost=$build_dir/bin/zylhost
failed=0
# "WORDS…" (the last one being completed) → what it must offer.
check() {
  local expected=$1
  shift
  COMP_WORDS=("$zylhost" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _zylhost
  if [ "${COMPREPLY[*]}" != "$expected" ]; then
    echo "completing \"$*\": got \"${COMPREPLY[*]}\", expected \"$expected\"" >&2
    failed=1
  fi
}
check "call run list describe serve status" ""
check "serve" se
check "--trace --trace-file" --tra
check "--pool" --nats nats://x serve --p
check "zylStringSplit zylStringStartWith" call zylStringS
# An option's value is not the command, whatever it looks like.
check "zylDate" --node call call zylDat
check "zylDate" --timeout=5 describe zylDat
check "" --heartbeat ""
check "" describe zylDate ""
exit $failed

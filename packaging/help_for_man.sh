#!/bin/sh
# What help2man runs in place of the program $ZYL_MAN_PROGRAM: its own --help
# and --version, with the usage lines put in the form help2man takes for the
# SYNOPSIS ("Usage: …", "   or: …", one line each). Nothing else changes.
set -eu
if [ "${1:-}" = --help ]; then
  text=$("$ZYL_MAN_PROGRAM" --help)
  printf '%s\n' "$text" | awk '
    NR == 1 { sub(/^usage: /, "Usage: "); held = $0; next }
    held != "" && /^         / { sub(/^ +/, " "); held = held $0; next }
    held != "" && /^       [a-z]/ { print held; sub(/^       /, "   or: "); held = $0; next }
    held != "" { print held; held = "" }
    { print }
    END { if (held != "") print held }'
else
  exec "$ZYL_MAN_PROGRAM" "$@"
fi

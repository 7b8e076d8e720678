#!/bin/sh
# Start-up of whole zylhost processes against a C++ hello world, in paired
# rounds: each round, hyperfine runs every command 25 times (after warm-up)
# and each median is divided by the hello world's of the same round. Prints
# a Markdown table of each ratio's median and range over the rounds.
#
#   bench/startup.sh [BUILD_DIR] [ROUNDS]      (defaults: build, 7)
set -eu
build=${1:-build}
rounds=${2:-7}
zylhost="$build/bin/zylhost"
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

printf '#include <cstdio>\nint main() { std::puts("hello"); }\n' > "$work/hello.cc"
g++ -O2 "$work/hello.cc" -o "$work/hello"
# The floor any call has: the same program with simdjson loaded, which every
# record's import needs (its start-up detects the processor's features).
g++ -O2 "$work/hello.cc" -o "$work/hello-simdjson" -Wl,--no-as-needed -lsimdjson
# A call over NATS too, to show what --nats costs: a server on loopback.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nats-server -a 127.0.0.1 -p "$port" >/dev/null 2>&1 &
server=$!
sleep 0.5

# hyperfine -N splits the command into words as a shell would.
split="call zylStringSplit '{\"string\":\"key=value\",\"delimiter\":\"=\"}'"
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine -N --warmup 5 --runs 25 --export-json "$work/round$round.json" \
    -n hello "$work/hello" \
    -n hello-simdjson "$work/hello-simdjson" \
    -n version "$zylhost --version" \
    -n describe "$zylhost describe zylStringSplit" \
    -n call "$zylhost $split" \
    -n nats-call "$zylhost --nats nats://127.0.0.1:$port $split" >/dev/null
  round=$((round + 1))
done

cat "$work"/round*.json | jq -s -r '
  def median: sort | if length % 2 == 1 then .[length / 2 | floor]
                     else (.[length / 2 - 1] + .[length / 2]) / 2 end;
  def spread: "\(median * 100 | round / 100) (\(min * 100 | round / 100)-\(max * 100 | round / 100))";
  [ .[] | (.results | map({key: .command, value: .median}) | from_entries) ] as $r
  | "| measurement | median (range) over \($r | length) rounds |",
    "|---|---|",
    "| C++ hello world, ms | \($r | map(.hello * 1000) | spread) |",
    "| hello world with simdjson loaded / hello world | \($r | map(.["hello-simdjson"] / .hello) | spread) |",
    "| `zylhost --version` / hello world (aim <= 1.5) | \($r | map(.version / .hello) | spread) |",
    "| `zylhost describe` (the program loaded, no module) / hello world | \($r | map(.describe / .hello) | spread) |",
    "| `zylhost call zylStringSplit` / hello world (aim <= 3) | \($r | map(.call / .hello) | spread) |",
    "| the same call with `--nats` / hello world | \($r | map(.["nats-call"] / .hello) | spread) |"'

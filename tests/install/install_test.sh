#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks its layout, builds the
# README's C++ example (consumer/) against it with find_package(ZYLUtilities)
# and runs it.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
for installed in bin/zylhost lib/libZYLUtilities.so lib/libZYLPlatform.so \
  include/ZYLUtilities/ZYLCommandBinder.h include/ZYLUtilities/zylruntime/function_names.h \
  include/ZYLUtilities/module/functions.def include/ZYLUtilities/module/function_table.h; do
  [ -e "$work/prefix/$installed" ] || { echo "not installed: $installed" >&2; exit 1; }
done
# Headers under a folder of the project's own, where no other library's files mix with them.
included=$(ls "$work/prefix/include")
[ "$included" = ZYLUtilities ] || { echo "include/ holds: $included" >&2; exit 1; }
cmake -S "$source_dir/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
answer=$("$work/consumer/consumer")
[ "$answer" = '{"before":"key","after":"value"}' ] || { echo "consumer answered: $answer" >&2; exit 1; }
# The installed zylhost finds the installed module next to it.
line=$("$work/prefix/bin/zylhost" call zylStringConcat '{"string1":"a","string2":"b"}')
case "$line" in *'"record":{"concat":"ab"}'*) ;; *) echo "installed zylhost printed: $line" >&2; exit 1;; esac

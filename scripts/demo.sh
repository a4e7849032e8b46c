#!/usr/bin/env bash
# The first Quick start command: installs what the build needs (see
# scripts/need-packages.sh), configures and builds the project with the
# default preset, then compresses FILE with bpk, restores it and shows that
# the restored bytes are the original's, with the sizes.
#
# Usage: scripts/demo.sh [FILE]   (default README.md)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
file=${1:-$root/README.md}
[ -f "$file" ] && [ -r "$file" ] || { echo "demo: $file: not a readable regular file" >&2; exit 1; }
file=$(realpath -- "$file")
cd "$root"

bash scripts/need-packages.sh build
cmake --preset default
cmake --build --preset default

bpk=$root/build/default/tool/bpk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$file")
cp -- "$file" "$work/$name"
cd "$work"
"$bpk" -- "$name"
"$bpk" -d -o restored -- "$name.bpk"
cmp -- "$file" restored
echo
"$bpk" -l -- "$name.bpk"
echo "$file: $(wc -c <"$file") bytes -> $name.bpk: $(wc -c <"$name.bpk") bytes -> restored:" \
  "$(wc -c <restored) bytes, the same as the original"

#!/usr/bin/env bash
# A file between 2 GiB and 4 GiB through blockpack and back to itself: its
# length no longer fits a signed 32-bit number, and both directions of the
# codec work at positions past 2^31. Usage: tool_long_round_trip.sh BLOCKPACK BLOCKUNPACK
set -euo pipefail
blockpack=$1
blockunpack=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/blockpack-long-XXXXXX")
trap 'rm -rf "$dir"' EXIT

# Decimal numbers: compressible, and different everywhere, so a match that
# resolves to a wrong position shows in the result.
size=2500000000
{ seq 1 400000000 || true; } | head -c "$size" > "$dir/in"
[ "$(stat -c %s "$dir/in")" -eq "$size" ]

"$blockpack" "$dir/in" "$dir/in.bp"
echo "blockpack: $size bytes -> $(stat -c %s "$dir/in.bp") bytes"
"$blockunpack" "$dir/in.bp" "$dir/back"
cmp "$dir/in" "$dir/back"

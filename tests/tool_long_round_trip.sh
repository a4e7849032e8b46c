#!/usr/bin/env bash
# A file between 2 GiB and 4 GiB through blockpack and back to itself: its
# length no longer fits a signed 32-bit number, and both directions of the
# codec work at positions past 2^31. Its block needs more memory than the
# decoding commands take by default: blockunpack refuses it at its header,
# and bpk decodes it given the memory that refusal names.
# Usage: tool_long_round_trip.sh BLOCKPACK BLOCKUNPACK BPK
set -euo pipefail
blockpack=$1
blockunpack=$2
bpk=$3
dir=$(mktemp -d "${TMPDIR:-/tmp}/blockpack-long-XXXXXX")
trap 'rm -rf "$dir"' EXIT

# Decimal numbers: compressible, and different everywhere, so a match that
# resolves to a wrong position shows in the result.
size=2500000000
{ seq 1 400000000 || true; } | head -c "$size" > "$dir/in"
[ "$(stat -c %s "$dir/in")" -eq "$size" ]

"$blockpack" "$dir/in" "$dir/in.bp"
echo "blockpack: $size bytes -> $(stat -c %s "$dir/in.bp") bytes"
needed=3139M  # the block held whole and the bytes it decodes to
if "$blockunpack" "$dir/in.bp" "$dir/back" 2> "$dir/err"; then exit 1; fi
grep -qx "blockunpack: $dir/in.bp: a block of 2500000000 bytes needs 3139 MiB of memory, above the 1024 MiB allowed; bpk -d decodes it with --memory=$needed" "$dir/err"
[ ! -e "$dir/back" ]
"$bpk" -dc --memory="$needed" "$dir/in.bp" > "$dir/back"
cmp "$dir/in" "$dir/back"

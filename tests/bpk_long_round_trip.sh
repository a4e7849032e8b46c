#!/usr/bin/env bash
# 5 GiB through bpk and back on one thread, streamed from a pipe to a pipe
# (no content length, nothing on disk), each process's peak resident memory
# measured: streaming holds a few blocks, never the file, so both stay under
# 32 MiB at the default 4 MiB block size. The decoded stream must be the
# generated one, byte for byte (its CRC and length, from cksum).
# Usage: bpk_long_round_trip.sh BPK
set -euo pipefail
bpk=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/bpk-long-XXXXXX")
trap 'rm -rf "$dir"' EXIT
size=$((5 << 30))
limit_kib=$((32 << 10))

# Decimal numbers: compressible, and different everywhere.
generate() { { seq 1 1000000000 || true; } | head -c "$size"; }

mkfifo "$dir/in" "$dir/frames"
cksum <"$dir/in" >"$dir/in.sum" &
summing=$!
wc -c <"$dir/frames" >"$dir/frame.bytes" &
counting=$!
generate | tee "$dir/in" |
  /usr/bin/time -f %M -o "$dir/compress.kib" "$bpk" -T1 |
  tee "$dir/frames" |
  /usr/bin/time -f %M -o "$dir/decompress.kib" "$bpk" -d -T1 |
  cksum >"$dir/out.sum"
wait "$summing" "$counting"

echo "input $(cut -d' ' -f2 "$dir/in.sum") bytes, frames $(cat "$dir/frame.bytes") bytes"
echo "peak RSS: bpk -T1 $(cat "$dir/compress.kib") KiB, bpk -d -T1 $(cat "$dir/decompress.kib") KiB (limit $limit_kib KiB)"
[ "$(cut -d' ' -f2 "$dir/in.sum")" -eq "$size" ]
cmp "$dir/in.sum" "$dir/out.sum"
[ "$(cat "$dir/compress.kib")" -lt "$limit_kib" ]
[ "$(cat "$dir/decompress.kib")" -lt "$limit_kib" ]

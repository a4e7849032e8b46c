#!/usr/bin/env bash
# A 5 GiB file that is one hole but for a few bytes, through bpk and back:
# restored, it must read the same and again take almost no room on disk
# (under 1 MiB; written out, it would take 5 GiB), and with --no-sparse
# take its whole length. Skipped where the folder's file system keeps no
# holes.
# Usage: bpk_long_sparse.sh BPK
set -euo pipefail
bpk=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/bpk-sparse-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

truncate -s 5G f
printf 'a few bytes' | dd of=f bs=1 seek=$((3 << 30)) conv=notrunc status=none
if [ "$(stat -c %b f)" -ge 2048 ]; then
  echo "the file system under $dir keeps no holes; skipped"
  exit 0
fi

"$bpk" -q -o f.bpk f
"$bpk" -q -d -o back f.bpk
cmp f back
used=$(($(stat -c %b back) * 512))
echo "restored: $(stat -c %s back) bytes, $used on disk"
[ "$used" -lt $((1 << 20)) ] || { echo "the restored file is not sparse"; exit 1; }
rm back

# Whole, without holes: only where 5 GiB of disk is free.
if [ "$(df --output=avail -B1 . | tail -1)" -gt $((6 << 30)) ]; then
  "$bpk" -q -d --no-sparse -o back f.bpk
  used=$(($(stat -c %b back) * 512))
  echo "restored with --no-sparse: $used bytes on disk"
  [ "$used" -ge $((5 << 30)) ] || { echo "--no-sparse left holes"; exit 1; }
fi

#!/usr/bin/env bash
# How flat the cost per byte stays across input lengths, from a --sweep TSV:
# for each input kind, codec and direction, the best MB/s at the slowest and
# the fastest length from MIN_BYTES up, and the spread as +-half the range
# around its midpoint.
#
# Usage: bench/flatness.sh SWEEP_TSV [MIN_BYTES]   (default 65536)
set -euo pipefail
awk -F'\t' -v min="${2:-65536}" '
  NR > 1 && $2 >= min {
    for (d = 0; d < 2; ++d) {
      v = $(5 + 2 * d)
      if (v == "-") continue
      key = $1 "\t" $3 "\t" (d ? "decompress" : "compress")
      if (!(key in lo) || v < lo[key]) lo[key] = v
      if (!(key in hi) || v > hi[key]) hi[key] = v
      if (!(key in order)) { order[key] = ++n; keys[n] = key }
    }
  }
  END {
    printf "%-28s %-15s %-11s %10s %10s %8s\n", "input", "codec", "direction", "min MB/s", "max MB/s", "spread"
    for (i = 1; i <= n; ++i) {
      split(keys[i], f, "\t")
      k = keys[i]
      printf "%-28s %-15s %-11s %10.1f %10.1f %7.1f%%\n", f[1], f[2], f[3], lo[k], hi[k],
             100 * (hi[k] - lo[k]) / (hi[k] + lo[k])
    }
  }' "$1"

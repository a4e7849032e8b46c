#!/usr/bin/env bash
# What bpk's --memory costs when decoding: `bpk -t` of one frame at THREADS
# threads under limits that hold 1, 2, 4 and all of the blocks the threads
# would keep in flight, each run's elapsed time and peak resident memory,
# against `cat` of the same frame in the same run. A limit under the
# threads' wants decodes fewer blocks at once: memory falls with it, and so
# does the speed, towards one thread's.
#
# Usage: bench/bpk-memory-limit.sh [BUILD_DIR [INPUT [THREADS [RUNS]]]]
#   BUILD_DIR  a build with tool/bpk (default build/default)
#   INPUT      the file to compress and decode (default: every file of
#              CORPUS, default /work/corpus, concatenated)
#   THREADS    worker threads (default 8)
#   RUNS       runs of each measurement, the best taken (default 3)
# Needs /usr/bin/time (Debian's `time`).
set -euo pipefail
export LC_ALL=C
build=${1:-build/default}
input=${2:-}
threads=${3:-8}
runs=${4:-3}
bpk=$build/tool/bpk
[ -x "$bpk" ] && [ -x /usr/bin/time ] || { echo "bpk-memory-limit.sh: needs $bpk and /usr/bin/time" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bpk-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$input" ]; then
  input=$work/corpus
  cat "${CORPUS:-/work/corpus}"/* >"$input"
fi
"$bpk" -q -f -o "$work/in.bpk" "$input"
cat "$work/in.bpk" >/dev/null  # into the page cache
n=$(stat -c %s "$input")

# best LABEL COMMAND...: the best elapsed time of RUNS runs (timed by the
# clock, finer than time's hundredths) and that run's peak memory.
best() {
  local label=$1 nanoseconds kib line start
  shift
  line=$(for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null
    echo "$(($(date +%s%N) - start)) $(cat "$work/time")"
  done | sort -n | head -n 1)
  read -r nanoseconds kib <<<"$line"
  awk -v label="$label" -v n="$n" -v ns="$nanoseconds" -v kib="$kib" \
    'BEGIN { printf "%-28s %7.3f s %6.0f MB/s %6d MiB\n", label, ns / 1e9, n / ns * 1e3, kib / 1024 }'
}

echo "input: $input ($n bytes), bpk -t -T$threads, 4 MiB blocks (8 MiB + 404 bytes of buffers each)"
best "cat of the frame" cat "$work/in.bpk"
block=$((2 * 4194304 + 404))
in_flight=$((threads * 3 / 2))
for blocks in 1 2 4 "$in_flight"; do
  best "--memory for $blocks blocks" "$bpk" -q -t -T"$threads" --memory=$((blocks * block)) "$work/in.bpk"
done
best "default limit" "$bpk" -q -t -T"$threads" "$work/in.bpk"

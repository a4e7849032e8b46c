#!/usr/bin/env bash
# bpk -d -T1 as a whole process against the work it stands on: the codec's
# checked decoder in-process (codec_bench's blockpack-safe, one block for
# the whole input, warm buffers) on the same bytes, measured in the same
# rounds, so that what the ratio shows is the cost of the frame, its
# checksums, reading the mapped file and writing the output. bpk -T1 runs
# its codec on one worker while its main thread reads, keeps the content
# checksum and writes, so it is pinned to two CPUs and the codec to the
# second of them. Each round runs the codec first, then bpk and the
# control to /dev/null one after the other and then to a file, which of
# the two goes first alternating from round to round, so that what runs
# before each (the codec, which leaves gigabytes of memory to free; a
# file's writing) weighs on bpk and the control alike. Each figure is the
# best of its rounds. Two builds of the same code have measured several
# percent apart here: a change is judged against such a control pair.
# With CONTROL_BPK, another bpk binary (one built before a change, say) is
# measured in the same rounds beside it.
#
# Usage: bench/bpk-decode-one-thread.sh [BUILD_DIR [INPUT [ROUNDS [CPUS]]]]
#   BUILD_DIR  a build with tool/bpk and bench/codec_bench (default build/default)
#   INPUT      the decoded file (default: build/corpus concatenated four
#              times in name order, about 1 GB, so that a run lasts long
#              enough for /usr/bin/time's hundredths; bench/make-corpus.sh
#              makes the corpus)
#   ROUNDS     rounds (default 7)
#   CPUS       two CPUs, "A-B" or "A,B" (default 12-13); the codec runs on B
# Needs /usr/bin/time (Debian's `time`) and taskset.
set -euo pipefail
export LC_ALL=C
build=${1:-build/default}
input=${2:-}
rounds=${3:-7}
cpus=${4:-12-13}
bpk=$build/tool/bpk
codec_bench=$build/bench/codec_bench
control=${CONTROL_BPK:-}
for program in "$bpk" "$codec_bench" /usr/bin/time "$(command -v taskset)" ${control:+"$control"}; do
  [ -x "$program" ] || { echo "bpk-decode-one-thread.sh: $program is missing" >&2; exit 2; }
done
codec_cpu=${cpus##*[-,]}

work=$(mktemp -d "${TMPDIR:-/tmp}/bpk-decode-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$input" ]; then
  [ -n "$(ls build/corpus 2>/dev/null)" ] || { echo "bpk-decode-one-thread.sh: run bench/make-corpus.sh" >&2; exit 2; }
  input=$work/input
  for _ in 1 2 3 4; do cat build/corpus/*; done >"$input"
fi
n=$(stat -c %s "$input")
"$bpk" -q -f -o "$work/in.bpk" "$input"
cat "$input" "$work/in.bpk" >/dev/null  # into the page cache

# run NAME BINARY DESTINATION: one bpk -d -T1 run, appending "NAME SECONDS
# KIB CPU%" to $work/rows; a file's dirty pages are flushed before the next.
run() {
  local name=$1 binary=$2 to=$3
  if [ "$to" = null ]; then
    /usr/bin/time -f "$name %e %M %P" -a -o "$work/rows" taskset -c "$cpus" "$binary" -q -d -T1 -c "$work/in.bpk" \
      >/dev/null
  else
    rm -f "$work/out"
    /usr/bin/time -f "$name %e %M %P" -a -o "$work/rows" taskset -c "$cpus" "$binary" -q -d -T1 -o "$work/out" \
      "$work/in.bpk"
    cmp -s "$input" "$work/out" || { echo "bpk-decode-one-thread.sh: $binary decoded other bytes" >&2; exit 1; }
    rm -f "$work/out"
    sync
  fi
}
codec() {
  "$codec_bench" --cpu "$codec_cpu" --codecs blockpack,blockpack-safe --reps 1 --tsv "$work/codec.tsv" "$input" >/dev/null
  awk -F'\t' '$1 != "TOTAL" && $3 == "blockpack-safe" { print "block_decompress_safe", $2 / 1e6 / $7, 0, "100%" }' \
    "$work/codec.tsv" >>"$work/rows"
}

for round in $(seq "$rounds"); do
  codec
  for to in null file; do
    if [ -z "$control" ]; then
      run "bpk:$to" "$bpk" "$to"
    elif [ $((round % 2)) = 1 ]; then
      run "bpk:$to" "$bpk" "$to"
      run "control:$to" "$control" "$to"
    else
      run "control:$to" "$control" "$to"
      run "bpk:$to" "$bpk" "$to"
    fi
  done
done

echo "input $n bytes, $(stat -c %s "$work/in.bpk") framed at bpk's defaults; best of $rounds rounds;" \
  "bpk on CPUs $cpus, the codec on CPU $codec_cpu"
grep -m2 -E 'cpu family|model' /proc/cpuinfo | sed 's/[[:space:]]*:/:/' | paste -sd ';' | sed 's/^/CPU: /'
awk -v n="$n" '
  !($1 in best) { order[++count] = $1; best[$1] = $2; cpu[$1] = $4 + 0 }
  $2 < best[$1] { best[$1] = $2; cpu[$1] = $4 + 0 }
  $3 > peak[$1] { peak[$1] = $3 }
  END {
    printf "\n%-22s %8s %8s %6s %10s\n", "measurement", "seconds", "MB/s", "CPU", "peak KiB"
    for (i = 1; i <= count; ++i) {
      m = order[i]
      mbps[m] = n / 1e6 / best[m]
      printf "%-22s %8.3f %8.0f %5d%% %10s\n", m, best[m], mbps[m], cpu[m], (peak[m] ? peak[m] : "-")
    }
    printf "\nbpk -d -T1 / in-process block_decompress_safe: to /dev/null %.3f (target at least 0.95), to a file %.3f (target at least 0.90)\n",
           mbps["bpk:null"] / mbps["block_decompress_safe"], mbps["bpk:file"] / mbps["block_decompress_safe"]
    if ("control:null" in mbps)
      printf "control bpk -d -T1 / in-process block_decompress_safe: to /dev/null %.3f, to a file %.3f\n",
             mbps["control:null"] / mbps["block_decompress_safe"], mbps["control:file"] / mbps["block_decompress_safe"]
  }' "$work/rows"

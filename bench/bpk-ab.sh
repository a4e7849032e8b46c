#!/usr/bin/env bash
# Two builds of bpk against each other as whole processes on one file: for
# checking that a change to the command leaves its speed where it was.
# Each case runs the old and the new binary in turns, ROUNDS times, under
# /usr/bin/time; the best elapsed time of each is printed with the ratio
# new/old (above 1: the new one is slower). The cases: compressing with one
# and with four threads to /dev/null, compressing from a pipe, and decoding
# with one thread to a file and to /dev/null. The outputs of the two are
# compared too, byte for byte. With CPUS (a taskset list, four of them or
# more for -T4) every run is pinned there, which steadies the figures on a
# busy machine.
#
# Usage: bench/bpk-ab.sh OLD_BPK NEW_BPK INPUT [ROUNDS [CPUS]]
set -euo pipefail
export LC_ALL=C
[ $# -ge 3 ] || { echo "usage: bench/bpk-ab.sh OLD_BPK NEW_BPK INPUT [ROUNDS [CPUS]]" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2") input=$(realpath "$3") rounds=${4:-5}
pin=()
[ -z "${5:-}" ] || pin=(taskset -c "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$old" -c -T1 "$input" >"$work/input.bpk"
"$new" -c -T1 "$input" | cmp - "$work/input.bpk"
"$new" -c -T4 "$input" | cmp - <("$old" -c -T4 "$input")

# Elapsed seconds of one run of `sh -c SCRIPT` with $bpk set.
elapsed() {
  local bpk=$1 script=$2
  bpk=$bpk input=$input packed=$work/input.bpk out=$work/out \
    /usr/bin/time -f %e -o "$work/time" "${pin[@]}" sh -c "$script" || { echo "failed: $script" >&2; exit 1; }
  cat "$work/time"
}

printf '%-28s %8s %8s %6s\n' case old_s new_s ratio
while IFS='|' read -r name script; do
  best_old=999999 best_new=999999
  for _ in $(seq "$rounds"); do
    t=$(elapsed "$old" "$script"); best_old=$(awk -v a="$t" -v b="$best_old" 'BEGIN { print (a < b ? a : b) }')
    t=$(elapsed "$new" "$script"); best_new=$(awk -v a="$t" -v b="$best_new" 'BEGIN { print (a < b ? a : b) }')
  done
  awk -v n="$name" -v a="$best_old" -v b="$best_new" 'BEGIN { printf "%-28s %8.2f %8.2f %6.3f\n", n, a, b, b / a }'
done <<'CASES'
compress -T1 >/dev/null|"$bpk" -c -T1 "$input" >/dev/null
compress -T4 >/dev/null|"$bpk" -c -T4 "$input" >/dev/null
compress -T4 from a pipe|cat "$input" | "$bpk" -c -T4 >/dev/null
decode -T1 >/dev/null|"$bpk" -dc -T1 "$packed" >/dev/null
decode -T1 to a file|rm -f "$out" && "$bpk" -d -T1 -o "$out" "$packed"
CASES

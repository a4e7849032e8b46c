#!/usr/bin/env bash
# A/B timing of builds of the codec in one process, for engine changes and
# build flags: each variant is the codec of a git revision (or of the working
# tree) built with the Release flags plus its own, into a shared library;
# bench/ab_timer.cpp loads them all, checks that they write the very same
# blocks and decode them, and times them on each file with rounds
# interleaved.
#
# Usage: bench/ab.sh [--rounds N] [--cpu N] [--train FILE]... VARIANT... -- FILE...
#   VARIANT   NAME=REV or NAME=REV:FLAGS. REV is a git revision, or . for the
#             working tree; FLAGS are further compiler flags, space-separated.
#             The word pgo among them builds the variant profile-guided: first
#             instrumented, then trained by compressing and decoding the
#             --train files, then rebuilt from the profile.
# The ratios printed are to the first variant. Example, the x86-64-v3 build
# against the baseline one:
#   bench/ab.sh base=HEAD v3=HEAD:-march=x86-64-v3 -- build/corpus/*
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
cxx=${CXX:-c++}
timer_args=()
train=()
variants=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds | --cpu) timer_args+=("$1" "$2"); shift 2 ;;
    --train) train+=("$(realpath "$2")"); shift 2 ;;
    --) shift; break ;;
    *) variants+=("$1"); shift ;;
  esac
done
[ ${#variants[@]} -gt 0 ] && [ $# -gt 0 ] ||
  { echo "usage: bench/ab.sh [--rounds N] [--cpu N] [--train FILE]... VARIANT... -- FILE..." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The codec's own build flags, loop alignment included (codec/CMakeLists.txt
# says why): without it a variant's speed shifts with where its loops land.
release_flags="-std=c++20 -O3 -DNDEBUG -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -falign-loops=64 -Wall -Wextra -Werror"

"$cxx" -std=c++20 -O2 -Wall -Wextra -Werror -Icodec/include -Icodec -Ibench bench/ab_timer.cpp bench/timing.cpp -ldl \
  -o "$work/ab_timer"

# compile DIR FLAGS...: the codec's sources in DIR/src (its public header in
# DIR/src/include, or beside them in older revisions) into DIR/lib.so; the
# objects stay in DIR/obj, where a profile-guided build finds its profile.
compile() {
  local dir=$1
  shift
  mkdir -p "$dir/obj"
  local objects=()
  for source in "$dir"/src/*.cpp; do
    local object=$dir/obj/$(basename "${source%.cpp}").o
    # shellcheck disable=SC2086
    "$cxx" $release_flags "$@" -I"$dir/src" -I"$dir/src/include" -c "$source" -o "$object"
    objects+=("$object")
  done
  "$cxx" -shared "$@" "${objects[@]}" -o "$dir/lib.so"
}

libraries=()
for variant in "${variants[@]}"; do
  name=${variant%%=*}
  recipe=${variant#*=}
  rev=${recipe%%:*}
  flags=""
  [ "$recipe" != "$rev" ] && flags=${recipe#*:}
  dir=$work/$name
  mkdir -p "$dir"
  if [ "$rev" = . ]; then
    cp -r codec "$dir/src"
  else
    git archive "$rev" codec | tar -x -C "$dir"
    mv "$dir/codec" "$dir/src"
  fi
  pgo=no
  plain_flags=()
  for flag in $flags; do
    if [ "$flag" = pgo ]; then pgo=yes; else plain_flags+=("$flag"); fi
  done
  if [ $pgo = yes ]; then
    [ ${#train[@]} -gt 0 ] || { echo "bench/ab.sh: $name is profile-guided but no --train file is given" >&2; exit 2; }
    compile "$dir" "${plain_flags[@]}" -fprofile-generate -fprofile-update=single
    "$work/ab_timer" --rounds 3 "$name=$dir/lib.so" -- "${train[@]}" >/dev/null
    compile "$dir" "${plain_flags[@]}" -fprofile-use -fprofile-correction
  else
    compile "$dir" "${plain_flags[@]}"
  fi
  libraries+=("$name=$dir/lib.so")
  echo "$name: codec of $rev, flags: ${flags:-none}"
done

"$work/ab_timer" "${timer_args[@]}" "${libraries[@]}" -- "$@"

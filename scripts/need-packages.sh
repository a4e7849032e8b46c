#!/usr/bin/env bash
# Makes sure the Debian packages that blockpack needs are installed.
#
# Usage: scripts/need-packages.sh GROUP...
#        scripts/need-packages.sh --packages PACKAGE...
#
# The first form takes every package of the named groups of
# scripts/debian-packages.txt (build, test, bench, ci); the second takes the
# named packages, each of which must be on that list, so that the list stays
# the one place where a package is named. Nothing installed: exit 0 at once.
# Something missing: as root, `apt-get update` (once per CI run when
# BLOCKPACK_CI_TMP names the run's scratch folder) and `apt-get install`
# without recommended packages, saying so first; as any other user, print
# the exact `apt-get install` line to run as root and exit 1.
set -euo pipefail
list="$(dirname "$0")/debian-packages.txt"

fail() {
  echo "need-packages: $*" >&2
  exit 1
}

[ $# -gt 0 ] || fail "usage: scripts/need-packages.sh GROUP... | --packages PACKAGE..."
groups='build|test|bench|ci'
# PACKAGE GROUP[,GROUP...] lines, comments and blank lines left out; a line
# of any other form is refused rather than skipped, so a mistyped one is
# found where it was added.
entries=$(awk -v groups="$groups" '{ sub(/#.*/, "") }
  NF && (NF != 2 || $2 !~ "^(" groups ")(,(" groups "))*$") { printf "%s:%d: %s\n", FILENAME, NR, $0 > "/dev/stderr"; bad = 1 }
  NF { print $1, $2 }
  END { exit bad }' "$list") || fail "malformed lines above in $list: PACKAGE GROUP[,GROUP...]  # why"

wanted=()
if [ "$1" = --packages ]; then
  shift
  for p in "$@"; do
    awk -v p="$p" '$1 == p { found = 1 } END { exit !found }' <<<"$entries" ||
      fail "$p is not in $list; add it there with its group and why it is needed"
    wanted+=("$p")
  done
else
  for group in "$@"; do
    [[ $group =~ ^($groups)$ ]] || fail "no group '$group' (${groups//|/, })"
    members=$(awk -v g="$group" '{ n = split($2, gs, ","); for (i = 1; i <= n; i++) if (gs[i] == g) print $1 }' <<<"$entries")
    [ -n "$members" ] || continue
    mapfile -t -O ${#wanted[@]} wanted <<<"$members"
  done
fi

command -v dpkg-query >/dev/null || fail "this set-up needs Debian's dpkg and apt; install by hand: ${wanted[*]}"
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -ne 0 ]; then
  echo "blockpack needs Debian packages that are not installed; as root, run:" >&2
  echo "  ${install[*]}" >&2
  exit 1
fi
mark="${BLOCKPACK_CI_TMP:-}/apt-updated"
if [ -z "${BLOCKPACK_CI_TMP:-}" ] || [ ! -e "$mark" ]; then
  echo "need-packages: apt-get update" >&2
  apt-get update -qq
  [ -z "${BLOCKPACK_CI_TMP:-}" ] || touch "$mark"
fi
echo "need-packages: ${install[*]}" >&2
# Waits for another apt or dpkg to finish rather than failing at once.
DEBIAN_FRONTEND=noninteractive "${install[@]}" -qq -o DPkg::Lock::Timeout=600

#!/usr/bin/env bash
# README.md's two Quick start commands, read out of README and run as it
# writes them, in a fresh clone inside a minimal Debian 12 root that has
# nothing but apt: the check that a machine already set up cannot give.
# The root is made by mmdebstrap from this machine's package sources, and
# this machine's apt configuration is mounted into it read-only so that apt
# there reaches the same sources; /proc, /dev and /sys are this machine's,
# as on any system (the tests use /dev/full, and /sys as a folder no one
# may create files in). Run first by an unprivileged user, the first
# command must stop at once with the apt-get line to run; run by root, both
# must succeed and CTest must report that the tests ran and passed.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: needs root, to make the root, mount into it and chroot" >&2; exit 1; }
source .ci/apt.sh
apt_install mmdebstrap
start=$SECONDS

demo=$(bash .ci/quick-start.sh 1)
tests=$(bash .ci/quick-start.sh 2)
work=$(mktemp -d "${BLOCKPACK_CI_TMP:-/tmp}/fresh-root.XXXXXX")
# The mounts live in a mount namespace of their own that ends with the
# commands, so by the time this runs nothing is mounted into the root; and
# rm stays on its file system all the same.
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root

sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
mmdebstrap --quiet --variant=apt bookworm "$root" "${sources[@]}"
# What is committed, as a user's clone has it, and nothing of this checkout.
git clone --quiet --no-local "$PWD" "$root/src/blockpack"
echo "--- minimal root made and the repository cloned in $((SECONDS - start)) s"

# in_root USER COMMAND: COMMAND run by bash in the clone, as USER, with a
# login's bare environment (and this machine's proxy for apt, if it has one).
in_root() {
  local proxy=() v
  for v in http_proxy https_proxy no_proxy; do
    [ -z "${!v:-}" ] || proxy+=("$v=${!v}")
  done
  chroot --userspec="$1" "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${proxy[@]}" \
    bash -c "cd /src/blockpack && $2"
}
run_commands() {
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  mount --bind /etc/apt "$root/etc/apt"
  mount -o remount,bind,ro "$root/etc/apt"

  echo "--- as nobody: $demo"
  if in_root 65534:65534 "$demo" >"$work/nobody.log" 2>&1; then
    cat "$work/nobody.log"; echo "$demo succeeded for a user who cannot install packages"; return 1
  fi
  cat "$work/nobody.log"
  grep -q '^  apt-get install .*libxxhash-dev' "$work/nobody.log" ||
    { echo "$demo did not print the apt-get install line"; return 1; }

  echo "--- as root: $demo"
  local begin=$SECONDS
  in_root 0:0 "$demo" 2>&1 | tee "$work/demo.log"
  tail -1 "$work/demo.log" | grep -q 'the same as the original$' ||
    { echo "$demo did not show the file restored"; return 1; }
  echo "--- $demo passed in $((SECONDS - begin)) s; as root: $tests"
  begin=$SECONDS
  in_root 0:0 "$tests" 2>&1 | tee "$work/tests.log"
  grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$work/tests.log" ||
    { echo "no tests ran"; return 1; }
  echo "--- $tests passed in $((SECONDS - begin)) s"
}
export -f in_root run_commands
export root work demo tests
unshare --mount --propagation private bash -euo pipefail -c run_commands
echo "fresh-root: both Quick start commands passed in a minimal Debian 12 root in $((SECONDS - start)) s"

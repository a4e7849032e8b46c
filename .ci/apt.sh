# Sourced by the CI steps: apt_install PACKAGE... installs whatever of the
# given Debian packages is missing. Each must be on scripts/debian-packages.txt;
# `apt-get update` runs once per run of .ci/run.
apt_install() {
  apt_one_at_a_time bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/need-packages.sh" --packages "$@"
}

# apt_one_at_a_time COMMAND...: runs COMMAND, which may run apt, while no
# other step of this run does. Steps run side by side, and `apt-get update`
# fails at once, not waiting, when another apt holds its lock.
apt_one_at_a_time() {
  if [ -n "${BLOCKPACK_CI_TMP:-}" ]; then
    flock "$BLOCKPACK_CI_TMP/apt.lock" "$@"
  else
    "$@"
  fi
}

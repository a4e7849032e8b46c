# Sourced by the CI steps: apt_install PACKAGE... installs whatever of the
# given Debian packages is missing. Each must be on scripts/debian-packages.txt;
# `apt-get update` runs once per run of .ci/run.
apt_install() {
  bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/need-packages.sh" --packages "$@"
}

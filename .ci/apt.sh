# Sourced by the CI steps: apt_install PACKAGE... installs whatever of the
# given Debian packages is missing, running `apt-get update` once per run.
apt_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local mark="${BLOCKPACK_CI_TMP:-/tmp}/apt-updated"
  if [ ! -e "$mark" ]; then
    apt-get update -qq
    touch "$mark"
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

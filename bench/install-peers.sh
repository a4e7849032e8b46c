#!/usr/bin/env bash
# Installs the peer codecs the benchmark links against, from Debian.
set -euo pipefail
source "$(dirname "$0")/../.ci/apt.sh"
apt_install pkg-config liblz4-dev libsnappy-dev liblzo2-dev libzstd-dev

#!/usr/bin/env bash
# Installs the Debian packages the checks need that a fresh machine may lack.
# Steps needing more install their own; `apt-get update` runs at most once.
set -euo pipefail
source "$(dirname "$0")/apt.sh"
apt_install cmake g++ libgtest-dev libxxhash-dev

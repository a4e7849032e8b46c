#!/usr/bin/env bash
# Installs what the benchmark needs from Debian: the peer codecs it links
# against and the tools of bench/run-all.sh (the `bench` group of
# scripts/debian-packages.txt).
set -euo pipefail
exec bash "$(dirname "$0")/../scripts/need-packages.sh" bench

#!/usr/bin/env bash
# Installs every Debian package of scripts/debian-packages.txt that is
# missing: what the build, the tests, the benchmark and the CI steps need.
# .ci/run does not need it (each command and step installs what it needs);
# it sets a machine up for all of them at once, e.g. before working offline.
set -euo pipefail
exec bash "$(dirname "$0")/../scripts/need-packages.sh" build test bench ci

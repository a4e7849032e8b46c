#!/usr/bin/env bash
# The second Quick start command: installs what the build and the tests need
# (see scripts/need-packages.sh), then configures, builds and runs the whole
# test suite through the default workflow preset.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/need-packages.sh build test
exec cmake --workflow --preset default

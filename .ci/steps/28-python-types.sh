#!/usr/bin/env bash
# The Python package: its type hints checked by mypy against the
# extension's stub (_blockpack.pyi), the types its calls give a caller
# (python/tests/check_types.py), and the package and its tests read by
# pyflakes for unused imports and undefined names. Both read the sources
# only; nothing is built.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install python3-mypy pyflakes3
pyflakes3 python/blockpack python/tests
# The package as its users see it, against the extension's stub, and the
# types its calls give a caller.
MYPYPATH=python /usr/bin/python3 -m mypy --no-incremental --cache-dir=/dev/null --python-version 3.11 \
  --ignore-missing-imports -p blockpack
MYPYPATH=python /usr/bin/python3 -m mypy --no-incremental --cache-dir=/dev/null --python-version 3.11 \
  --ignore-missing-imports --warn-unused-ignores python/tests/check_types.py
echo "Python types and lint checked"

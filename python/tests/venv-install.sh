#!/usr/bin/env bash
# Installs the Python package from this tree into a virtual environment,
# made on first use, as README's install command does:
#   venv-install.sh PYTHON VENV_DIR
# PYTHON is the interpreter whose packages the venv sees (Debian's
# /usr/bin/python3). The venv is kept between runs; the package is
# reinstalled each time, so that the tests always see the tree's code. The
# build happens outside the tree, so installs may run side by side; the
# install must leave python/ as it found it.
set -euo pipefail
python=$1
venv=$2
here=$(cd "$(dirname "$0")/.." && pwd)

if [ ! -x "$venv/bin/python" ]; then
  rm -rf "$venv"
  "$python" -m venv --system-site-packages "$venv"
fi
marker=$(mktemp)
trap 'rm -f "$marker"' EXIT
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --force-reinstall --no-deps "$here"
written=$(find "$here" -newer "$marker")
[ -z "$written" ] || { echo "the install wrote into the tree:"; echo "$written"; exit 1; }
"$venv/bin/python" -c 'import blockpack'

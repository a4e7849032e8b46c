#!/usr/bin/env bash
# Installs the Python package from this tree into a virtual environment,
# made on first use, as README's install command does:
#   venv-install.sh PYTHON VENV_DIR
# PYTHON is the interpreter whose packages the venv sees (Debian's
# /usr/bin/python3). The venv is kept between runs; the package is
# reinstalled each time, so that the tests always see the tree's code.
set -euo pipefail
python=$1
venv=$2
here=$(cd "$(dirname "$0")/.." && pwd)

if [ ! -x "$venv/bin/python" ]; then
  rm -rf "$venv"
  "$python" -m venv --system-site-packages "$venv"
fi
# One install at a time: the build directory is inside the tree.
exec 9>"$venv/.install-lock"
flock 9
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --force-reinstall --no-deps "$here"
"$venv/bin/python" -c 'import blockpack'

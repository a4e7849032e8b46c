#!/usr/bin/env bash
# The project's own C and C++ files must be as clang-format (with
# .clang-format) writes them.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install clang-format
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
echo "formatting checked"

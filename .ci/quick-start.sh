#!/usr/bin/env bash
# Prints the Nth command of README.md's Quick start: the one line of the Nth
# code block of that section. CI runs these as README writes them, so that
# what README tells a new user is what is checked.
#
# Usage: .ci/quick-start.sh N
set -euo pipefail
n=${1:?usage: .ci/quick-start.sh N}
readme="$(dirname "$0")/../README.md"
command=$(awk -v n="$n" '
  /^## / { in_section = ($0 == "## Quick start") }
  in_section && /^```/ { if (open) open = 0; else { open = 1; blocks++ }; next }
  in_section && open && blocks == n { lines++; print }
  END { if (lines != 1) exit 1 }' "$readme") ||
  { echo "README.md's Quick start has no code block $n of exactly one line" >&2; exit 1; }
printf '%s\n' "$command"

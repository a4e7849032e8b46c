#!/usr/bin/env bash
# The manual pages must format without a single groff warning, and man must
# render them.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install groff-base man-db
for page in man/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  MANWIDTH=80 man -l "$page" >/dev/null
done
echo "manual pages checked"

#!/usr/bin/env bash
# The manual pages must format without a single groff warning, and man must
# render them; bpk's page must name every long option its --help lists.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install groff-base man-db
for page in man/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  MANWIDTH=80 man -l "$page" >/dev/null
done
bpk=build/default/tool/bpk
rendered=$(MANWIDTH=200 man -l man/bpk.1 2>/dev/null)
for option in $("$bpk" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$rendered" || { echo "man/bpk.1 does not describe $option"; exit 1; }
done
echo "manual pages checked"

#!/usr/bin/env bash
# Formats each manual page the way lintian does and fails on any warning of
# man or groff.
set -euo pipefail
status=0
for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings"
    status=1
  fi
  # Every page keeps the sections a reader looks for.
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || { echo "$page: no $section section"; status=1; }
  done
done
exit $status

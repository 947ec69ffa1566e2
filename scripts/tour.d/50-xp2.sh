#!/usr/bin/env bash
# The XP2 on the mezzanine: program a generated JEDEC file, then read the ID
# and usercode in a second run, verify the file and dump what the XP2 holds.  The usercode is the CRC-32 that the reader
# printed; the flash, usercode and DONE bit were kept in the state folder.
set -euo pipefail
jed="$STATE/design.jed"
"$BUILD/tools/jedecgen" --seed 42 -o "$jed"
: > "$TRACE"
step "$BUILD/mezztool/mezztool" -x "program $jed"
echo "--- what the XP2 saw (SIM_TRACE):"
grep -E '^ *[0-9.]+ xp2 ' "$TRACE" | head -12 || true
step "$BUILD/mezztool/mezztool" -x fids
# Read-only: the rows compared with the file, then kept in a file of their own.
step "$BUILD/mezztool/mezztool" -x "verify $jed"
step "$BUILD/mezztool/mezztool" -x "dump $STATE/read-back.jed"
if [ -f "$STATE/xp2/config.txt" ]; then
  echo "--- the XP2's contents in the state folder:"
  ls -l "$STATE/xp2"
  cat "$STATE/xp2/config.txt"
fi
: > "$TRACE"

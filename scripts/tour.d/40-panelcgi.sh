#!/usr/bin/env bash
# The remote front panel: scripts/panel runs lighttpd with the shipped
# fragment, panelcgi and the simulated instrument application; fetch the
# first LCD as a .bmp, press a key, fetch it again, then look at the page in
# headless Chromium.
set -euo pipefail
WEB="$STATE/panel"
out="$STATE/panel.out"
BUILD="$BUILD" PANEL_STATE="$WEB" bash scripts/panel > "$out" 2>&1 &
panel=$!
trap 'kill "$panel" 2>/dev/null || true; wait "$panel" 2>/dev/null || true' EXIT
for _ in $(seq 200); do grep -q 'http://' "$out" 2>/dev/null && break; sleep 0.05; done
cat "$out"
page=$(grep -o 'http://[^ ]*' "$out")
url="${page%/panel/}/cgi-bin/panelcgi"

step curl -s -D - -o "$STATE/lcd1-before.bmp" "$url?UpdateLCD1+"
step curl -s -o /dev/null -w 'key DN: %{http_code} %{content_type} %{size_download} bytes\n' "$url?KeyDown+DN+"
step curl -s -o "$STATE/lcd1-after.bmp" -w 'screen again: %{http_code} %{size_download} bytes\n' "$url?UpdateLCD1+"
step file "$STATE/lcd1-before.bmp" "$STATE/lcd1-after.bmp"
cmp -s "$STATE/lcd1-before.bmp" "$STATE/lcd1-after.bmp" || echo "the key moved the menu: the two screens differ"
step curl -s "$url?READY"
step curl -s "$url?GetText+Log+Fevents.log+"
step curl -s -o /dev/null -w 'a key pressed from another site: %{http_code}\n' -H 'Sec-Fetch-Site: cross-site' "$url?KeyDown+DN+"
step curl -s -o /dev/null -w 'a key pressed through a path below the CGI: %{http_code}\n' "$url/x?KeyDown+DN+"
step curl -s -o /dev/null -w 'a key pressed by a POST: %{http_code}\n' -d x=1 "$url?KeyDown+DN+"

# The page as a browser shows it, after one more key press.
curl -s -o /dev/null "$url?KeyDown+RT+"
# playwright-core from the browser test's lock file drives the system's Chromium.
modules="$BUILD/tests/browser/npm"
if [ ! -d "$modules/node_modules/playwright-core" ]; then
  mkdir -p "$modules"
  cp tests/browser/package.json tests/browser/package-lock.json "$modules/"
  npm ci --no-audit --no-fund --silent --prefix "$modules"
fi
step env NODE_MODULES_PARENT="$modules" node tests/browser/screenshot.mjs "$page" "$STATE/panel.png"
echo "The page's screenshot is $STATE/panel.png; run 'bash scripts/panel' and open the address it prints to work the panel yourself."

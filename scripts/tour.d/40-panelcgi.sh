#!/usr/bin/env bash
# panelcgi behind lighttpd, talking to the simulated instrument application:
# fetch the first LCD as a .bmp, press a key, fetch it again.
set -euo pipefail
WEB="$STATE/panelcgi"
mkdir -p "$WEB/www" "$WEB/logs"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

"$BUILD/sim/app/simapp" --port-file "$WEB/app.port" --log-dir "$WEB/logs" > "$WEB/app.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$WEB/app.port" ] && break; sleep 0.05; done
echo "Port=$(cat "$WEB/app.port")" > "$WEB/system.cfg"

# A free loopback port for the web server.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ln -sf "$BUILD/panelcgi/panelcgi" "$WEB/www/panel.cgi"
cat > "$WEB/lighttpd.conf" <<CONF
server.document-root = "$WEB/www"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$WEB/lighttpd-error.log"
server.modules = ("mod_setenv", "mod_cgi")
cgi.assign = (".cgi" => "")
setenv.add-environment = ("PANELCGI_CONFIG" => "$WEB/system.cfg", "PANELCGI_LOG" => "$WEB/cgi-log.txt")
CONF
lighttpd -D -f "$WEB/lighttpd.conf" < /dev/null &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done

url="http://127.0.0.1:$port/panel.cgi"
step curl -s -D - -o "$STATE/lcd1-before.bmp" "$url?UpdateLCD1+"
step curl -s -o /dev/null -w 'key DN: %{http_code} %{content_type} %{size_download} bytes\n' "$url?KeyDown+DN+"
step curl -s -o "$STATE/lcd1-after.bmp" -w 'screen again: %{http_code} %{size_download} bytes\n' "$url?UpdateLCD1+"
step file "$STATE/lcd1-before.bmp" "$STATE/lcd1-after.bmp"
cmp -s "$STATE/lcd1-before.bmp" "$STATE/lcd1-after.bmp" || echo "the key moved the menu: the two screens differ"
step curl -s "$url?READY"
step curl -s "$url?GetText+Log+Fevents.log+"

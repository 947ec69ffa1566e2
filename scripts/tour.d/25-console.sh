# One console line per run with -x: the command list, the arguments as the
# dispatcher splits them, and a mezzanine register read (the revision
# register) with its SPI frame in the trace.
step "$BUILD/mezztool/mezztool" -x '?'
step "$BUILD/mezztool/mezztool" -x "params -0x10 'two words' 12ab"
: > "$TRACE"
step "$BUILD/mezztool/mezztool" -x 'fread 0xff00'
echo "--- the register read on the mezzanine link (SIM_TRACE):"
grep -E 'spidev2.0 msg router 5' "$TRACE" | head -5
: > "$TRACE"
echo "--- the interactive console is mezztool -c (keys: arrows, Home/End, Ctrl+A/E, history with Up/Down, Ctrl+C or quit to leave)"

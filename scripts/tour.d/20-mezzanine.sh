# The mezzanine board: its ID over the bit-banged I2C lines and the FPGA
# revision, a file sent to its CPU through the mailbox, and a shell command
# line for the CPU to run.
step "$BUILD/mezztool/mezztool" -i
echo "--- the board-ID read as the device decoded it (SIM_TRACE):"
grep ' mezz-id ' "$TRACE" | tail -7
: > "$TRACE"

src=$(mktemp -d)
head -c 5000 /dev/urandom > "$src/firmware.bin"
step "$BUILD/mezztool/mezztool" -f "$src/firmware.bin"
echo "--- the mezzanine CPU's folder in the state folder:"
ls -l "$STATE/mezzanine/files"
cmp "$src/firmware.bin" "$STATE/mezzanine/files/firmware.bin" && echo "identical to the file sent"
rm -rf "$src"
grep -E ' mezz-cpu (file header|file .* stored)' "$TRACE"
: > "$TRACE"

step "$BUILD/mezztool/mezztool" -s "ls -l /opt"
echo "--- command lines the mezzanine CPU received ($STATE/mezzanine/commands.txt):"
cat "$STATE/mezzanine/commands.txt"
: > "$TRACE"

# stm8prog programs the STM8 of the card in slot 2 from the sample file
# through its ROM bootloader; the card's flash then sits in the state folder
# as hex text, where a person can read (or edit) it.
step "$BUILD/stm8prog/stm8prog" 2 tools/samples/stm8-app.s19
echo "--- MachXO reset control and slot select in the bus trace (SIM_TRACE):"
grep -E 'machxo reset control|slot select' "$TRACE"
echo "--- the first bootloader frames:"
grep -m 6 'spidev4.0 msg' "$TRACE"
echo "--- the card's flash in the state folder:"
step head -5 "$STATE/slot2/flash.hex"
echo "--- the card compared with the file, nothing written (READ frames only):"
step "$BUILD/stm8prog/stm8prog" --verify 2 tools/samples/stm8-app.s19
: > "$TRACE"
echo "--- the card read back as Intel HEX (the name decides), then checked against that file:"
step "$BUILD/stm8prog/stm8prog" --read 2 "$STATE/slot2-back.hex"
step head -3 "$STATE/slot2-back.hex"
step "$BUILD/stm8prog/stm8prog" --verify 2 "$STATE/slot2-back.hex"
: > "$TRACE"

# mezztool finds the mezzanine board; the trace shows the presence check in
# router mode 3 and the link opened at 12 MHz in router mode 5.
step "$BUILD/mezztool/mezztool" --id
echo "--- bus trace of that run (SIM_TRACE):"
grep -E 'spidev2.0 (msg|ioctl SPI_IOC_WR_MAX)|router|munmap' "$TRACE" | head -20
: > "$TRACE"

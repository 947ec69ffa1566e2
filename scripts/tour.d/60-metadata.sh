# The Dolby metadata the simulated decoders captured (a default chunk with one
# segment of each kind), then the downmix of decoder 0's program 0 written into
# the instrument FPGA, and the matrix as the state folder keeps it.
step "$BUILD/mezztool/mezztool" -x 'metadata 0'
echo "--- $STATE/downmix-matrix.txt:"
cat "$STATE/downmix-matrix.txt"
: > "$TRACE"

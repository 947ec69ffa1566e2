// Checks a screen reply before it is shown: a BMP whose header matches the
// screen and whose bytes are all there.  A reply cut short before its end
// is refused; one that the CGI padded to the small screen's size cannot be
// told from a whole one.
export function checkBmp(bytes, expected) {
  if (bytes.length < 54 || bytes[0] !== 0x42 || bytes[1] !== 0x4d) throw new Error('the reply is no BMP image');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const fileSize = view.getUint32(2, true);
  const width = view.getInt32(18, true);
  const height = Math.abs(view.getInt32(22, true));
  if (bytes.length < fileSize) throw new Error(`the image was cut short (${bytes.length} of ${fileSize} bytes)`);
  if (expected && (width !== expected.width || height !== expected.height))
    throw new Error(`the image is ${width}x${height}, not ${expected.width}x${expected.height}`);
  return { width, height };
}

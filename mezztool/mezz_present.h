// Presence detection: the main board's presence device answers on SPI
// port 1 in router mode 3 whether a mezzanine board is fitted.
#pragma once

// 1 when a mezzanine board is present, 0 when not; prints the CPU board ID
// and the firmware register it read.  Opens and closes SPI port 1 itself.
int mezz_present();

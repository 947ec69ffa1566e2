// What every mezztool run prints before its operations: the banner (with the
// build stamp normalised) and, on the default board, the presence lines.
#pragma once

#include <string>

namespace testsupport {

inline const std::string kMezzBanner =
    "\nMezzanine Application - (c) Ovra Broadcast Instruments\nCompiled on <date> at <time>\n";
inline const std::string kMezzPresent = "CPU Board ID = 0x01\nFirmware reg = 0x01\nMezzanine is present\n";
inline const std::string kMezzStart = kMezzBanner + kMezzPresent;

} // namespace testsupport

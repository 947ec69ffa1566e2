// One record line as a format's reader hands it to the image, which checks
// where its data goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct parsed_record {
    enum class kind { data, count, end, other };
    kind what = kind::other;
    // Data: the address of the first byte (a 32-bit address plus a 32-bit
    // base cannot wrap here).
    uint64_t address = 0;
    // Count: the number of data records the file says came before.
    uint32_t count = 0;
    std::array<uint8_t, 255> data{};
    size_t n = 0;
};

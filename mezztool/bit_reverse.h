// Each byte with its eight bits in reverse order: the XP2's configuration
// port moves words least significant bit first while the SPI port moves
// bytes most significant bit first, and a JEDEC fuse map counts a byte's
// first fuse lowest while the packed rows hold it highest.
#pragma once

#include <array>
#include <cstdint>

constexpr std::array<uint8_t, 256> make_bit_reverse_table()
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            r |= ((i >> b) & 1u) << (7 - b);
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}

inline constexpr std::array<uint8_t, 256> kBitReverse = make_bit_reverse_table();

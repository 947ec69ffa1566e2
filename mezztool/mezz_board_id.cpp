#include "mezztool/mezz_board_id.h"
#include "mezztool/mezz_i2c.h"

#include <cstdio>

namespace {

constexpr int kBoardIdAddress = 0x40; // 7-bit 0x20, write
constexpr int kBoardIdRegister = 0x00;

} // namespace

uint8_t mezz_board_id(bool *acknowledged)
{
    uint8_t byte = 0xFF;
    const bool read = mezz_i2c_read_byte(kBoardIdAddress, kBoardIdRegister, &byte) != 0;
    if (!read)
        printf("Can't read Mezzanine Board ID\n");
    if (acknowledged != nullptr)
        *acknowledged = read;
    return static_cast<uint8_t>(byte ^ 0xFF);
}

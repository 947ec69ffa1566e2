#include "mezztool/mezz_commands.h"
#include "mezztool/mezz_regs.h"

#include <cstdio>

namespace {

// The mezzanine CPU's software is ready within ten seconds of its reset.
constexpr int kBootSeconds = 10;

uint16_t low16(int32_t n) { return static_cast<uint16_t>(static_cast<uint32_t>(n) & 0xFFFF); }

} // namespace

int mezz_cmd_reset(int flag)
{
    if (flag != 0)
        return mezz_cpu_reset(1);
    if (mezz_cpu_reset(0) != 0)
        return 1;
    return mezz_wait_boot(kBootSeconds);
}

int mezz_cmd_power(int flag) { return mezz_cpu_power(flag); }

int mezz_cmd_fread(int32_t address)
{
    const uint16_t a = low16(address);
    uint32_t v = 0;
    const int failed = mezz_reg_read_word(a, &v);
    printf("Mezz FPGA Read 0x%04x = 0x%08x (%u)\n", a, v, v);
    return failed;
}

int mezz_cmd_fwrite(int32_t address, int32_t value)
{
    const uint16_t a = low16(address);
    const auto v = static_cast<uint32_t>(value);
    printf("Mezz FPGA Write 0x%04x = 0x%08x (%u)\n", a, v, v);
    return mezz_reg_write(a, v);
}

#include "stm8prog/image_write.h"

#include "board/spi.h"
#include "stm8prog/interrupt.h"
#include "stm8prog/stm8.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr uint16_t kByteDelayUs = 6;

void set_delays(uint16_t us)
{
    spi_set_delay(SPI_PORT_SLOTS, 0, us);
    spi_set_delay(SPI_PORT_SLOTS, 1, us);
}

void dot()
{
    printf(".");
    fflush(stdout);
}

// `n` bytes from `address` in writes of at most STM8_WRITE_MAX.
bool write_pieces(uint32_t address, const uint8_t *bytes, size_t n)
{
    bool ok = true;
    for (size_t at = 0; at < n && interrupt_signal() == 0; at += STM8_WRITE_MAX) {
        const size_t len = std::min<size_t>(STM8_WRITE_MAX, n - at);
        uint8_t data[STM8_WRITE_MAX + 1];
        std::copy(bytes + at, bytes + at + len, data);
        ok = stm8_write_memory(address + static_cast<uint32_t>(at), data, static_cast<int>(len)) != 0 && ok;
    }
    return ok && interrupt_signal() == 0;
}

bool in_blocks(uint32_t address)
{
    const auto in = [address](const stm8_area &a) { return address >= a.start && address - a.start < a.size; };
    return in(STM8_FLASH) || in(STM8_EEPROM);
}

// The records' bytes inside one block, written the record-by-record way.
bool write_block_by_records(const stm8_image &image, uint32_t start)
{
    bool ok = true;
    for (const auto &r : image.records) {
        const uint32_t end = r.address + static_cast<uint32_t>(r.size);
        if (r.size == 0 || end <= start || r.address >= start + STM8_BLOCK)
            continue;
        const uint32_t from = std::max<uint32_t>(r.address, start);
        const uint32_t to = std::min(end, start + STM8_BLOCK);
        ok = write_pieces(from, image.data(r) + (from - r.address), to - from) && ok;
    }
    return ok;
}

} // namespace

int image_write(const stm8_image &image)
{
    set_delays(kByteDelayUs);
    int result = -1;
    for (const auto &r : image.records) {
        if (interrupt_signal() != 0) {
            result = 0;
            break;
        }
        dot();
        if (r.size != 0 && !write_pieces(r.address, image.data(r), r.size))
            result = 0;
    }
    set_delays(0);
    return result;
}

int image_write_blocks(const stm8_image &image, image_block_stats &stats)
{
    std::vector<const image_record *> others;
    for (const auto &r : image.records)
        if (r.size != 0 && !in_blocks(r.address))
            others.push_back(&r);
    int result = -1;
    for (auto &[start, b] : image_blocks(image)) {
        if (!in_blocks(start))
            continue;
        if (interrupt_signal() != 0)
            return 0;
        dot();
        bool written = false;
        std::array<uint8_t, STM8_BLOCK> card{};
        if (b.whole() || stm8_read_memory(start, card.data(), static_cast<int>(STM8_BLOCK)) != 0) {
            uint8_t data[STM8_BLOCK + 1];
            for (size_t i = 0; i < STM8_BLOCK; ++i)
                data[i] = b.covered[i] ? b.data[i] : card[i];
            written = stm8_write_block(start, data) != 0;
            ++stats.blocks;
        }
        if (!written && interrupt_signal() == 0)
            written = write_block_by_records(image, start);
        if (!written)
            result = 0;
        else
            stats.bytes += static_cast<size_t>(std::count(b.covered.begin(), b.covered.end(), true));
    }
    set_delays(kByteDelayUs);
    for (const image_record *r : others) {
        if (interrupt_signal() != 0)
            return 0;
        dot();
        if (!write_pieces(r->address, image.data(*r), r->size))
            result = 0;
        else
            stats.bytes += r->size;
    }
    set_delays(0);
    return result;
}

#include "stm8prog/image_write.h"

#include "board/stop_signal.h"
#include "stm8prog/stm8.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

void dot()
{
    printf(".");
    fflush(stdout);
}

// `n` bytes from `address` in writes of at most STM8_WRITE_MAX; 0 when every
// write succeeded.
[[nodiscard]] int write_pieces(uint32_t address, const uint8_t *bytes, size_t n)
{
    int result = 0;
    for (size_t at = 0; at < n && stop_signal() == 0; at += STM8_WRITE_MAX) {
        const size_t len = std::min<size_t>(STM8_WRITE_MAX, n - at);
        uint8_t data[STM8_WRITE_MAX + 1];
        std::copy(bytes + at, bytes + at + len, data);
        if (stm8_write_memory(address + static_cast<uint32_t>(at), data, static_cast<int>(len)) == 0)
            result = 1;
    }
    return stop_signal() == 0 ? result : 1;
}

bool in_blocks(uint32_t address)
{
    const auto in = [address](const stm8_area &a) { return address >= a.start && address - a.start < a.size; };
    return in(STM8_FLASH) || in(STM8_EEPROM);
}

// The records' bytes inside one block, written the record-by-record way; 0
// when every write succeeded.
[[nodiscard]] int write_block_by_records(const stm8_image &image, uint32_t start)
{
    int result = 0;
    for (const auto &r : image.records) {
        const uint32_t end = r.address + static_cast<uint32_t>(r.size);
        if (r.size == 0 || end <= start || r.address >= start + STM8_BLOCK)
            continue;
        const uint32_t from = std::max<uint32_t>(r.address, start);
        const uint32_t to = std::min(end, start + STM8_BLOCK);
        if (write_pieces(from, image.data(r) + (from - r.address), to - from) != 0)
            result = 1;
    }
    return result;
}

} // namespace

int image_write(const stm8_image &image)
{
    const stm8_byte_pause pause(stm8_pause_on::both_transfers);
    int result = 0;
    for (const auto &r : image.records) {
        if (stop_signal() != 0)
            return 1;
        dot();
        if (r.size != 0 && write_pieces(r.address, image.data(r), r.size) != 0)
            result = 1;
    }
    return result;
}

namespace {

// One block of flash or data EEPROM: a block the file covers in part is read
// from the card first and merged; one that does not verify is written again
// record by record.  0 when it was written.
[[nodiscard]] int write_one_block(const stm8_image &image, uint32_t start, const image_block &b,
                                  image_block_stats &stats)
{
    int result = 1;
    std::array<uint8_t, STM8_BLOCK> card{};
    if (b.whole() || stm8_read_memory(start, card.data(), static_cast<int>(STM8_BLOCK)) != 0) {
        uint8_t data[STM8_BLOCK + 1];
        for (size_t i = 0; i < STM8_BLOCK; ++i)
            data[i] = b.covered[i] ? b.data[i] : card[i];
        result = stm8_write_block(start, data);
        ++stats.blocks;
    }
    if (result != 0 && stop_signal() == 0)
        result = write_block_by_records(image, start);
    if (result == 0)
        stats.bytes += static_cast<size_t>(std::count(b.covered.begin(), b.covered.end(), true));
    return result;
}

} // namespace

int image_write_blocks(const stm8_image &image, image_block_stats &stats)
{
    std::vector<const image_record *> others;
    for (const auto &r : image.records)
        if (r.size != 0 && !in_blocks(r.address))
            others.push_back(&r);
    int result = 0;
    for (auto &[start, b] : image_blocks(image)) {
        if (!in_blocks(start))
            continue;
        if (stop_signal() != 0)
            return 1;
        dot();
        if (write_one_block(image, start, b, stats) != 0)
            result = 1;
    }
    const stm8_byte_pause pause(stm8_pause_on::both_transfers);
    for (const image_record *r : others) {
        if (stop_signal() != 0)
            return 1;
        dot();
        if (write_pieces(r->address, image.data(*r), r->size) != 0)
            result = 1;
        else
            stats.bytes += r->size;
    }
    return result;
}

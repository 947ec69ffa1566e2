#include "stm8prog/srec.h"

#include "board/spi.h"
#include "stm8prog/stm8.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kLineSize = 80;
constexpr int kDataSize = 80;
constexpr uint16_t kByteDelayUs = 6;
// "S", the type, two count digits; the count's bytes follow as digit pairs.
constexpr int kHeaderChars = 4;
// Address and checksum: the bytes of the count that are not data.
constexpr int kS1Overhead = 3;

int hex_digit(char c)
{
    const int u = static_cast<unsigned char>(c);
    return u >= '0' && u <= '9' ? u - '0' : u - 55;
}

void set_delays(uint16_t us)
{
    spi_set_delay(SPI_PORT_SLOTS, 0, us);
    spi_set_delay(SPI_PORT_SLOTS, 1, us);
}

} // namespace

int hex_value(const char *text, int digits)
{
    int value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 16 + hex_digit(text[i]);
    return value;
}

bool hex_bytes(const char *text, uint8_t *dest, int len, uint8_t sum)
{
    for (int i = 0; i <= len; ++i) {
        const auto byte = static_cast<uint8_t>(16 * hex_digit(text[2 * i]) + hex_digit(text[2 * i + 1]));
        dest[i] = byte;
        sum = static_cast<uint8_t>(sum + byte);
    }
    return sum == 0xFF;
}

int srec_load(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        printf("Couldn't open file: %s\n", path);
        return 0;
    }
    set_delays(kByteDelayUs);
    int result = -1;
    char line[kLineSize] = {};
    uint8_t data[kDataSize];
    while (feof(f) == 0) {
        line[0] = '\0';
        if (fgets(line, kLineSize, f) == nullptr || line[0] != 'S')
            continue;
        // A record must hold the characters its count announces, and at least
        // its address and checksum; one that does not is refused like a bad checksum.
        const auto chars = static_cast<int>(strcspn(line, "\r\n"));
        const int count = chars >= kHeaderChars ? hex_value(line + 2, 2) : -1;
        const bool whole = count >= kS1Overhead && kHeaderChars + 2 * count <= chars;
        const char type = line[1];
        const int address = whole ? hex_value(line + 4, 4) : 0;
        printf(".");
        fflush(stdout);
        const int len = count - kS1Overhead;
        if (!whole || !hex_bytes(line + 8, data, len, static_cast<uint8_t>(count + address + (address >> 8)))) {
            printf("SRec Checksum error\n");
            result = 0;
            break;
        }
        // A record without data has nothing to write.
        if (type == '1' && len > 0 && stm8_write_memory(static_cast<uint32_t>(address), data, len) == 0)
            result = 0;
    }
    set_delays(0);
    fclose(f);
    return result;
}

#include "mezztool/metadata.h"

#include "mezztool/downmix.h"
#include "mezztool/mezz_regs.h"

#include <cstdio>

uint8_t metadata_capture[METADATA_CAPTURE_SIZE];
uint8_t metadata_sum;

namespace {

// Read position in the capture; only moves forward.
size_t cursor = 0;
// Set when a field reached past the end of the capture: the walk ends there.
bool capture_ended = false;

enum class Field { Number, Skip, Text };

struct FieldSpec {
    const char *name;
    int size;
    Field kind;
};

constexpr FieldSpec kDolbyE[] = {
    {"program_config", 1, Field::Number},
    {"frame_rate_code", 1, Field::Number},
    {"e_reserved", 2, Field::Skip},
    {"e_SMPTE_time_code", 8, Field::Skip},
    {"e_reserved", 1, Field::Skip},
    {"e_reserved", 25, Field::Skip},
    {"Reserved_for_future_use", 80, Field::Skip},
};

constexpr FieldSpec kDolbyDigital[] = {
    {"ac3_program_id", 1, Field::Number},
    {"program_info", 1, Field::Number},
    {"datarate_info", 1, Field::Number},
    {"reserved", 1, Field::Skip},
    {"surround_config", 1, Field::Number},
    {"dialnorm_info", 1, Field::Number},
    {"ac3_langcod", 1, Field::Number},
    {"audio_prod_info", 1, Field::Number},
    {"ext_bsi1_word1", 1, Field::Number},
    {"ext_bsi1_word2", 1, Field::Number},
    {"ext_bsi2_word1", 1, Field::Number},
    {"reserved", 1, Field::Skip},
    {"reserved", 1, Field::Skip},
    {"reserved", 1, Field::Skip},
    {"ac3_compr1", 1, Field::Number},
    {"ac3_dynrng1", 1, Field::Number},
    {"Reserved_for_future_use", 21, Field::Skip},
    {"program_description_text", 32, Field::Text},
};

constexpr uint8_t kEndOfSubframe = 0;
constexpr uint8_t kDolbyEId = 1;
constexpr uint8_t kDolbyDigitalId = 3;
constexpr uint8_t kDolbyDigitalPlusId = 7;
constexpr uint8_t kAudioInfoId = 8;

// True when `count` bytes are left at the cursor.  Otherwise reports the end of
// the capture, once, and marks the walk as ended.
bool fits(const char *name, int count)
{
    if (capture_ended)
        return false;
    const size_t left = METADATA_CAPTURE_SIZE - cursor;
    if (static_cast<size_t>(count) <= left)
        return true;
    printf("End of capture: %s at offset %zu needs %d byte%s, only %zu left\n", name, cursor, count,
           count == 1 ? "" : "s", left);
    capture_ended = true;
    return false;
}

uint8_t take_byte()
{
    const uint8_t b = metadata_capture[cursor++];
    metadata_sum = static_cast<uint8_t>(metadata_sum + b);
    return b;
}

void consume(int count)
{
    for (int i = 0; i < count; ++i)
        take_byte();
}

void read_table(const FieldSpec *table, size_t rows)
{
    for (size_t i = 0; i < rows && !capture_ended; ++i) {
        switch (table[i].kind) {
        case Field::Number: metadata_number(table[i].name, table[i].size); break;
        case Field::Skip: metadata_skip(table[i].name, table[i].size); break;
        case Field::Text: metadata_text(table[i].name, table[i].size); break;
        }
    }
}

template <size_t N> void read_table(const FieldSpec (&table)[N]) { read_table(table, N); }

const char *title(uint8_t identifier)
{
    switch (identifier) {
    case kDolbyEId: return "Dolby E Metadata";
    case kDolbyDigitalId: return "Dolby Digital Metadata";
    case kDolbyDigitalPlusId: return "Dolby Digital Plus Metadata";
    case kAudioInfoId: return "Audio Info";
    default: return "Reserved";
    }
}

} // namespace

uint32_t metadata_number(const char *name, int count)
{
    if (!fits(name, count))
        return 0;
    printf("%27s = ", name);
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<uint32_t>(take_byte()) << (8 * i);
    printf("%d (0x%08x)\n", static_cast<int32_t>(value), value);
    return value;
}

void metadata_skip(const char *name, int count)
{
    if (!fits(name, count))
        return;
    printf("%27s  (%d)", name, count);
    consume(count);
    printf("\n");
}

void metadata_text(const char *name, int count)
{
    if (!fits(name, count))
        return;
    printf("%27s = \"", name);
    for (int i = 0; i < count; ++i)
        printf("%c", take_byte());
    printf("\"\n");
}

void metadata_segment(uint8_t identifier)
{
    if (identifier == kEndOfSubframe) {
        printf("None (End of subframe)\n");
        return;
    }
    const uint32_t size = metadata_number("metadata_segment_size", 2);
    if (capture_ended)
        return;
    metadata_sum = static_cast<uint8_t>(size);
    printf("%27s\n", title(identifier));
    switch (identifier) {
    case kDolbyEId: read_table(kDolbyE); break;
    case kDolbyDigitalId: read_table(kDolbyDigital); break;
    case kDolbyDigitalPlusId: metadata_skip("NULL", static_cast<int>(size)); break;
    default:
        if (fits("segment payload", static_cast<int>(size)))
            consume(static_cast<int>(size));
        break;
    }
    if (capture_ended)
        return; // the segment is cut short: its checksum is not in the capture
    const uint8_t sum = metadata_sum;
    metadata_number("metadata_segment_checksum", 1);
    if (capture_ended)
        return;
    const unsigned computed = static_cast<uint8_t>(0x100 - sum);
    printf("        Calculated checksum = %d (0x%08x)\n\n", computed, computed);
}

void metadata_walk()
{
    cursor = 0;
    capture_ended = false;
    metadata_text("chunk_id", 4);
    const uint32_t chunk_size = metadata_number("chunk_size", 4);
    metadata_number("version", 4);
    printf("\n");
    const uint64_t end = 8 + static_cast<uint64_t>(chunk_size);
    while (cursor < end) {
        const uint32_t identifier = metadata_number("metadata_segment_id", 1);
        if (capture_ended)
            break;
        metadata_segment(static_cast<uint8_t>(identifier));
        if (identifier == kEndOfSubframe || capture_ended)
            break;
    }
}

int metadata_dump(int32_t selected)
{
    mezz_block_read(MEZZ_METADATA, metadata_capture, static_cast<int>(METADATA_CAPTURE_SIZE / 4));
    metadata_walk();
    return downmix_update(0, selected);
}

// Downmix gains of the mezzanine's Dolby decoders: which decoder channels make
// up the selected program, their left and right gains with overload protection,
// and the coefficient words written into the instrument FPGA's downmix matrix.
#pragma once

#include <cstdint>

struct program_config_entry {
    int32_t programs;
    int32_t channels; // informational; the calculation does not use it
    const char *name;
};

inline constexpr int PROGRAM_CONFIG_COUNT = 24;

inline constexpr program_config_entry program_config_table[PROGRAM_CONFIG_COUNT] = {
    {2, 8, "5.1+2"},         {3, 8, "5.1+1+1"},     {2, 8, "4+4"},
    {3, 8, "4+2+2"},         {4, 8, "4+2+1+1"},     {5, 8, "4+1+1+1+1"},
    {4, 8, "2+2+2+2"},       {5, 8, "2+2+2+1+1"},   {6, 8, "2+2+1+1+1+1"},
    {7, 8, "2+1+1+1+1+1+1"}, {8, 8, "1+1+1+1+1+1+1+1"}, {1, 6, "5.1"},
    {2, 6, "4+2"},           {3, 6, "4+1+1"},       {3, 6, "2+2+2"},
    {4, 6, "2+2+1+1"},       {5, 6, "2+1+1+1+1"},   {6, 6, "1+1+1+1+1+1"},
    {1, 4, "4"},             {2, 4, "2+2"},         {3, 4, "2+1+1"},
    {4, 4, "1+1+1+1"},       {1, 8, "7.1"},         {1, 8, "7.1 screen"},
};

// Channel descriptor bits; bits 12-15 hold the channel's program.
inline constexpr uint32_t ROLE_LEFT = 0x0001;
inline constexpr uint32_t ROLE_RIGHT = 0x0002;
inline constexpr uint32_t ROLE_CENTRE = 0x0004; // also mono, and with POS_BACK the single surround
inline constexpr uint32_t ROLE_LFE = 0x0008;
inline constexpr uint32_t POS_FRONT = 0x0100;
inline constexpr uint32_t POS_BACK = 0x0200;
inline constexpr uint32_t NO_PROGRAM = 0xF000; // a slot that carries no program

constexpr int channel_program(uint32_t descriptor) { return static_cast<int>((descriptor >> 12) & 0xFu); }

inline constexpr int DECODER_CHANNELS = 8;

inline constexpr uint32_t channel_map[PROGRAM_CONFIG_COUNT][DECODER_CHANNELS] = {
    {0x0101, 0x0102, 0x0104, 0x0008, 0x0201, 0x0202, 0x1101, 0x1102}, // 0 5.1+2
    {0x0101, 0x0102, 0x0104, 0x0008, 0x0201, 0x0202, 0x1104, 0x2104}, // 1 5.1+1+1
    {0x0101, 0x0102, 0x0104, 0x0204, 0x1104, 0x1204, 0x1101, 0x1102}, // 2 4+4
    {0x0101, 0x0102, 0x0104, 0x0204, 0x2101, 0x2102, 0x1101, 0x1102}, // 3 4+2+2
    {0x0101, 0x0102, 0x0104, 0x0204, 0x2104, 0x3104, 0x1101, 0x1102}, // 4 4+2+1+1
    {0x0101, 0x0102, 0x0104, 0x0204, 0x3104, 0x4104, 0x1104, 0x2104}, // 5 4+1+1+1+1
    {0x0101, 0x0102, 0x2101, 0x2102, 0x3101, 0x3102, 0x1101, 0x1102}, // 6 2+2+2+2
    {0x0101, 0x0102, 0x2101, 0x2102, 0x3104, 0x4104, 0x1101, 0x1102}, // 7 2+2+2+1+1
    {0x0101, 0x0102, 0x2104, 0x3104, 0x4104, 0x5104, 0x1101, 0x1102}, // 8 2+2+1+1+1+1
    {0x0101, 0x0102, 0x3104, 0x4104, 0x5104, 0x6104, 0x1104, 0x2104}, // 9 2+1+1+1+1+1+1
    {0x0104, 0x1104, 0x2104, 0x3104, 0x4104, 0x5104, 0x6104, 0x7104}, // 10 1+1+1+1+1+1+1+1
    {0x0101, 0x0102, 0x0104, 0x0008, 0x0201, 0x0202, 0xF000, 0xF000}, // 11 5.1
    {0x0101, 0x0102, 0x0104, 0x0204, 0xF000, 0xF000, 0x1101, 0x1102}, // 12 4+2
    {0x0101, 0x0102, 0x0104, 0x0204, 0xF000, 0xF000, 0x1104, 0x2104}, // 13 4+1+1
    {0x0101, 0x0102, 0x2101, 0x2102, 0xF000, 0xF000, 0x1101, 0x1102}, // 14 2+2+2
    {0x0101, 0x0102, 0x2104, 0x3104, 0xF000, 0xF000, 0x1101, 0x1102}, // 15 2+2+1+1
    {0x0101, 0x0102, 0x3104, 0x4104, 0xF000, 0xF000, 0x1104, 0x2104}, // 16 2+1+1+1+1
    {0x0104, 0x1104, 0x2104, 0x3104, 0x4104, 0x5104, 0xF000, 0xF000}, // 17 1+1+1+1+1+1
    {0x0101, 0x0102, 0x0104, 0x0204, 0xF000, 0xF000, 0xF000, 0xF000}, // 18 4
    {0x0101, 0x0102, 0xF000, 0xF000, 0xF000, 0xF000, 0x1101, 0x1102}, // 19 2+2
    {0x0101, 0x0102, 0xF000, 0xF000, 0xF000, 0xF000, 0x1104, 0x2104}, // 20 2+1+1
    {0x0104, 0x1104, 0x2104, 0x3104, 0xF000, 0xF000, 0xF000, 0xF000}, // 21 1+1+1+1
    {0x0101, 0x0102, 0x0104, 0x0008, 0x0201, 0x0202, 0x0201, 0x0202}, // 22 7.1
    {0x0101, 0x0102, 0x0104, 0x0008, 0x0201, 0x0202, 0x0101, 0x0102}, // 23 7.1 screen
};

inline constexpr int DOWNMIX_DECODERS = 4;

// Program configuration and selection for which each decoder's gains were last
// considered; -1 until the first update of the run.
extern int32_t last_program_config[DOWNMIX_DECODERS];
extern int32_t last_program_selected[DOWNMIX_DECODERS];

// Recomputes and writes the decoder's gains when its program configuration or
// the selected program changed since the last update.  A decoder outside 0-3
// or a configuration above 23 is ignored silently.  1 when the configuration
// has no such program (the decoder is muted), else 0.
int downmix_update(int decoder, int selected);
// The decoder's program configuration (0-255), or -1 for a decoder outside
// 0-3.  Opens the mezzanine link first when it is closed.
int downmix_read_program_config(int decoder);
// Computes the decoder's gains for the selected program of configuration
// `program_config` (0-23) and writes both of its matrix rows.
void downmix_calculate(int decoder, int selected, int program_config);
// The coefficient word of a gain (0 to 1) for `channel` (0-15).
uint32_t downmix_gain_word(int channel, double gain);
// Stores the coefficient word at matrix row and channel (both 0-15).
void downmix_write_gain(int row, int channel, double gain);

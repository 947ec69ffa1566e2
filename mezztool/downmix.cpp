#include "mezztool/downmix.h"

#include "board/fpga_regs.h"
#include "board/mem_map.h"
#include "board/regs.h"
#include "mezztool/mezz_link.h"
#include "mezztool/mezz_regs.h"

#include <cmath>
#include <cstdio>

int32_t last_program_config[DOWNMIX_DECODERS] = {-1, -1, -1, -1};
int32_t last_program_selected[DOWNMIX_DECODERS] = {-1, -1, -1, -1};

namespace {

// The double nearest to 1/sqrt(2).
constexpr double K = 0.7071067811865476;

constexpr uint32_t kGainMask = 0x3FFFF; // bits 0-17: gain x 4096
constexpr uint32_t kChannelBit = 1u << 18; // set in every channel's word but channel 0's

bool valid_decoder(int decoder) { return static_cast<unsigned>(decoder) < DOWNMIX_DECODERS; }

// The left and right gains of the selected program's channels, each printed
// with its role and position; the other channels keep 0.
void channel_gains(int selected, int program_config, double *left, double *right)
{
    for (int c = 0; c < DECODER_CHANNELS; ++c) {
        const uint32_t w = channel_map[program_config][c];
        if (channel_program(w) != selected)
            continue;
        printf("Channel %d is ", c);
        if ((w & ROLE_CENTRE) != 0) {
            left[c] = right[c] = K;
            printf("centre");
        } else if ((w & ROLE_LEFT) != 0) {
            left[c] = 1.0;
            printf("left  ");
        } else if ((w & ROLE_RIGHT) != 0) {
            right[c] = 1.0;
            printf("right ");
        } else if ((w & ROLE_LFE) != 0) {
            printf("LFE         "); // left out of the mix
        }
        if ((w & POS_FRONT) != 0) {
            printf(" front");
        } else if ((w & POS_BACK) != 0) {
            left[c] *= K;
            right[c] *= K;
            printf(" back ");
        }
        printf(" l = %f, r = %f\n", left[c], right[c]);
    }
}

// Gains that add up to more than 1 on a side would overload the output:
// both sides are scaled down by their sums.
void protect_overload(double *left, double *right)
{
    double left_sum = 0.0;
    double right_sum = 0.0;
    for (int c = 0; c < DECODER_CHANNELS; ++c) {
        left_sum += left[c];
        right_sum += right[c];
    }
    if (left_sum != right_sum)
        printf("Error: mismatched gains for left and right!\n");
    if (left_sum > 1.0) {
        printf("Downmix overload protection, down scale by %.2f dB\n", 20.0 * log10(left_sum));
        for (int c = 0; c < DECODER_CHANNELS; ++c) {
            left[c] /= left_sum;
            right[c] /= right_sum;
        }
    }
}

} // namespace

int downmix_read_program_config(int decoder)
{
    if (!valid_decoder(decoder))
        return -1;
    if (mezz_link_is_open() == 0)
        mezz_link_open();
    const auto address = static_cast<uint16_t>(MEZZ_REG_PROGRAM_CONFIG + 4 * decoder);
    return static_cast<int>(mezz_reg_read(address) & 0xFFu);
}

int downmix_update(int decoder, int selected)
{
    const int p = downmix_read_program_config(decoder);
    if (static_cast<unsigned>(p) >= PROGRAM_CONFIG_COUNT)
        return 0;
    bool changed = false;
    if (p != last_program_config[decoder]) {
        printf("program_config now %d (%s) for decoder %d\n", p, program_config_table[p].name, decoder);
        last_program_config[decoder] = p;
        changed = true;
    }
    if (selected != last_program_selected[decoder]) {
        printf("program selected = %d (decoder %d)\n", selected, decoder);
        last_program_selected[decoder] = selected;
        changed = true;
    }
    if (changed)
        downmix_calculate(decoder, selected, p);
    // A program the configuration does not have is a failure every time,
    // also when nothing changed and nothing was printed.
    return static_cast<unsigned>(selected) < static_cast<unsigned>(program_config_table[p].programs) ? 0 : 1;
}

void downmix_calculate(int decoder, int selected, int program_config)
{
    double left[DECODER_CHANNELS] = {};
    double right[DECODER_CHANNELS] = {};

    // A program the configuration does not have mutes the decoder: every gain stays 0.
    if (static_cast<unsigned>(selected) >= static_cast<unsigned>(program_config_table[program_config].programs)) {
        printf("Program %d doesn't exist\n", selected);
    } else {
        printf("Calculate decoder %d downmix gains for program %d\n", decoder, selected);
        channel_gains(selected, program_config, left, right);
        protect_overload(left, right);
    }

    if (!valid_decoder(decoder)) {
        printf("ERROR: only decoder 0-3 allowed, not %d\n", decoder);
        return;
    }
    for (int c = 0; c < DECODER_CHANNELS; ++c) {
        downmix_write_gain(2 * decoder, c, left[c]);
        downmix_write_gain(2 * decoder + 1, c, right[c]);
    }
}

uint32_t downmix_gain_word(int channel, double gain)
{
    uint32_t word = static_cast<uint32_t>(gain * 4096.0) & kGainMask;
    if (channel != 0)
        word |= kChannelBit;
    return word;
}

void downmix_write_gain(int row, int channel, double gain)
{
    reg_write(MEM_WINDOW_XILINX, fpga_downmix_offset(row, channel), downmix_gain_word(channel, gain));
}

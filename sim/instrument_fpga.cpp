#include "sim/instrument_fpga.h"
#include "sim/board_desc.h"
#include "sim/state.h"
#include "sim/trace.h"
#include "sim/vcd.h"

#include <cstdio>
#include <sstream>

namespace sim {

bool InstrumentFpga::sda() const
{
    if ((i2c_drive_ & 1u) == 0)
        return false;
    for (const auto *d : i2c_devices_)
        if (d->holds_sda_low())
            return false;
    return true;
}

void InstrumentFpga::settle_i2c()
{
    // SDA is open drain: high only while the master and every device release
    // it.  A device that changes its pull in answer to the new levels changes
    // SDA for all of them, so they are told again until the levels hold.
    for (int pass = 0; pass < 4; ++pass) {
        const bool level = sda();
        for (auto *d : i2c_devices_)
            d->lines(level, scl());
        if (sda() == level)
            return;
    }
    trace_.event("fpga", "! the i2c lines do not settle: the devices keep changing SDA");
}

void InstrumentFpga::dump_to(Vcd &vcd)
{
    vcd_ = &vcd;
    sda_ = vcd.signal("mezz_i2c", "sda", 1);
    scl_ = vcd.signal("mezz_i2c", "scl", 1);
    select_ = vcd.signal("slots", "slot_select", 8);
    vcd.change(0, sda_, sda());
    vcd.change(0, scl_, scl());
    if (slot_selected_)
        vcd.change(0, select_, slot_select_ & 0xFFu);
}

int InstrumentFpga::selected_slot() const
{
    if (!slot_selected_ || slot_select_ > 6 || (slot_select_ & 1u) != 0)
        return 0;
    return static_cast<int>(slot_select_ / 2 + 1);
}

uint32_t InstrumentFpga::load(uint32_t offset)
{
    if (offset == kI2cLines) {
        const uint32_t v = (sda() ? 1u : 0u) | (i2c_drive_ & 2u);
        trace_.eventf("fpga", "load i2c lines -> 0x%x (SDA %d)", v, static_cast<int>(v & 1u));
        return v;
    }
    if (offset >= kMatrix && offset < kMatrixEnd)
        trace_.eventf("fpga", "! load from the write-only downmix matrix at 0x%04x", offset);
    else if (offset == kSlotSelect)
        trace_.eventf("fpga", "! load from the write-only slot select register");
    else
        trace_.eventf("fpga", "! load from unknown offset 0x%06x", offset);
    return 0;
}

void InstrumentFpga::store(uint32_t offset, uint32_t value)
{
    if (offset >= kMatrix && offset < kMatrixEnd) {
        const uint32_t index = (offset - kMatrix) / 4;
        matrix_[index] = value;
        matrix_written_ = true;
        state_.write(kMatrixFile, matrix_text());
        trace_.eventf("fpga", "store matrix row %u channel %u <- 0x%05x", index / 16, index % 16, value);
        return;
    }
    if (offset == kI2cLines) {
        if (value > 3)
            trace_.eventf("fpga", "! store 0x%x to the i2c lines (only 0-3 are defined)", value);
        else
            trace_.eventf("fpga", "store i2c lines <- %u (SDA %u SCL %u)", value, value & 1u, (value >> 1) & 1u);
        i2c_drive_ = value & 3u;
        settle_i2c();
        if (vcd_ != nullptr) {
            vcd_->change(sda_, sda());
            vcd_->change(scl_, scl());
        }
        return;
    }
    if (offset == kSlotSelect) {
        if (!slot_selected_ || value != slot_select_)
            state_.write(kSlotSelectFile, "slot select = " + std::to_string(value) + "\n");
        slot_select_ = value;
        slot_selected_ = true;
        if (vcd_ != nullptr)
            vcd_->change(select_, value & 0xFFu);
        if (value > 6 || (value & 1u) != 0)
            trace_.eventf("fpga", "! store slot select <- 0x%x (selects no slot)", value);
        else
            trace_.eventf("fpga", "store slot select <- %u (slot %u)", value, value / 2 + 1);
        return;
    }
    trace_.eventf("fpga", "! store 0x%08x to unknown offset 0x%06x", value, offset);
}

} // namespace sim

namespace sim {

namespace {

constexpr int kRows = 16;
constexpr int kChannels = 16;
constexpr int kWrittenRows = 8; // rows and channels the programs write
constexpr uint32_t kGainBits = 0x3FFFF;

} // namespace

std::string InstrumentFpga::matrix_text() const
{
    std::string out = "# Downmix matrix of the instrument FPGA (window 0, 0xC840 + 0x40 x row + 4 x channel).\n"
                      "# Row 2d mixes decoder d's channels into its left output, row 2d + 1 into its right\n"
                      "# output.  A word holds the gain x 4096 in bits 0-17 and bit 18; below each word the\n"
                      "# gain it stands for.  Rows 8-15 and channels 8-15 are shown only when set.\n";
    char buf[64];
    for (int row = 0; row < kRows; ++row) {
        bool high_channels = false;
        bool any = false;
        for (int c = 0; c < kChannels; ++c) {
            any = any || matrix_word(row, c) != 0;
            high_channels = high_channels || (c >= kWrittenRows && matrix_word(row, c) != 0);
        }
        if (row >= kWrittenRows && !any)
            continue;
        const int channels = high_channels ? kChannels : kWrittenRows;
        snprintf(buf, sizeof buf, "row %d (decoder %d %s)\n", row, row / 2, row % 2 == 0 ? "left" : "right");
        out += buf;
        out += "  words";
        for (int c = 0; c < channels; ++c) {
            snprintf(buf, sizeof buf, " 0x%05x", matrix_word(row, c));
            out += buf;
        }
        out += "\n  gains";
        for (int c = 0; c < channels; ++c) {
            snprintf(buf, sizeof buf, " %7.4f", (matrix_word(row, c) & kGainBits) / 4096.0);
            out += buf;
        }
        out += "\n";
    }
    return out;
}

void InstrumentFpga::restore()
{
    restore_matrix();
    const auto text = state_.read(kSlotSelectFile);
    if (!text)
        return;
    unsigned value = 0;
    char end = 0;
    if (sscanf(text->c_str(), "slot select = %u%c", &value, &end) != 2 || end != '\n')
        throw BoardError(state_.folder() + "/" + kSlotSelectFile + ": expected 'slot select = N'");
    slot_select_ = value;
    slot_selected_ = true;
}

void InstrumentFpga::restore_matrix()
{
    const auto text = state_.read(kMatrixFile);
    if (!text)
        return;
    const std::string name = state_.folder().empty() ? kMatrixFile : state_.folder() + "/" + kMatrixFile;
    std::istringstream in(*text);
    std::string line;
    int number = 0;
    int row = -1;
    auto fail = [&](const std::string &what) {
        throw BoardError(name + ":" + std::to_string(number) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line.substr(0, line.find('#')));
        std::string item;
        if (!(words >> item) || item == "gains")
            continue;
        if (item == "row") {
            if (!(words >> row) || row < 0 || row >= kRows)
                fail("expected 'row N' with N from 0 to 15");
        } else if (item == "words" && row >= 0) {
            int c = 0;
            std::string w;
            for (; words >> w; ++c) {
                uint64_t v = 0;
                if (c == kChannels || !BoardDescription::parse_number(w, v) || v > 0xFFFFFFFFu)
                    fail("expected up to 16 words of 32 bits, not '" + w + "'");
                set_matrix_word(row, c, static_cast<uint32_t>(v));
            }
        } else {
            fail("expected 'row N', then its 'words' and 'gains'");
        }
    }
}

} // namespace sim

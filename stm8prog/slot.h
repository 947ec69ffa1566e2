// Slot routing: the memory windows, SPI port 3 and the MachXO on I2C bus 3,
// which drives the four slot cards' STM8 reset lines.  The results of these
// operations are the routing's own: nonzero (-1) for success, 0 for failure.
#pragma once

#include <cstdint>
#include <pthread.h>

// Held from machxo_open until machxo_close, so that nothing else in the
// process uses the I2C link while a slot is open.
extern pthread_mutex_t machxo_lock;

inline constexpr uint8_t MACHXO_ADDRESS = 0x2F;
inline constexpr uint8_t MACHXO_REG_RESET = 0;
// Reset control values: bits 0-3 hold slots 1-4 in reset; 0xF0 tri-states all outputs.
inline constexpr uint8_t MACHXO_RESET_ALL = 0x0F;
inline constexpr uint8_t MACHXO_RESET_TRISTATE = 0xF0;

// The slot cards' bootloader link on SPI port 3: 48 MHz / 2^7, a speed the
// controller makes exactly.
inline constexpr uint32_t SLOT_SPI_SPEED = 375000;
inline constexpr int SLOT_ALL = -1;

int machxo_open();
void machxo_close();
// Nonzero (-1) when the MachXO took the byte; a failed transfer is reported.
int machxo_write(uint8_t reg, uint8_t value);

// slot 1-4 or SLOT_ALL; hold nonzero holds it in reset, 0 releases it
// (releasing one slot holds the three others).  The machxo_write result.
int slot_reset(int slot, int hold);
// Nonzero when the MachXO link is open and took the reset sequence; when it
// does not answer (`silent` set, if given) the link is closed again and the
// slot is not opened.
int slot_open(int slot, bool *silent = nullptr);
void slot_close(int opened);

// A slot held from slot_open until slot_close, which comes on every path: at
// the end of the scope, or earlier through release() where what follows must
// come after the closing.
class slot_hold {
public:
    explicit slot_hold(int slot, bool *silent = nullptr) : opened_(slot_open(slot, silent)) {}
    ~slot_hold() { release(); }
    slot_hold(const slot_hold &) = delete;
    slot_hold &operator=(const slot_hold &) = delete;

    // Whether the MachXO link opened (slot_open's nonzero result).
    bool link_open() const { return opened_ != 0; }
    void release()
    {
        if (held_)
            slot_close(opened_);
        held_ = false;
    }

private:
    int opened_;
    bool held_ = true;
};

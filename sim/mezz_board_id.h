// The mezzanine's board-ID device: an I2C slave at 7-bit address 0x20 on the
// instrument FPGA's I2C lines, driven by their level changes.  Register 0
// holds the inverted board ID; the register pointer is set by a write of one
// byte, and reads return the register it points at.  The device traces the
// transaction it decodes (START, repeated START, bytes with their
// acknowledge, STOP) and the protocol violations it sees: SDA changing while
// SCL is high in the middle of a byte, the master driving SDA against the
// device, a transaction that never ends with a STOP, and SCL high or low
// phases shorter than standard-mode I2C (100 kHz) allows: 4.0 us high, 4.7 us
// low, measured in virtual time between SCL edges.
#pragma once

#include "sim/instrument_fpga.h"

#include <cstdint>

namespace sim {

class Clock;
class Trace;

class MezzBoardIdDevice : public I2cLineDevice {
public:
    static constexpr uint8_t kAddress = 0x20;
    // Standard-mode I2C: the shortest SCL phases a device must take.
    static constexpr uint64_t kMinHighNs = 4000;
    static constexpr uint64_t kMinLowNs = 4700;

    MezzBoardIdDevice(const Clock &clock, Trace &trace, uint8_t id_register)
        : clock_(clock), trace_(trace), id_register_(id_register)
    {
    }
    ~MezzBoardIdDevice() override;
    MezzBoardIdDevice(const MezzBoardIdDevice &) = delete;
    MezzBoardIdDevice &operator=(const MezzBoardIdDevice &) = delete;

    void lines(bool sda, bool scl) override;
    bool holds_sda_low() const override { return pull_low_; }

    // Test face: between a START and its STOP.
    bool in_transaction() const { return started_; }
    int violations() const { return violations_; }

private:
    enum class Phase { Idle, Address, AddressAck, Write, WriteAck, Read, ReadAck, Ignore };

    void start_or_stop(bool sda);
    void clock(bool bit);
    void violation(const char *what);
    void scl_edge(bool scl);

    const Clock &clock_;
    Trace &trace_;
    uint8_t id_register_;
    bool sda_ = true;
    bool scl_ = true;
    bool rose_ = false; // SCL rose since the last START or STOP: a clock is under way
    bool sample_ = true;
    bool pull_low_ = false;
    bool started_ = false;
    Phase phase_ = Phase::Idle;
    int bit_ = 0;        // completed clocks of the present byte (0-8)
    int clocks_ = 0;     // completed clocks since the START
    uint8_t shift_ = 0;
    bool reading_ = false;
    bool pointer_set_ = false;
    bool acked_ = false;
    uint8_t pointer_ = 0;
    int violations_ = 0;
    bool scl_edge_seen_ = false;
    uint64_t scl_edge_ns_ = 0;
};

} // namespace sim

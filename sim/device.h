// The two faces every device model shows the simulated kernel: a target on an
// SPI bus, a range on the SoC's physical bus, or a target on an I2C adapter.
// Models keep all their state in their own instance.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A device reached over SPI.  One call to exchange() per byte clocked: the
// byte the master drives on MOSI in, the byte the device drives on MISO out.
// select() and deselect() mark the chip select edges of a message.
class SpiTarget {
public:
    virtual ~SpiTarget() = default;
    virtual std::string name() const = 0;
    virtual void select() {}
    virtual uint8_t exchange(uint8_t mosi) = 0;
    virtual void deselect() {}
};

// A device claiming a range of physical addresses.  Offsets are from the start
// of the range; accesses are aligned 32-bit words.
class MemDevice {
public:
    virtual ~MemDevice() = default;
    virtual uint32_t load(uint32_t offset) = 0;
    virtual void store(uint32_t offset, uint32_t value) = 0;
};

// A device on an I2C adapter served through i2c-dev (whole transactions).
// Each call returns false when the device does not acknowledge.
class I2cTarget {
public:
    virtual ~I2cTarget() = default;
    virtual std::string name() const = 0;
    virtual bool write_byte_data(uint8_t reg, uint8_t value) = 0;
    virtual bool read_byte_data(uint8_t reg, uint8_t &value) = 0;
};

} // namespace sim

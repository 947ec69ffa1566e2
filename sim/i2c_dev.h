// An i2c-dev adapter node of the simulated kernel (/dev/i2c-N): I2C_SLAVE and
// the SMBus byte-data transactions of I2C_SMBUS, with Linux's results.  A
// transaction to an address nobody answers fails as the OMAP adapter's does.
#pragma once

#include "sim/device.h"

#include <map>

namespace sim {

class Trace;

class I2cAdapter {
public:
    I2cAdapter(int bus, Trace &trace) : bus_(bus), trace_(trace) {}

    std::string path() const { return "/dev/i2c-" + std::to_string(bus_); }
    std::string source() const { return "i2c-" + std::to_string(bus_); }

    void attach(uint8_t address, I2cTarget *target) { targets_[address] = target; }

    // The i2c-dev ioctl for one open file; `slave` is that file's address.
    int ioctl(unsigned long request, void *arg, int &slave, int &err);

private:
    int bus_;
    Trace &trace_;
    std::map<uint8_t, I2cTarget *> targets_;
};

} // namespace sim

#include "sim/i2c_dev.h"
#include "sim/trace.h"

#include <cerrno>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace sim {

int I2cAdapter::ioctl(unsigned long request, void *arg, int &slave, int &err)
{
    const std::string src = source();
    if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
        const auto addr = reinterpret_cast<uintptr_t>(arg);
        if (addr > 0x7F) {
            trace_.eventf(src, "! ioctl I2C_SLAVE 0x%lx: not a 7-bit address", static_cast<unsigned long>(addr));
            err = EINVAL;
            return -1;
        }
        slave = static_cast<int>(addr);
        trace_.eventf(src, "ioctl I2C_SLAVE 0x%02x", slave);
        return 0;
    }
    if (request != I2C_SMBUS) {
        trace_.eventf(src, "! ioctl 0x%lx: not supported by this adapter", request);
        err = ENOTTY;
        return -1;
    }
    auto *msg = static_cast<i2c_smbus_ioctl_data *>(arg);
    if (msg == nullptr || msg->data == nullptr ||
        (msg->size != I2C_SMBUS_BYTE_DATA) ||
        (msg->read_write != I2C_SMBUS_WRITE && msg->read_write != I2C_SMBUS_READ)) {
        trace_.eventf(src, "! I2C_SMBUS transaction of size %u not modelled", msg != nullptr ? msg->size : 0u);
        err = EINVAL;
        return -1;
    }
    auto it = slave >= 0 ? targets_.find(static_cast<uint8_t>(slave)) : targets_.end();
    I2cTarget *target = it != targets_.end() ? it->second : nullptr;
    const bool write = msg->read_write == I2C_SMBUS_WRITE;
    bool acked = false;
    if (target != nullptr) {
        if (write)
            acked = target->write_byte_data(msg->command, msg->data->byte);
        else
            acked = target->read_byte_data(msg->command, msg->data->byte);
    }
    if (!acked) {
        trace_.eventf(src, "S 0x%02x%s NACK P (no device answers)", slave, write ? "W" : "R");
        err = EREMOTEIO;
        return -1;
    }
    if (write)
        trace_.eventf(src, "S 0x%02xW reg 0x%02x data 0x%02x P (%s)", slave, msg->command, msg->data->byte,
                      target->name().c_str());
    else
        trace_.eventf(src, "S 0x%02xW reg 0x%02x Sr 0x%02xR data 0x%02x P (%s)", slave, msg->command, slave,
                      msg->data->byte, target->name().c_str());
    return 0;
}

} // namespace sim

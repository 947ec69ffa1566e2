#include "stm8prog/slot.h"

#include "board/fpga_regs.h"
#include "board/mem_map.h"
#include "board/regs.h"
#include "board/spi.h"
#include "platform/platform.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

pthread_mutex_t machxo_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr const char *kMachxoBus = "/dev/i2c-3";
int machxo_fd = -1;

// Every reset line must be seen held before the slot select changes.
constexpr unsigned kResetSettleUs = 5;
// The STM8's ROM bootloader needs this long after its reset is released
// before it listens on SPI.
constexpr unsigned kBootloaderStartUs = 6000;

} // namespace

int machxo_open()
{
    // Held until machxo_close, which every failure below also goes through.
    pthread_mutex_lock(&machxo_lock);
    machxo_fd = platform::dev_open(kMachxoBus, O_RDWR);
    if (machxo_fd < 0) {
        printf("ERROR: Can't open I2C bus 3\n");
        perror("I2C error code");
        machxo_close();
        return 0;
    }
    if (platform::dev_ioctl(machxo_fd, I2C_SLAVE, reinterpret_cast<void *>(static_cast<uintptr_t>(MACHXO_ADDRESS))) <
        0) {
        printf("ERROR: Can't address MACH_XO\n");
        machxo_close();
        return 0;
    }
    return -1;
}

void machxo_close()
{
    if (machxo_fd >= 0)
        platform::dev_close(machxo_fd);
    machxo_fd = -1;
    pthread_mutex_unlock(&machxo_lock);
}

int machxo_write(uint8_t reg, uint8_t value)
{
    if (machxo_fd < 0) {
        printf("ERROR: machxo_write port not open\n");
        return 0;
    }
    i2c_smbus_data data{};
    data.byte = value;
    i2c_smbus_ioctl_data args{};
    args.read_write = I2C_SMBUS_WRITE;
    args.command = reg;
    args.size = I2C_SMBUS_BYTE_DATA;
    args.data = &data;
    // Without the MachXO's acknowledge the reset lines did not change.
    if (platform::dev_ioctl(machxo_fd, I2C_SMBUS, &args) < 0) {
        printf("ERROR: MachXO does not answer (register %u <- %#04x)\n", reg, value);
        perror("I2C error code");
        return 0;
    }
    return -1;
}

int slot_reset(int slot, int hold)
{
    const unsigned mask = slot == SLOT_ALL ? 0x0Fu : 1u << (slot - 1);
    const unsigned value = hold != 0 ? mask : ~mask;
    return machxo_write(MACHXO_REG_RESET, static_cast<uint8_t>(value & 0x0Fu));
}

int slot_open(int slot, bool *silent)
{
    mem_map_open(MEM_WINDOW_CPU_L4);
    mem_map_open(MEM_WINDOW_XILINX);
    spi_open(SPI_PORT_SLOTS);
    spi_set_speed(SPI_PORT_SLOTS, SLOT_SPI_SPEED);

    int opened = machxo_open();
    const int held = slot_reset(SLOT_ALL, 1);
    if (opened != 0 && held == 0) {
        // The resets stay as they were: nothing is selected or released.
        if (silent != nullptr)
            *silent = true;
        machxo_close();
        printf("FAILED to open MachXo\n");
        return 0;
    }
    platform::sleep_us(kResetSettleUs);
    reg_write(MEM_WINDOW_XILINX, FPGA_SLOT_SELECT, 2u * static_cast<uint32_t>(slot - 1));
    if (slot_reset(slot, 0) == 0 && opened != 0) {
        // Every card is held: release them again if the MachXO takes it.
        slot_reset(SLOT_ALL, 0);
        if (silent != nullptr)
            *silent = true;
        machxo_close();
        opened = 0;
    }
    platform::sleep_us(kBootloaderStartUs);
    if (opened == 0)
        printf("FAILED to open MachXo\n");
    return opened;
}

void slot_close(int opened)
{
    if (opened != 0)
        machxo_close();
    spi_close(SPI_PORT_SLOTS);
    mem_map_close(MEM_WINDOW_XILINX);
    mem_map_close(MEM_WINDOW_CPU_L4);
}

// SMBus block transfers to the MCU through i2c-dev. Every transfer opens and
// closes its bus device.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "boundsafe.h"
#include "seam/sysroot.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"

namespace {

// The position in the table is the bus number, so the order must not change.
constexpr const char *kBusPaths[] = {
    "/dev/i2c-0", "/dev/i2c-1", "/dev/i2c-2", "/dev/i2c-3", "/dev/i2c-4",  "/dev/i2c-5",
    "/dev/i2c-6", "/dev/i2c-7", "/dev/i2c-8", "/dev/i2c-9", "/dev/i2c-10", "/dev/i2c-11",
};
constexpr int kBusCount = static_cast<int>(sizeof(kBusPaths) / sizeof(kBusPaths[0]));
// Stops the build if an entry is added or dropped without this check being revisited; the range
// test in vcmi_smbus_init follows the table by itself.
static_assert(kBusCount == 12, "the path table names buses 0 to 11");

// A read of 34 bytes or more is cut to the SMBus block; 33 passes, for the
// adapters that take the extra byte the block buffer has room for.
constexpr int kReadCutFrom = I2C_SMBUS_BLOCK_MAX + 2;

// Each stage has its own error code: opening the bus, choosing the slave, and the transfer. For a
// read, the kernel puts the reply into the caller's data union.
int Transfer(int bus, unsigned char slave, unsigned char readWrite, unsigned char command, unsigned int size,
             union i2c_smbus_data *data)
{
    int fd = vcmi_smbus_init(bus);
    if (fd < 0) {
        return VCMI_ERR_OPEN_FILE;
    }
    // The slave address belongs to the open descriptor, so it must be set again for every
    // transfer.
    if (ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(slave)) < 0) {
        // Logged before the close, which could overwrite errno.
        VCMI_LOG_INFO("set slave address failed:0x%x, err is %d", slave, errno);
        (void)close(fd);
        return VCMI_ERR_DRIVER_17;
    }
    struct i2c_smbus_ioctl_data args;
    args.read_write = readWrite;
    args.command = command;
    args.size = size;
    args.data = data;
    if (ioctl(fd, I2C_SMBUS, &args) < 0) {
        VCMI_LOG_INFO("i2c smbus access failed:0x%x", slave);
        (void)close(fd);
        return VCMI_ERR_INTERNAL;
    }
    (void)close(fd);
    return VCMI_OK;
}

}  // namespace

extern "C" {

// On success the open descriptor passes to the caller, who must close it, as Transfer does on all
// its paths.
int vcmi_smbus_init(int bus)
{
    if (bus < 0 || bus >= kBusCount) {
        VCMI_LOG_ERR("vcmi_smbus_init invalid id %d", bus);
        return VCMI_ERR_INTERNAL;
    }
    std::string path = zentra::SysPath(kBusPaths[bus]);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        VCMI_LOG_ERR("open %s dev error!", kBusPaths[bus]);
    }
    return fd;
}

int vcmi_smbus_write_block(int bus, unsigned char slave, unsigned char command, int length,
                           const unsigned char *data)
{
    if (data == nullptr || length < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    // A longer block is shortened without an error: of 40 bytes, the first 32 are sent.
    if (length > I2C_SMBUS_BLOCK_MAX) {
        length = I2C_SMBUS_BLOCK_MAX;
    }
    union i2c_smbus_data block{};
    // The block starts with its byte count and the data follows from index 1. A length of 0 sends
    // a count alone and skips the copy.
    block.block[0] = static_cast<unsigned char>(length);
    if (length > 0 && memcpy_s(block.block + 1, I2C_SMBUS_BLOCK_MAX, data, static_cast<size_t>(length)) != 0) {
        return VCMI_ERR_SECURE_FUNC;
    }
    return Transfer(bus, slave, I2C_SMBUS_WRITE, command, I2C_SMBUS_BLOCK_DATA, &block);
}

int vcmi_smbus_read_block(int bus, unsigned char slave, unsigned char command, int length, unsigned char *buffer)
{
    if (buffer == nullptr || length < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (length >= kReadCutFrom) {
        length = I2C_SMBUS_BLOCK_MAX;
    }
    // For this kind of read, block[0] carries the wanted length in. The reply starts at block[1]
    // with the device's count, so length - 1 bytes reach the caller: a length of 33 copies 32
    // bytes, from block[2] to block[33]. A length of 0 or 1 leaves buffer unchanged.
    union i2c_smbus_data block{};
    block.block[0] = static_cast<unsigned char>(length);
    int ret = Transfer(bus, slave, I2C_SMBUS_READ, command, I2C_SMBUS_I2C_BLOCK_DATA, &block);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The device's first byte is its own count: the frame starts after it.
    if (length > 1 &&
        memcpy_s(buffer, VCMI_MCU_SMBUS_BLOCK_MAX, block.block + 2, static_cast<size_t>(length - 1)) != 0) {
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

}  // extern "C"

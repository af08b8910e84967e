// The simulated I2C buses behind the i2c-dev interposer: the devices of the
// machine description's [i2c <bus>] sections and the MCUs of its [mcu <card>]
// sections, seen at the wire level (a write message of bytes, a read message
// of a count), and their state for the life of the process.
#ifndef I2CDEV_SIM_I2C_BUS_H
#define I2CDEV_SIM_I2C_BUS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "sim/machine.h"

namespace zsim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // One message; false when the device does not acknowledge it.
    virtual bool Write(const uint8_t *data, size_t len) = 0;
    virtual bool Read(uint8_t *data, size_t len) = 0;
};

class I2cWorld {
public:
    // Keeps the devices and their contents while the same description file
    // describes the same buses; builds them anew when the file or its
    // description of buses changed.
    void Sync(const Machine &m);

    bool HasBus(int bus) const;
    I2cDevice *Find(int bus, int address);

private:
    std::string signature_;
    std::map<int, bool> buses_;
    std::map<std::pair<int, int>, std::unique_ptr<I2cDevice>> devices_;
};

}  // namespace zsim

#endif

// A card's management microcontroller (MCU) as the machine description gives
// it: an [mcu <card>] section. Both transports reach the same model: the
// driver's pass-through (libdrvvsmi_host stand-in) and the SMBus device on an
// I2C bus (the i2c-dev interposer).
//
// Frames, all fields little-endian:
//   request:  flag(1) sub-command(1) opcode(2) offset(4) length(4) data(n)
//   response: error code(2) opcode(2) total length(4) data length(4) data(n)
// A query asks for `length` bytes of an object at `offset`; a setting frame
// carries `length` data bytes. Which opcodes are settings is the MCU's own
// knowledge (kSettingOpcodes, plus the section's `settings` list); a frame
// with flag 0 is always a setting frame.
#ifndef SIM_MCU_H
#define SIM_MCU_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace zsim {

constexpr int kMcuDefaultBus = 9;
constexpr int kMcuDefaultAddress = 0x64;
constexpr size_t kMcuHeaderLen = 12;

// MCU error codes the model answers on its own.
constexpr uint16_t kMcuOk = 0;
constexpr uint16_t kMcuUnsupported = 1;  // no such object or opcode
constexpr uint16_t kMcuBadFrame = 2;     // shorter than a header, or a length that disagrees

struct McuResponse {
    uint16_t error = 0;
    uint16_t opcode = 0;
    uint32_t total = 0;
    std::vector<uint8_t> data;

    // Header and data as they travel.
    std::vector<uint8_t> Encode() const;
};

// Fields of a request frame; nullopt when shorter than a header.
struct McuRequest {
    uint8_t flag = 0;
    uint8_t sub = 0;
    uint16_t opcode = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
};
std::optional<McuRequest> DecodeMcuRequest(const uint8_t *frame, size_t len);

// The [mcu <card>] section of a card, or null.
const Section *McuOfCard(const Machine &m, long long card);
// The first MCU (lowest card) that sits on SMBus bus `bus` at `address`.
const Section *McuOnBus(const Machine &m, int bus, int address);
int McuBus(const Section &mcu);
int McuAddress(const Section &mcu);

bool McuIsSetting(const Section &mcu, const McuRequest &req);

// The answer of `mcu` to one request frame.
McuResponse McuAnswer(const Section &mcu, const uint8_t *frame, size_t len);

// Byte `index` of a log object given by its length ("log.<opcode> = <n>").
uint8_t McuLogByte(unsigned int opcode, size_t index);

// The whole object a query of (opcode, sub-command) reads, or nullopt when
// the description gives none.
std::optional<std::vector<uint8_t>> McuObject(const Section &mcu, unsigned int opcode, unsigned int sub);

}  // namespace zsim

#endif

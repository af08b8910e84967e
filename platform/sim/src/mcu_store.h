// The state an MCU keeps within one process (mcu_store.cpp).
#ifndef SIM_MCU_STORE_H
#define SIM_MCU_STORE_H

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/machine.h"

namespace zsim {

struct McuStore {
    std::map<unsigned int, std::vector<uint8_t>> written;  // setting opcode -> bytes by frame offset
    std::map<unsigned int, size_t> asked;                  // query opcode -> queries so far
};

// Runs fn on the store of this MCU of the machine in force, under its lock.
void WithMcuStore(const Section &mcu, const std::function<void(McuStore &)> &fn);
// Keeps a setting frame's data at its offset (offset 0 starts the object
// anew).
void McuStoreSetting(const Section &mcu, unsigned int opcode, uint32_t offset, const std::vector<uint8_t> &data);

}  // namespace zsim

#endif

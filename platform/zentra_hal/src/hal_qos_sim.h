// The QoS stream answers of halGetDeviceInfoByBuff (module 9, info 33).
#ifndef ZENTRA_HAL_QOS_SIM_H
#define ZENTRA_HAL_QOS_SIM_H

#include <cstdint>

#include "sim/machine.h"

namespace zsim {

int QosStreamAnswer(const Machine &m, unsigned int devId, void *buf, int32_t *size);

}  // namespace zsim

#endif

// What a device-information request carried and how long its answer is,
// for commands whose request buffer is itself the message (the SM
// cipher request) or whose answer length a test sets.
#ifndef VSMI_REQUEST_RECORD_H
#define VSMI_REQUEST_RECORD_H

#include "sim/sim.h"

namespace vsim {

// ZENTRA_SIM_REQUEST_DIR names a folder that gets "device_info.<main>.<sub>"
// with the whole request buffer of the last such call, as it arrived.
void RecordDeviceInfoRequest(unsigned int mainCmd, unsigned int subCmd, const void *buf, unsigned int size);

// "device_info.<main>.<sub>.size = <n>" of the chip: the size the answer
// reports instead of the one asked for.
void AnswerSize(const zsim::ChipView &c, unsigned int mainCmd, unsigned int subCmd, unsigned int *size);

}  // namespace vsim

#endif

// Device-information answers laid out field by field: the commands whose
// answer is a record (vNPU resources, certificates, link counters ...) are
// described as typed fields at byte offsets of the caller's buffer.
#ifndef VSMI_DEVICE_INFO_FIELDS_H
#define VSMI_DEVICE_INFO_FIELDS_H

#include "sim/machine.h"

namespace vsim {

// True when the description lays out fields of this command for the chip,
// for any request or for one whose first word is `selector`.
bool HasDeviceInfoFields(const zsim::Machine &m, int logicId, unsigned int mainCmd, unsigned int subCmd,
                         unsigned int selector);

// Writes every field of the command into buf[0..size): the chip's card and
// the [machine] section first, the chip's own keys last, the fields of the
// selected request after the general ones. A field that does not parse or
// does not fit is reported on standard error and gives false.
bool WriteDeviceInfoFields(const zsim::Machine &m, int logicId, unsigned int mainCmd, unsigned int subCmd,
                           unsigned int selector, unsigned char *buf, unsigned int size);

}  // namespace vsim

#endif

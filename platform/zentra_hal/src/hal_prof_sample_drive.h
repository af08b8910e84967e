// The driver's side of a registered sample channel: what it does with the
// operations a library hands it, and where reported records go.
#ifndef ZENTRA_HAL_PROF_SAMPLE_DRIVE_H
#define ZENTRA_HAL_PROF_SAMPLE_DRIVE_H

#include <cstddef>

#include "sim/sim.h"
#include "zentra_hal_prof.h"

namespace zsim {

// With `prof_sample_drive.<channel>` set, a driver thread of the stand-in
// starts the channel, asks it for records that many times and stops it.
void DriveSampleChannel(const ChipView &chip, unsigned int devId, unsigned int channelId,
                        const prof_sample_ops &ops);

// Keeps the operations a channel registered for the controls of
// zentra_hal_sim.h (hal_prof_sample_control_sim.cpp).
void RememberSampleOps(unsigned int devId, unsigned int channelId, const prof_sample_ops &ops);

// Appends reported record bytes to the chip's `prof_report_file` (beside the
// description unless absolute, never through a link); kOk without that key.
int AppendReportedRecords(const ChipView &chip, const void *data, size_t len);

// Judges what a sample call answered: `reported` bytes of a `len`-byte
// buffer are appended to the report file when the call succeeded; a library
// that claims more than it was given is refused.
int KeepSampledRecords(const ChipView &chip, int rc, const void *buff, size_t len, size_t reported);

}  // namespace zsim

#endif

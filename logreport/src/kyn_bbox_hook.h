// Where the export hands over to the black-box dump. The dump's entry
// (start on a thread, stop by joining it) is not part of this build yet:
// these two calls are the one place the export reaches it.
#ifndef LOGREPORT_KYN_BBOX_HOOK_H
#define LOGREPORT_KYN_BBOX_HOOK_H

#include <cstdint>

// The dump's options, copied whole by the dump (12 bytes).
struct BboxDumpOpt {
    bool all;
    bool force;
    bool vmcore;
    bool heartBeatLost;
    uint32_t printMode;
    uint32_t logLevel;
};
static_assert(sizeof(BboxDumpOpt) == 12);

// devId -1: every device. 0 when the dump runs (or has nothing to do), -1
// when it cannot.
int32_t KynBboxStartDump(int32_t devId, const char *path, int32_t pSize, const BboxDumpOpt *opt);
// Waits for the dump to end.
void KynBboxStopDump();

#endif

// Where the export hands over to the black-box dump: the one place the
// export starts it and waits for it.
#ifndef LOGREPORT_KYN_BBOX_HOOK_H
#define LOGREPORT_KYN_BBOX_HOOK_H

#include <cstdint>

#include "bbox_dump.h"

// devId -1: every device. 0 when the dump thread runs, -1 when it cannot
// start.
int32_t KynBboxStartDump(int32_t devId, const char *path, int32_t pSize, const BboxDumpOpt *opt);
// Waits for the dump to end.
void KynBboxStopDump();

#endif

#include "kyn_bbox_hook.h"

#include "kyn_device_files.h"

// A running device's own black-box files come through the tool's device
// file fetch.
int32_t KynBboxStartDump(int32_t devId, const char *path, int32_t pSize, const BboxDumpOpt *opt)
{
    BboxSetDevFileFetch(ZdxGetDeviceFile);
    return BboxStartDump(devId, path, pSize, opt);
}

void KynBboxStopDump()
{
    BboxStopDump();
}

// The door of the black-box dump: the report tool starts a dump of one
// device or of every device into its report directory, goes on with its own
// work, and later waits for the dump to end. The dump runs on one thread,
// "bbox_dump", below "vosk_logs" of that directory.
#ifndef BBOX_DUMP_H
#define BBOX_DUMP_H

#include <cstdint>

// The caller's options, copied whole (12 bytes: the layout is shared with
// the tool).
struct BboxDumpOpt {
    bool all;            // dump everything the device offers
    bool force;          // force an exception dump even of a running device
    bool vmcore;         // vmcore export asked for
    bool heartBeatLost;  // the caller saw the device's heartbeat stop
    uint32_t printMode;  // 0 the system log, otherwise the dump log stream
    uint32_t logLevel;   // 3 errors, 4 warnings, 6 information
};
static_assert(sizeof(BboxDumpOpt) == 12, "the options record is shared with the tool");

enum BBOX_DUMP_MODE : int32_t {
    BBOX_DUMP_MODE_NONE = 0,
    BBOX_DUMP_MODE_ALL = 1,
    BBOX_DUMP_MODE_FORCE = 2,
    BBOX_DUMP_MODE_VMCORE = 3,
    BBOX_DUMP_MODE_HBL = 4,
};

constexpr char BBOX_DUMP_ROOT[] = "vosk_logs";

// devId -1 for every device or a logical id 0..63; path the caller's report
// directory (the process's working directory moves there), pSize only its
// sign counts. 0 when the dump thread started or one already runs.
int32_t BboxStartDump(int32_t devId, const char *path, int32_t pSize, const BboxDumpOpt *opt);
// Waits for the dump thread to end.
void BboxStopDump();
// The body of the dump thread.
void *BboxDumpHandle(void *args);
// The mode the options ask for: later flags override earlier ones.
BBOX_DUMP_MODE BboxDumpModeOf(const BboxDumpOpt &opt);

// How a running device's own black-box files are fetched (the tool's device
// file fetch: device id, destination directory, label -> 0 on success). The
// tool registers it before it starts a dump; without one the fetch counts
// as failed and the device is dumped from the host side.
using BboxDevFileFetch = int32_t (*)(uint16_t phyId, const char *desPath, const char *label);
void BboxSetDevFileFetch(BboxDevFileFetch fetch);
BboxDevFileFetch BboxGetDevFileFetch();

#endif

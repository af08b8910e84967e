// The collector's road to the driver: collected chunks queue in a ring and
// reach driver sample channel 145 as fixed 1216-byte records, pulled by the
// driver while the channel runs and pushed at stop. A registered route
// announces itself to its driver event group.
#ifndef DEVPROF_ZDPROF_DRV_ROUTE_H
#define DEVPROF_ZDPROF_DRV_ROUTE_H

#include <atomic>
#include <cstdint>

#include "report_buffer.h"
#include "report_records.h"
#include "singleton.h"
#include "zentra_hal_prof.h"

namespace analysis::vtvp::common::config {

inline constexpr uint32_t PROF_TLV_HEAD = 0x5A5A5A5A;
inline constexpr uint32_t PROF_TLV_VERSION = 256;
inline constexpr uint32_t PROF_TLV_TYPE = 1;
inline constexpr size_t PROF_TLV_CHUNK_LEN = 1032;
inline constexpr size_t PROF_TLV_FILE_NAME_LEN = 64;
inline constexpr size_t PROF_TLV_EXTRA_INFO_LEN = 64;
inline constexpr size_t PROF_TLV_ID_LEN = 16;

// One record of channel 145, little-endian, records back to back.
struct ProfTlv {
    uint32_t head;
    uint32_t version;
    uint32_t type;
    uint32_t len;  // bytes after these four words
    uint8_t isLastChunk;
    uint8_t padding[3];
    int32_t chunkModule;
    uint64_t chunkSize;
    int64_t offset;
    char chunk[PROF_TLV_CHUNK_LEN];
    char fileName[PROF_TLV_FILE_NAME_LEN];
    char extraInfo[PROF_TLV_EXTRA_INFO_LEN];
    char id[PROF_TLV_ID_LEN];
};
static_assert(sizeof(ProfTlv) == 1216, "a channel 145 record is 1216 bytes");
inline constexpr uint32_t PROF_TLV_SIZE = sizeof(ProfTlv);
inline constexpr uint32_t PROF_TLV_VALUE_LEN = PROF_TLV_SIZE - 16;

}  // namespace analysis::vtvp::common::config

inline constexpr uint32_t ZDPROF_CHANNEL_ID = 145;
inline constexpr size_t ZDPROF_BUFFER_CAPACITY = 0x4000;
inline constexpr size_t ZDPROF_PUSH_RETRY_BOUND = 2048;
inline constexpr uint32_t ZDPROF_REPORT_BUFFER_SIZE = 0x100000;
inline constexpr char ZDPROF_BUFFER_NAME[] = "ZdprofBuffer";
inline constexpr char ZDPROF_EVENT_GROUP[] = "prof_zdprof_grp";

using ZdprofFunc = int32_t (*)();

// The collector's start, stop and exit functions.
struct ZdprofCallBack {
    ZdprofFunc startFunc = nullptr;
    ZdprofFunc stopFunc = nullptr;
    ZdprofFunc exitFunc = nullptr;
};

class DevprofDrvZdprof : public analysis::vtvp::common::singleton::Singleton<DevprofDrvZdprof> {
public:
    DevprofDrvZdprof() : ring_(analysis::vtvp::ProfileFileChunk{}, ZDPROF_PUSH_RETRY_BOUND) {}
    ~DevprofDrvZdprof() override = default;

    ZdprofCallBack callbacks;
    analysis::vtvp::common::queue::ReportBuffer<analysis::vtvp::ProfileFileChunk> &Ring() { return ring_; }

    // Pieces a full ring turned away since the last take.
    void CountRefusedPiece() { refused_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t TakeRefusedPieces() { return refused_.exchange(0, std::memory_order_relaxed); }

private:
    analysis::vtvp::common::queue::ReportBuffer<analysis::vtvp::ProfileFileChunk> ring_;
    std::atomic<uint64_t> refused_{0};
};

int32_t ZdprofStartRegister(ZdprofCallBack &callbacks, uint32_t devId, int32_t hostPid);
int32_t ReportZdprofFileChunk(const void *chunk);

int32_t ProfStartZdprof(prof_sample_start_para *para);
int32_t ProfSampleZdprof(prof_sample_para *para);
int32_t ProfStopZdprof(prof_sample_stop_para *para);
int32_t ProfReportZdprofData(uint32_t devId, uint32_t channelId);
int32_t TransChunkToTlv(analysis::vtvp::ProfileFileChunk &chunk, analysis::vtvp::common::config::ProfTlv *record);

namespace Devprof {
// Announces a registered driver route to the event group `groupName`.
int32_t ProfSendEvent(uint32_t devId, int32_t hostPid, const char *groupName);
}  // namespace Devprof

#endif

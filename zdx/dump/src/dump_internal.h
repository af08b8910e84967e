// What the dump library's sources share.
#ifndef ZDUMP_INTERNAL_H
#define ZDUMP_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "portos.h"
#include "zdump.h"
#include "zdx_types.h"

namespace Zdx {

constexpr uint32_t DUMP_MAX_BUF_LEN = 0xFFFFEFE7;  // bufLen + 4120 + 24 stays below 2^32
// The largest chunk carried: its whole message (24-byte header, 4120 bytes
// of chunk head and tail, the data) is at most what one bounds-checked copy
// takes. A larger one is refused before any memory is taken.
constexpr uint32_t DUMP_LARGEST_CHUNK = 2147479503u;
constexpr int DUMP_RETRY_TIMES = 3000;
constexpr unsigned DUMP_RETRY_PAUSE_MS = 100;

// Builds the message of one chunk (request type 13): null and a code. The
// message may be freed with IdeXfree; ReleaseDumpMessage keeps its memory
// for a later chunk of the same size.
MsgProto *BuildDumpMessage(const IdeDumpChunk &chunk, int *err);
void ReleaseDumpMessage(MsgProto *msg);
struct DumpMessageDeleter {
    void operator()(MsgProto *msg) const { ReleaseDumpMessage(msg); }
};

// The argument checks and the queue-full retries of both modes: runs send
// again after each "queue full" answer, 100 ms apart, at most 3000 times.
template <typename Send>
int DumpWithRetry(void *session, const IdeDumpChunk *chunk, Send &&send);

void *SocDumpStart(const char *privInfo);
int SocDumpData(void *session, const IdeDumpChunk *chunk);
int SocDumpEnd(void *session);
void *HdcDumpStart(const char *privInfo);
int HdcDumpData(void *session, const IdeDumpChunk *chunk);
int HdcDumpEnd(void *session);

class SysUtils {
public:
    static std::string GetEnv(const std::string &name);
    static std::string GetCurrentWorkDir();
    static std::string GetPid();
    // Microseconds since the epoch, 0 on failure.
    static uint64_t GetTimestamp();
    // Local time "%Y%m%d%H%M%S", empty on failure.
    static std::string GetCurrentTime();
    // The same with three digits of milliseconds; DEFAULT_MILLISECOND_TIME on
    // failure.
    static std::string GetCurrentTimeWithMillisecond();
};

constexpr const char *DEFAULT_MILLISECOND_TIME = "19700101000000000";

struct HostDumpDataInfo {
    std::shared_ptr<MsgProto> msg;
    uint32_t len = 0;
};

// Bounded by the machine's memory: full when more than 60 chunks wait and
// less than 15 % of the memory is free.
class BoundQueueMemory {
public:
    bool Push(const HostDumpDataInfo &v);
    bool Pop(HostDumpDataInfo &v);
    bool IsFull();
    bool IsEmpty();
    size_t Size();
    void Quit();

private:
    std::mutex lock_;  // guards items_ and quit_
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<HostDumpDataInfo> items_;
    bool quit_ = false;
};

// Operator statistics of one chunk.
constexpr uint32_t OP_STATS_RESULT_SIZE = 6496;
constexpr int MAX_STATS_RESULT_NUM = 10;
constexpr int MAX_SHAPE_SIZE = 25;
constexpr int MAX_STATS_NUM = 64;

struct OpStatsEntry {
    int64_t size = 0;
    int32_t dataType = 0;
    int32_t format = 0;
    int32_t shapeSize = 0;
    uint32_t shape[MAX_SHAPE_SIZE] = {};
    uint32_t result = 0;
    uint32_t statsLen = 0;
    int64_t stats[MAX_STATS_NUM] = {};
    int32_t io = 0;
    int32_t index = 0;
};

struct OpStatsResult {
    int32_t statsNum = 0;
    uint64_t statsItems = 0;
    OpStatsEntry entries[MAX_STATS_RESULT_NUM];
};

bool ParseOpStats(const void *data, size_t len, OpStatsResult *out);

// The recorder of local dumps: one queue, one record thread.
class ZdxDumpRecord {
public:
    static ZdxDumpRecord &Instance();
    ~ZdxDumpRecord();
    int Init(const std::string &pid);
    int StartThread();
    void UnInit();
    bool RecordDumpDataToQueue(const HostDumpDataInfo &info);
    void RecordDumpInfo();
    bool RecordDumpDataToDisk(const DumpChunkView &chunk);
    static bool JudgeRemoteFalg(const std::string &path);
    bool DumpDataQueueIsEmpty() { return queue_.IsEmpty(); }
    const std::string &Root() const { return root_; }

    // Statistics (record thread only).
    static bool FileNameCheck(const DumpChunkView &chunk);
    bool StatsDataParsing(const DumpChunkView &chunk);
    bool GenerateFileData(std::ostringstream &out, const std::string &name, const OpStatsResult &stats);
    void SetOptimizationMode(uint64_t statsItems);
    const std::string &Header() const { return header_; }

private:
    std::string ResolvePath(const std::string &name) const;
    bool WriteResolved(const std::string &name, const void *data, uint32_t len, int64_t offset, uint64_t need,
                       bool stats);
    void StatisticsData(std::ostringstream &out, const OpStatsEntry &e, int64_t count);
    bool DumpDataToCallback(const std::string &name, const std::string &text, int64_t offset, int32_t flag);
    bool CheckFileNameExist(const std::string &name) const;
    void AppendFileName(const std::string &name);

    std::atomic<bool> running_{false};
    std::atomic<bool> dropping_{false};
    std::string root_;
    BoundQueueMemory queue_;
    std::mutex threadLock_;  // guards thread_ and hasThread_
    mmThread thread_{};
    bool hasThread_ = false;

    uint64_t statsItems_ = 0;
    uint32_t ringIndex_ = 0;
    std::string header_;
    std::vector<uint16_t> selected_;
    std::string recent_[MAX_STATS_RESULT_NUM];
    bool countAfterAvg_ = false;
};

std::string GetShapeString(const uint32_t *shape, int shapeSize, int64_t &count);
std::string GetStatsString(int32_t dataType, uint16_t statistic, int64_t slot);
std::string DataTypeName(int32_t value);
std::string FormatName(int32_t value);

}  // namespace Zdx

#include "dump_retry.h"

#endif

// The receiving half of every data dumper: records from any number of
// producer threads go into one lock-free ring; one drain thread takes them
// out in passes, groups them by tag and device into file chunks and hands
// each batch to Dump. Modules of typed records pull them through hooks the
// embedding process supplies instead of the ring.
#ifndef DEVPROF_RECEIVE_DATA_H
#define DEVPROF_RECEIVE_DATA_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "report_records.h"
#include "ring_buffer.h"

namespace Kyprof::Engine {

using analysis::vtvp::ProfileFileChunk;
using ChunkList = std::vector<std::shared_ptr<ProfileFileChunk>>;

class ReceiveData {
public:
    ReceiveData();
    virtual ~ReceiveData();
    ReceiveData(const ReceiveData &) = delete;
    ReceiveData &operator=(const ReceiveData &) = delete;

    virtual int32_t SendData(std::shared_ptr<ProfileFileChunk> chunk);
    virtual void StopReceiveData();
    // Wait until the ring is empty (FlushAll: and the embedding process's
    // own buffers); they return once the drain loop has ended.
    virtual int32_t Flush();
    virtual int32_t FlushAll();
    virtual void TimedTask();
    virtual void DoReportRun();
    virtual int32_t Dump(ChunkList &chunks);
    virtual void WriteDone();

    int32_t Init(size_t capacity);
    // Copies one record into the ring; takes no lock and allocates nothing.
    int32_t DoReport(const ReporterData *data);
    int32_t DoReportData(const ReporterDataChunk &chunk);
    template <typename T>
    int32_t PushData(const T &record, analysis::vtvp::common::queue::RingBuffer<T> &ring, size_t length);

    void RunDefaultProfileData(ChunkList &out);
    void RunProfileData(ChunkList &out);
    void ApiRun(ChunkList &out);
    void CompactRun(ChunkList &out);
    void AdditionalRun(ChunkList &out);
    int32_t DumpData(const std::vector<ReporterDataChunk> &slots, const std::shared_ptr<ProfileFileChunk> &chunk);
    template <typename T>
    void DumpProfileData(const std::vector<T> &records, ChunkList &out, uint32_t ageFlag);
    template <typename T>
    int32_t DumpData(const std::vector<T> &records, const std::shared_ptr<ProfileFileChunk> &chunk, uint32_t ageFlag);

    void SetBufferEmptyEvent();
    void WaitBufferEmptyEvent(uint64_t timeoutUs);
    void WaitAllBufferEmptyEvent(uint64_t timeoutUs);
    void PrintTotalSize();

    // Exported hooks, assigned by the embedding process (never by us).
    static bool (*apiTryPop_)(uint32_t &ageFlag, KyprofApi &record);
    static bool (*compactTryPop_)(uint32_t &ageFlag, KyprofCompactInfo &record);
    static bool (*additionalTryPop_)(uint32_t &ageFlag, KyprofAdditionalInfo &record);
    static bool (*reportBufEmpty_)();

    // Set by the owner.
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::string moduleName_;
    int32_t moduleId_ = 0;

    int32_t GetMode() const { return mode_; }
    uint64_t GetPushCount() const { return pushTally_.Count(); }
    uint64_t GetPopCount() const { return popCount_; }
    size_t GetRingUsedSize() const { return ring_.GetUsedSize(); }

protected:
    analysis::vtvp::common::queue::RingBuffer<ReporterDataChunk> ring_;
    // Filled and read by the drain thread only.
    std::set<std::string> devIds_;
    int32_t mode_ = 0;
    uint64_t popCount_ = 0;
    uint64_t popSize_ = 0;
    uint64_t lastTimedTask_ = 0;

private:
    void FillChunkHeader(ProfileFileChunk &chunk, const std::string &tag);
    void PushRefused(size_t length, int32_t deviceId, const char *tag);
    bool Drained(bool withOwnBuffers) const;
    void WaitEmpty(uint64_t timeoutUs, bool withOwnBuffers);

    std::condition_variable emptyCondition_;
    std::mutex emptyMutex_;
    // Set by the drain while a pass has records out of the ring.
    std::atomic<bool> passing_{false};
public:
    // Push statistics, written by every producer. One shared pair of
    // counters would cost every record a locked add on a cache line that
    // all producers fight over. Instead each producer thread owns a line of
    // its own while it lives (plain stores, single writer); threads beyond
    // the owned lines share the last one with atomic adds. Readers sum.
    class PushTally {
    public:
        void Add(uint64_t bytes);
        uint64_t Count() const;
        uint64_t Bytes() const;

        static constexpr size_t kOwnedLines = 64;

    private:
        struct alignas(64) Line {
            std::atomic<uint64_t> count{0};
            std::atomic<uint64_t> bytes{0};
        };
        std::array<Line, kOwnedLines + 1> lines_;
    };

private:
    // One {tag}.{device} group of a drain pass.
    struct PassGroup {
        std::shared_ptr<ProfileFileChunk> chunk;
        size_t slots = 0;
        uint64_t firstLen = 0;
        int32_t deviceId = 0;
        size_t tagLen = 0;
        char tag[REPORT_TAG_LEN] = {};
        bool Holds(const ReporterDataChunk &slot) const;
    };
    static constexpr size_t kOpenGroups = 16;

    PassGroup *FindGroup(const ReporterDataChunk &slot, std::map<std::string, PassGroup> &groups, uint64_t waiting);
    bool AwaitPublish();
    void IdleWait(uint64_t timeoutUs);
    void WakeDrainIfFilling();
    std::shared_ptr<ProfileFileChunk> TakeChunk();
    void KeepSpareChunk(const ChunkList &dumped);

    // A chunk Dump let go of, kept by the drain thread for its next pass:
    // its buffer is already grown and mapped, so a busy stream of records
    // is not slowed by a fresh multi-megabyte buffer every pass. Dropped
    // once the drain has been idle for a timed-task period.
    std::shared_ptr<ProfileFileChunk> spareChunk_;
    // The groups the current pass compares slots with, at most kOpenGroups.
    std::vector<PassGroup *> openGroups_;
    uint64_t lastBusy_ = 0;

    PushTally pushTally_;
    std::atomic<bool> drainEnded_{false};
    // Set while the drain thread waits out an idle pass; a producer that
    // finds the ring filling up clears it and wakes the drain early.
    alignas(64) std::atomic<uint32_t> drainIdle_{0};
};

}  // namespace Kyprof::Engine

#endif

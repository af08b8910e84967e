// Reads back what reached a driver sample channel: the fixed-size records a
// profiling route hands the driver, laid end to end as the driver keeps them
// (the driver stand-in appends them to its report file). The collector's
// records travel on channel 145, the AI-CPU additional information records on
// channels 143 and 144.
#ifndef DEVPROF_TOOLS_CHANNEL_RECORDS_H
#define DEVPROF_TOOLS_CHANNEL_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devproftools {

// One collector record: a piece of a data file.
struct CollectorRecord {
    std::string fileName;
    std::string extraInfo;
    std::string data;
    bool last = false;
    int32_t module = 0;
    int64_t offset = 0;
};

// One AI-CPU additional information record: its header and payload.
struct AicpuRecord {
    uint16_t magic = 0;
    uint16_t level = 0;
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

template <typename Record>
struct ChannelRecords {
    std::vector<Record> records;
    size_t badRecords = 0;  // a wrong head or a size beyond the record: skipped
    size_t tornBytes = 0;   // bytes after the last whole record
};

ChannelRecords<CollectorRecord> ReadCollectorRecords(const void *bytes, size_t size);
ChannelRecords<AicpuRecord> ReadAicpuRecords(const void *bytes, size_t size);

}  // namespace devproftools

#endif

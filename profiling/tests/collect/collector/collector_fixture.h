// What the collector tests share: starting the collector as a device program
// would, and reading back what reached driver channel 145 (the stand-in
// appends every record the driver pulled or was pushed to one report file).
#ifndef DEVPROF_TESTS_COLLECTOR_FIXTURE_H
#define DEVPROF_TESTS_COLLECTOR_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zdprof_collector.h"
#include "zdprof_drv_route.h"

namespace devproftest {

// ZdprofStart with a program name and these key:value arguments.
inline int StartCollector(std::vector<std::string> args)
{
    args.insert(args.begin(), "zdprof");
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    return ZdprofStart(static_cast<int>(argv.size()), argv.data());
}

struct Channel145Record {
    std::string data;
    std::string fileName;
    bool last = false;
    int32_t module = 0;
    int64_t offset = 0;
};

// The records of `path`, in arrival order; a torn tail is a test failure the
// caller sees as a size that is no multiple of a record.
inline std::vector<Channel145Record> ReadChannel145(const std::string &path, size_t *tornBytes = nullptr)
{
    using analysis::vtvp::common::config::ProfTlv;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<Channel145Record> records;
    size_t at = 0;
    for (; at + sizeof(ProfTlv) <= bytes.size(); at += sizeof(ProfTlv)) {
        ProfTlv tlv;
        std::memcpy(&tlv, bytes.data() + at, sizeof(tlv));
        Channel145Record r;
        r.data.assign(tlv.chunk, tlv.chunkSize <= sizeof(tlv.chunk) ? tlv.chunkSize : 0);
        r.fileName.assign(tlv.fileName, strnlen(tlv.fileName, sizeof(tlv.fileName)));
        r.last = tlv.isLastChunk != 0;
        r.module = tlv.chunkModule;
        r.offset = tlv.offset;
        records.push_back(std::move(r));
    }
    if (tornBytes != nullptr) {
        *tornBytes = bytes.size() - at;
    }
    return records;
}

}  // namespace devproftest

#endif

// zdprof_channel_read <channel> <file>: lists the records a profiling route
// handed to driver sample channel <channel>, read back from <file> (the
// records laid end to end, as the driver stand-in's report file holds them).
// Channel 145 carries the collector's pieces of data files, one line each:
//   file=<name> extra=<job.device> module=<m> offset=<o> size=<n> last=<0|1> data="<start of the data>"
// channels 143 and 144 the AI-CPU additional information records:
//   level=<l> type=<t> payload=<first bytes in hex> ...
// and a last line counts them. Exit 0 when every record was whole and sane,
// 1 when one was not (it is skipped and counted), 2 for usage or an
// unreadable file (or one above 256 MiB).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "channel_records.h"

namespace {

using devproftools::AicpuRecord;
using devproftools::ChannelRecords;
using devproftools::CollectorRecord;

constexpr size_t DATA_SHOWN = 40;
constexpr std::streamoff MAX_FILE_SIZE = 256 << 20;
constexpr size_t PAYLOAD_SHOWN = 8;

// The start of a piece of data as one quoted line: control bytes escaped.
std::string Quoted(const std::string &data)
{
    std::string out = "\"";
    for (size_t i = 0; i < data.size() && i < DATA_SHOWN; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        char escaped[8];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += data.size() > DATA_SHOWN ? "\"..." : "\"";
    return out;
}

void Print(const CollectorRecord &r)
{
    std::printf("file=%s extra=%s module=%d offset=%lld size=%zu last=%d data=%s\n", r.fileName.c_str(),
                r.extraInfo.c_str(), r.module, static_cast<long long>(r.offset), r.data.size(), r.last ? 1 : 0,
                Quoted(r.data).c_str());
}

void Print(const AicpuRecord &r)
{
    std::printf("level=%u type=%u payload=", r.level, r.type);
    for (size_t i = 0; i < r.payload.size() && i < PAYLOAD_SHOWN; ++i) {
        std::printf("%02x", r.payload[i]);
    }
    std::printf(" ...\n");
}

size_t DataBytes(const ChannelRecords<CollectorRecord> &read)
{
    size_t bytes = 0;
    for (const auto &r : read.records) {
        bytes += r.data.size();
    }
    return bytes;
}

size_t DataBytes(const ChannelRecords<AicpuRecord> &read)
{
    return read.records.size() * (read.records.empty() ? 0 : read.records.front().payload.size());
}

template <typename Record>
int List(const ChannelRecords<Record> &read, unsigned channel)
{
    for (const auto &r : read.records) {
        Print(r);
    }
    std::printf("channel %u: %zu records, %zu data bytes", channel, read.records.size(), DataBytes(read));
    if (read.badRecords != 0) {
        std::printf(", %zu bad records skipped", read.badRecords);
    }
    if (read.tornBytes != 0) {
        std::printf(", %zu bytes of a torn record at the end", read.tornBytes);
    }
    std::printf("\n");
    return read.badRecords == 0 && read.tornBytes == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string channel = argc == 3 ? argv[1] : "";
    if (channel != "143" && channel != "144" && channel != "145") {
        std::fprintf(stderr, "usage: zdprof_channel_read <143|144|145> <file>\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || size > MAX_FILE_SIZE || !in.seekg(0)) {
        std::fprintf(stderr, "zdprof_channel_read: can not read %s (at most %lld bytes)\n", argv[2],
                     static_cast<long long>(MAX_FILE_SIZE));
        return 2;
    }
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const auto id = static_cast<unsigned>(std::atoi(channel.c_str()));
    if (id == 145) {
        return List(devproftools::ReadCollectorRecords(bytes.data(), bytes.size()), id);
    }
    return List(devproftools::ReadAicpuRecords(bytes.data(), bytes.size()), id);
}

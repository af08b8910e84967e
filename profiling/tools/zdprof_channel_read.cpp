// zdprof_channel_read [--files | --text <name>] <channel> <file>: lists the
// records a profiling route handed to driver sample channel <channel>, read
// back from <file> (the records laid end to end, as the driver stand-in's
// report file holds them). Channel 145 carries the collector's pieces of
// data files, one line each:
//   file=<name> extra=<job.device> module=<m> offset=<o> size=<n> last=<0|1> data="<start of the data>"
// channels 143 and 144 the AI-CPU additional information records:
//   level=<l> type=<t> payload=<first bytes in hex> ...
// and a last line counts them. --files prints one line per data file instead
// ("<name>: <n> records, <bytes> bytes", in order of arrival), --text the
// data of the file <name> as it arrived, pieces joined (channel 145 only).
// Exit 0 when every record was whole and sane, 1 when one was not (it is
// skipped and counted), 2 for usage or an unreadable file (or one above
// 256 MiB).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "channel_records.h"
#include "testsupport/helper_cli.h"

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

enum class View { RECORDS, FILES, TEXT };

struct Options {
    View view = View::RECORDS;
    std::string textOf;
    unsigned channel = 0;
    const char *path = nullptr;
};

// One line per data file, in order of its first piece.
void PrintFiles(const ChannelRecords<CollectorRecord> &read)
{
    std::vector<std::string> order;
    std::map<std::string, std::pair<size_t, size_t>> counts;  // records, bytes
    for (const auto &r : read.records) {
        auto [at, added] = counts.try_emplace(r.fileName, 0, 0);
        if (added) {
            order.push_back(r.fileName);
        }
        ++at->second.first;
        at->second.second += r.data.size();
    }
    for (const auto &name : order) {
        std::printf("%s: %zu records, %zu bytes\n", name.c_str(), counts[name].first, counts[name].second);
    }
}

template <typename Record>
int List(const ChannelRecords<Record> &read, const Options &options)
{
    const unsigned channel = options.channel;
    if constexpr (std::is_same_v<Record, CollectorRecord>) {
        if (options.view == View::TEXT) {
            for (const auto &r : read.records) {
                if (r.fileName == options.textOf) {
                    std::fwrite(r.data.data(), 1, r.data.size(), stdout);
                }
            }
            return read.badRecords == 0 && read.tornBytes == 0 ? 0 : 1;
        }
        if (options.view == View::FILES) {
            PrintFiles(read);
        }
    }
    if (options.view == View::RECORDS) {
        for (const auto &r : read.records) {
            Print(r);
        }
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

bool ParseOptions(int argc, char **argv, Options *options)
{
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--files") == 0) {
        options->view = View::FILES;
        ++at;
    } else if (at + 1 < argc && std::strcmp(argv[at], "--text") == 0) {
        options->view = View::TEXT;
        options->textOf = argv[at + 1];
        at += 2;
    }
    if (argc - at != 2) {
        return false;
    }
    const std::string channel = argv[at];
    if (channel != "143" && channel != "144" && channel != "145") {
        return false;
    }
    options->channel = static_cast<unsigned>(std::atoi(channel.c_str()));
    options->path = argv[at + 1];
    return options->view == View::RECORDS || options->channel == 145;
}

void Usage(FILE *to)
{
    std::fprintf(to, "usage: zdprof_channel_read [--files | --text <name>] <143|144|145> <file>\n"
                     "       (--files and --text for channel 145 only)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return testsupport::BadCommandLine(Usage);
    }
    const char *path = options.path;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || size > MAX_FILE_SIZE || !in.seekg(0)) {
        std::fprintf(stderr, "zdprof_channel_read: can not read %s (at most %lld bytes)\n", path,
                     static_cast<long long>(MAX_FILE_SIZE));
        return 2;
    }
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (options.channel == 145) {
        return List(devproftools::ReadCollectorRecords(bytes.data(), bytes.size()), options);
    }
    return List(devproftools::ReadAicpuRecords(bytes.data(), bytes.size()), options);
}

// The host's end of the profiling service, for the tests: serves one device,
// takes the given number of sessions one after the other and records every
// packet that arrives.
//   prof_host_receiver <device> <dir> [sessions (1)]
// <dir>/ready holds the receiver's process id once it listens; each packet
// adds one line to <dir>/receiver.log:
//   chunk file=<FileName> tag=<Tag> suffix=<TagSuffix> size=<ChunkSizeInBytes>
//         last=<0|1> module=<DataModule> ctx=<Hdr.job_ctx>
// (one line), "bad packet" or "bad frame"; "closed" ends a session. The
// bytes of each chunk are appended to <dir>/<FileName>.<Tag>.bin; a chunk
// whose name would leave <dir> (absolute, or with a ".." part) is not
// written and adds "bad name <FileName>.<Tag>".
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../host_packets.h"
#include "testsupport/helper_cli.h"

namespace {

// The peer names the file: it stays below the output folder.
bool NameStaysInside(const std::string &name)
{
    if (name.empty() || name.front() == '/') {
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: prof_host_receiver DEVICE FOLDER [SESSIONS]\n"
                 "Serves the host end of the profiling service for DEVICE, SESSIONS sessions (1)\n"
                 "one after the other: FOLDER/ready holds its process id once it listens, each\n"
                 "packet adds a line to FOLDER/receiver.log and its bytes to FOLDER/<file>.<tag>.bin.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    int device = 0;
    int sessions = 1;
    if (argc < 3 || argc > 4 || !testsupport::ParseCount(argv[1], 63, &device) || argv[2][0] == '-' ||
        (argc > 3 && (!testsupport::ParseCount(argv[3], 1000, &sessions) || sessions == 0))) {
        return testsupport::BadCommandLine(Usage);
    }
    const std::string dir = argv[2];
    // The folder is checked before any device can connect: a session taken
    // with nowhere to put it would look like an upload that worked.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "prof_host_receiver: %s: not a folder\n", dir.c_str());
        return 1;
    }
    devproftest::HostServer server(device);
    if (!server.Ok()) {
        std::fprintf(stderr, "prof_host_receiver: no server on device %d\n", device);
        return 3;
    }
    std::ofstream log(dir + "/receiver.log", std::ios::app);
    {
        std::ofstream ready(dir + "/ready.tmp");
        ready << getpid() << std::endl;
        ready.close();
        if (!ready || !log || std::rename((dir + "/ready.tmp").c_str(), (dir + "/ready").c_str()) != 0) {
            std::fprintf(stderr, "prof_host_receiver: %s: can not write\n", dir.c_str());
            return 1;
        }
    }
    bool failed = false;
    for (int n = 0; n < sessions; ++n) {
        HDC_SESSION session = server.Accept();
        if (session == nullptr) {
            std::fprintf(stderr, "prof_host_receiver: accept failed\n");
            return 4;
        }
        for (;;) {
            devproftest::HostPacket packet;
            const int ret = devproftest::ReadPacket(session, &packet, 60000);
            if (ret == -3) {
                log << "bad packet" << std::endl;
                continue;
            }
            if (ret != 0) {
                break;
            }
            auto req = devproftest::AsFileChunk(packet);
            if (packet.type != IDE_PROFILING_REQ || req == nullptr) {
                log << "bad frame" << std::endl;
                continue;
            }
            log << "chunk file=" << req->filename() << " tag=" << req->tag() << " suffix=" << req->tagsuffix()
                << " size=" << req->chunksizeinbytes() << " last=" << (req->islastchunk() ? 1 : 0)
                << " module=" << req->datamodule() << " ctx=" << req->hdr().job_ctx() << std::endl;
            const std::string name = req->filename() + "." + req->tag();
            if (!NameStaysInside(name)) {
                log << "bad name " << name << std::endl;
                continue;
            }
            std::ofstream data(dir + "/" + name + ".bin", std::ios::binary | std::ios::app);
            data.write(req->chunk().data(), static_cast<std::streamsize>(req->chunk().size()));
            data.close();
            if (!data) {
                std::fprintf(stderr, "prof_host_receiver: %s/%s.bin: write failed\n", dir.c_str(), name.c_str());
                failed = true;
            }
        }
        log << "closed" << std::endl;
        Zdx::HdcSessionClose(session);
    }
    log.close();
    if (!log) {
        std::fprintf(stderr, "prof_host_receiver: %s/receiver.log: write failed\n", dir.c_str());
        failed = true;
    }
    return failed ? 1 : 0;
}

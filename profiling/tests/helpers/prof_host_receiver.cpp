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
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../host_packets.h"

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

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        return 2;
    }
    const int device = std::atoi(argv[1]);
    const std::string dir = argv[2];
    const int sessions = argc > 3 ? std::atoi(argv[3]) : 1;
    devproftest::HostServer server(device);
    if (!server.Ok()) {
        return 3;
    }
    std::ofstream(dir + "/ready.tmp") << getpid() << std::endl;
    std::rename((dir + "/ready.tmp").c_str(), (dir + "/ready").c_str());
    std::ofstream log(dir + "/receiver.log", std::ios::app);
    for (int n = 0; n < sessions; ++n) {
        HDC_SESSION session = server.Accept();
        if (session == nullptr) {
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
            std::ofstream(dir + "/" + name + ".bin", std::ios::binary | std::ios::app)
                .write(req->chunk().data(), static_cast<std::streamsize>(req->chunk().size()));
        }
        log << "closed" << std::endl;
        Zdx::HdcSessionClose(session);
    }
    return 0;
}

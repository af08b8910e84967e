// The host's side of an HDC dump, for the tests: a server of service 13 on
// one device that answers the handshake, stores what arrives and records
// each step in <dir>/receiver.log.
//   zdump_receiver <device> <dir> [refuse | busy:<n>] [sessions (1)]
// refuse: the handshake is answered with a failure; busy:<n>: the first n
// chunks are answered "queue full".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "zdump.h"
#include "zdx_commopt.h"
#include "zdx_hdc.h"
#include "zdx_msg_proto.h"
#include "testsupport/helper_cli.h"

using Zdx::CommOptManager;

namespace {

// The stream is a parameter because main passes this function itself to both Help and
// BadCommandLine.
void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zdump_receiver DEVICE FOLDER [refuse|busy:N [SESSIONS]]\n"
                 "Serves the host's side of a dump (service 13) on DEVICE for SESSIONS sessions (1):\n"
                 "stores the chunks in FOLDER/data.bin and each step in FOLDER/receiver.log.\n"
                 "refuse answers the handshake with a failure; busy:N answers the first N chunks\n"
                 "\"queue full\".\n");
}

}  // namespace

// Exit status: 1 for an unusable folder or a failed file write, 3 when no server opens, 4 when an
// accept fails, 0 otherwise; a bad command line returns what BadCommandLine gives.
int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    int deviceId = 0;
    int sessions = 1;
    int busy = 0;
    std::string mode = argc > 3 ? argv[3] : "";
    // The argc test comes first, so argv[1] and argv[2] are read only when present. For "busy:3"
    // the parser gets the text after the fifth character, "3", and busy becomes 3. Zero sessions
    // are refused, as the accept loop would never run.
    if (argc < 3 || argc > 5 || !testsupport::ParseCount(argv[1], 63, &deviceId) || argv[2][0] == '-' ||
        (!mode.empty() && mode != "refuse" && (mode.rfind("busy:", 0) != 0 || !testsupport::ParseCount(argv[3] + 5, 1000000, &busy))) ||
        (argc > 4 && (!testsupport::ParseCount(argv[4], 1000, &sessions) || sessions == 0))) {
        return testsupport::BadCommandLine(Usage);
    }
    // The device stays text for the server option; deviceId serves only the range check above.
    std::string device = argv[1];
    std::string dir = argv[2];
    // The folder is checked before any device can connect: a session taken
    // with nowhere to put it would look like a dump that worked.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "zdump_receiver: %s: not a folder\n", dir.c_str());
        return 1;
    }
    // Appending keeps the steps of earlier runs, and each std::endl below flushes, so a test can
    // read the log while the receiver still runs.
    std::ofstream log(dir + "/receiver.log", std::ios::app);
    if (!log) {
        std::fprintf(stderr, "zdump_receiver: %s/receiver.log: can not write\n", dir.c_str());
        return 1;
    }
    bool failed = false;
    // A chunk may be as large as a message the device can write at all.
    Zdx::HdcSetMessageLimit(Zdx::HDC_MESSAGE_LIMIT_MAX);
    Zdx::RegisterHdcCommOpt();
    CommHandle server = CommOptManager::Instance().OpenServer(
        COMM_HDC, {{Zdx::OPT_SERVICE_KEY, "13"}, {Zdx::OPT_DEVICE_KEY, device}});
    if (server.session == Zdx::ZDX_OPT_INVALID_HANDLE) {
        std::fprintf(stderr, "zdump_receiver: no server on device %s\n", device.c_str());
        return 3;
    }
    // Sessions are served one at a time. The busy count is not reset between them: with busy:3 and
    // two chunks in the first session, the second session's first chunk is still answered "queue
    // full".
    for (int n = 0; n < sessions; ++n) {
        CommHandle s = CommOptManager::Instance().Accept(server);
        if (s.session == Zdx::ZDX_OPT_INVALID_HANDLE) {
            std::fprintf(stderr, "zdump_receiver: accept failed\n");
            return 4;
        }
        // Stays -1 in the log if the lookup does not set it.
        int pid = -1;
        Zdx::IdeGetPidBySession(reinterpret_cast<HDC_SESSION>(static_cast<uintptr_t>(s.session)), &pid);
        // Only a failed read leaves this loop; an end message is just logged, and reading goes on.
        for (;;) {
            void *raw = nullptr;
            int len = 0;
            int rc = CommOptManager::Instance().Read(s, &raw, &len, Zdx::COMM_OPT_BLOCK);
            if (rc != 0) {
                log << "closed" << std::endl;
                break;
            }
            Zdx::MsgProto head{};
            // The header test must come first, since the later branches rely on head. A short
            // message gets no reply.
            if (!Zdx::ReadMsgHeader(raw, static_cast<size_t>(len), &head)) {
                log << "short message of " << len << " bytes refused" << std::endl;
            } else if (head.msgType == Zdx::MSG_CTRL && head.status == Zdx::MSG_STATUS_HAND_SHAKE) {
                log << "handshake req=" << head.reqType << " pid=" << pid << std::endl;
                // Refusing changes only this answer: the session stays open, and a chunk sent
                // anyway is still handled below.
                Zdx::ZdxMsgProto::SendResponse(s, IDE_DUMP_REQ, 0,
                                               mode == "refuse" ? Zdx::MSG_STATUS_FILE_LOAD : Zdx::MSG_STATUS_DATA_END);
            } else if (head.msgType == Zdx::MSG_CTRL && head.status == Zdx::MSG_STATUS_DUMP_END) {
                log << "end len=" << len << std::endl;
            } else {
                // Any message that is neither a handshake nor an end is taken as a chunk, whatever
                // its type.
                Zdx::DumpChunkView chunk;
                if (!Zdx::ParseDumpChunk(static_cast<char *>(raw) + Zdx::MSG_HEAD_LEN, static_cast<size_t>(len) - 24,
                                         &chunk)) {
                    log << "bad chunk" << std::endl;
                } else if (busy > 0) {
                    // Only chunks that parse count down, and none of these is stored: with busy:2
                    // the third good chunk is the first in data.bin.
                    --busy;
                    log << "busy " << chunk.fileName << std::endl;
                    Zdx::ZdxMsgProto::SendResponse(s, IDE_DUMP_REQ, 0, Zdx::MSG_STATUS_DUMP_QUEUE_FULL);
                } else {
                    log << "chunk " << chunk.fileName << " bufLen=" << chunk.bufLen << " payload=" << head.sliceLen
                        << " req=" << head.reqType << " flag=" << chunk.flag << std::endl;
                    // Chunks of every name and session share one file in arrival order; the logged
                    // bufLen values give the boundaries, so 100 then 50 means bytes 0-99 and
                    // 100-149.
                    std::ofstream data(dir + "/data.bin", std::ios::binary | std::ios::app);
                    data.write(chunk.data, chunk.bufLen);
                    data.close();
                    // Tested after close, because buffered bytes may fail only when flushed.
                    if (!data) {
                        std::fprintf(stderr, "zdump_receiver: %s/data.bin: write failed\n", dir.c_str());
                        failed = true;
                    }
                    Zdx::ZdxMsgProto::SendResponse(s, IDE_DUMP_REQ, 0, Zdx::MSG_STATUS_DATA_END);
                }
            }
            // Every branch ends here, after the last use of chunk.
            Zdx::IdeXfree(raw);
        }
        CommOptManager::Instance().Close(s);
    }
    CommOptManager::Instance().CloseServer(server);
    log.close();
    if (!log) {
        std::fprintf(stderr, "zdump_receiver: %s/receiver.log: write failed\n", dir.c_str());
        failed = true;
    }
    return failed ? 1 : 0;
}

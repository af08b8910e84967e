// The host's side of an HDC dump, for the tests: a server of service 13 on
// one device that answers the handshake, stores what arrives and records
// each step in <dir>/receiver.log.
//   zdump_receiver <device> <dir> [refuse | busy:<n>] [sessions (1)]
// refuse: the handshake is answered with a failure; busy:<n>: the first n
// chunks are answered "queue full".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zdump.h"
#include "zdx_commopt.h"
#include "zdx_hdc.h"
#include "zdx_msg_proto.h"

using Zdx::CommOptManager;

int main(int argc, char **argv)
{
    if (argc < 3) {
        return 2;
    }
    std::string device = argv[1];
    std::string dir = argv[2];
    std::string mode = argc > 3 ? argv[3] : "";
    int sessions = argc > 4 ? std::atoi(argv[4]) : 1;
    int busy = mode.rfind("busy:", 0) == 0 ? std::atoi(mode.c_str() + 5) : 0;
    std::ofstream log(dir + "/receiver.log", std::ios::app);
    // A chunk may be as large as a message the device can write at all.
    Zdx::HdcSetMessageLimit(Zdx::HDC_MESSAGE_LIMIT_MAX);
    Zdx::RegisterHdcCommOpt();
    CommHandle server = CommOptManager::Instance().OpenServer(
        COMM_HDC, {{Zdx::OPT_SERVICE_KEY, "13"}, {Zdx::OPT_DEVICE_KEY, device}});
    if (server.session == Zdx::ZDX_OPT_INVALID_HANDLE) {
        return 3;
    }
    for (int n = 0; n < sessions; ++n) {
        CommHandle s = CommOptManager::Instance().Accept(server);
        if (s.session == Zdx::ZDX_OPT_INVALID_HANDLE) {
            return 4;
        }
        int pid = -1;
        Zdx::IdeGetPidBySession(reinterpret_cast<HDC_SESSION>(static_cast<uintptr_t>(s.session)), &pid);
        for (;;) {
            void *raw = nullptr;
            int len = 0;
            int rc = CommOptManager::Instance().Read(s, &raw, &len, Zdx::COMM_OPT_BLOCK);
            if (rc != 0) {
                log << "closed" << std::endl;
                break;
            }
            Zdx::MsgProto head{};
            Zdx::ReadMsgHeader(raw, static_cast<size_t>(len), &head);
            if (head.msgType == Zdx::MSG_CTRL && head.status == Zdx::MSG_STATUS_HAND_SHAKE) {
                log << "handshake req=" << head.reqType << " pid=" << pid << std::endl;
                Zdx::ZdxMsgProto::SendResponse(s, IDE_DUMP_REQ, 0,
                                               mode == "refuse" ? Zdx::MSG_STATUS_FILE_LOAD : Zdx::MSG_STATUS_DATA_END);
            } else if (head.msgType == Zdx::MSG_CTRL && head.status == Zdx::MSG_STATUS_DUMP_END) {
                log << "end len=" << len << std::endl;
            } else {
                Zdx::DumpChunkView chunk;
                if (!Zdx::ParseDumpChunk(static_cast<char *>(raw) + Zdx::MSG_HEAD_LEN, static_cast<size_t>(len) - 24,
                                         &chunk)) {
                    log << "bad chunk" << std::endl;
                } else if (busy > 0) {
                    --busy;
                    log << "busy " << chunk.fileName << std::endl;
                    Zdx::ZdxMsgProto::SendResponse(s, IDE_DUMP_REQ, 0, Zdx::MSG_STATUS_DUMP_QUEUE_FULL);
                } else {
                    log << "chunk " << chunk.fileName << " bufLen=" << chunk.bufLen << " payload=" << head.sliceLen
                        << " req=" << head.reqType << " flag=" << chunk.flag << std::endl;
                    std::ofstream(dir + "/data.bin", std::ios::binary | std::ios::app).write(chunk.data, chunk.bufLen);
                    Zdx::ZdxMsgProto::SendResponse(s, IDE_DUMP_REQ, 0, Zdx::MSG_STATUS_DATA_END);
                }
            }
            Zdx::IdeXfree(raw);
        }
        CommOptManager::Instance().Close(s);
    }
    CommOptManager::Instance().CloseServer(server);
    return 0;
}

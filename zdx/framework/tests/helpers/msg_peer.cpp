// The other end of the framework's message tests.
//   zdx_msg_peer recv-files hdc <service> <device> <dir> <count>
//   zdx_msg_peer recv-files sock <name> <dir> <count>
//       accepts one session and stores <count> files as <dir>/file<i>
//   zdx_msg_peer send-text <service> <device> <text>
//       connects over HDC and sends one data message
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "zdx_commopt.h"
#include "zdx_msg_proto.h"
#include "testsupport/helper_cli.h"

using Zdx::CommOptManager;

namespace {

// Plays the far end of a transfer in a process of its own. Receiving registers a transport, opens
// a server, accepts one session and stores the files that arrive on it; sending connects as a
// client and sends one text. Both paths go through the process-wide CommOptManager, so the
// transport has to be registered before a handle is opened. After the transfer a last blocking
// read holds the process until the other end leaves, and then the session is closed before the
// server or client it came from. Exit codes separate the stages: 3 for setup, 4 for no session, 5
// for a failed transfer.
int RecvFiles(bool hdc, const std::string &service, const std::string &device, const std::string &dir, int count)
{
    std::unique_ptr<Zdx::ZdxCommOpt> opt;
    if (hdc) {
        opt = Zdx::CreateZdxCommOpt(COMM_HDC);
    } else {
        opt = std::make_unique<Zdx::SockCommOpt>();
    }
    // Asked before registration, because CommOptsRegister takes the unique_ptr by reference and
    // may empty it.
    OptType type = opt->GetOptType();
    CommOptManager::Instance().CommOptsRegister(opt);
    CommHandle server =
        CommOptManager::Instance().OpenServer(type, {{Zdx::OPT_SERVICE_KEY, service}, {Zdx::OPT_DEVICE_KEY, device}});
    if (server.session == Zdx::ZDX_OPT_INVALID_HANDLE) {
        return 3;
    }
    CommHandle session = CommOptManager::Instance().Accept(server);
    if (session.session == Zdx::ZDX_OPT_INVALID_HANDLE) {
        return 4;
    }
    for (int i = 0; i < count; ++i) {
        // Files are numbered in order of arrival, so a count of 4 gives file0 to file3.
        std::string path = dir + "/file" + std::to_string(i);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int ret = Zdx::ZdxMsgProto::RecvFile(session, fd);
        close(fd);
        if (ret != 0) {
            std::printf("file %d: %d\n", i, ret);
            return 5;
        }
    }
    // Wait for the sender to go, so its last answer is not cut off.
    void *buf = nullptr;
    int len = 0;
    CommOptManager::Instance().Read(session, &buf, &len, Zdx::COMM_OPT_BLOCK);
    Zdx::IdeXfree(buf);
    CommOptManager::Instance().Close(session);
    CommOptManager::Instance().CloseServer(server);
    return 0;
}

int SendText(const std::string &service, const std::string &device, const std::string &text)
{
    if (!Zdx::RegisterHdcCommOpt()) {
        return 3;
    }
    // The service belongs to the client handle, the device to the connection made from it.
    CommHandle client = CommOptManager::Instance().OpenClient(COMM_HDC, {{Zdx::OPT_SERVICE_KEY, service}});
    CommHandle session = CommOptManager::Instance().Connect(client, {{Zdx::OPT_DEVICE_KEY, device}});
    if (session.session == Zdx::ZDX_OPT_INVALID_HANDLE) {
        return 4;
    }
    // The result is kept until the handles are closed, so a failed send also waits and closes
    // before it gives exit code 5.
    int ret = Zdx::ZdxMsgProto::SendMsgData(session, IDE_TRACE_REQ, Zdx::MSG_STATUS_DATA_END, text.data(),
                                            static_cast<uint32_t>(text.size()));
    // Wait for the reader to close the session.
    void *buf = nullptr;
    int len = 0;
    CommOptManager::Instance().Read(session, &buf, &len, Zdx::COMM_OPT_BLOCK);
    Zdx::IdeXfree(buf);
    CommOptManager::Instance().Close(session);
    CommOptManager::Instance().CloseClient(client);
    return ret == 0 ? 0 : 5;
}

}  // namespace

namespace {

constexpr int MAX_FILES = 10000;

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zdx_msg_peer recv-files hdc SERVICE DEVICE FOLDER COUNT\n"
                 "       zdx_msg_peer recv-files sock NAME FOLDER COUNT\n"
                 "       zdx_msg_peer send-text SERVICE DEVICE TEXT\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    // Each form is matched by its exact argument count, so a missing or extra word ends in the
    // usage text. For "recv-files hdc" that is 7: program, command, kind and four values.
    std::string cmd = argc > 1 ? argv[1] : "";
    int count = 0;
    if (cmd == "recv-files" && argc == 7 && std::string(argv[2]) == "hdc" &&
        testsupport::ParseCount(argv[6], MAX_FILES, &count)) {
        return RecvFiles(true, argv[3], argv[4], argv[5], count);
    }
    if (cmd == "recv-files" && argc == 6 && std::string(argv[2]) == "sock" &&
        testsupport::ParseCount(argv[5], MAX_FILES, &count)) {
        return RecvFiles(false, argv[3], "0", argv[4], count);
    }
    if (cmd == "send-text" && argc == 5) {
        return SendText(argv[2], argv[3], argv[4]);
    }
    return testsupport::BadCommandLine(Usage);
}

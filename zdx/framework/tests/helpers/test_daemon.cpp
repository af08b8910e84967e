// A device service for tests: registers components through the public
// functions and serves them over the HDC stand-in until SIGTERM.
//
//   zdx_test_daemon <service type> [-d <device>] <component>=<behaviour> ...
//
// <component> is a ComponentType number; behaviours:
//   reply:<a>[,<b>...]  answers each request with those texts, then the end marker
//   echo                answers with the request's payload, then the end marker
//   hold:<file>         waits until <file> exists, then the end marker
//   fail                returns -1 without an answer
//   long                long link: answers the opening message with the end
//                       marker, then echoes every message until the peer closes
//   files:<dir>         long link: takes (name message, file) pairs into <dir>
//                       (last path component of the name only)
// Prints "ready" once the server thread started; clients retry until the
// server listens.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zdx_client.h"
#include "zdx_component.h"
#include "zdx_msg_proto.h"
#include "zdx_server.h"
#include "testsupport/helper_cli.h"

namespace {

std::map<int, std::string> g_behaviours;  // set before the server starts
std::atomic<bool> g_stop{false};

std::string Payload(const void *req, uint32_t len)
{
    Zdx::MsgProto head{};
    if (!Zdx::ReadMsgHeader(req, len, &head) || len < Zdx::MSG_HEAD_LEN + head.sliceLen) {
        return "";
    }
    return std::string(static_cast<const char *>(req) + Zdx::MSG_HEAD_LEN, head.sliceLen);
}

int Reply(ZdxCommHandle h, const std::string &text)
{
    return Zdx::ZdxMsgProto::SendMsgData(*h, Zdx::GetReqTypeByComponentType(h->comp), Zdx::MSG_STATUS_DATA_END,
                                         text.data(), static_cast<uint32_t>(text.size()));
}

void LongLink(ZdxCommHandle h, std::string behaviour)
{
    h->timeout = 0;
    for (;;) {
        std::string msg;
        if (Zdx::ZdxMsgProto::GetStringMsgData(*h, msg) != 0) {
            break;
        }
        if (behaviour == "long") {
            Reply(h, msg);
            continue;
        }
        std::string dir = behaviour.substr(6);
        std::string name = msg.c_str();  // sent with its terminating zero
        size_t slash = name.rfind('/');
        name = slash == std::string::npos ? name : name.substr(slash + 1);
        std::string path = dir + "/" + (name.empty() ? "unnamed" : name);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        int ret = Zdx::ZdxMsgProto::RecvFile(*h, fd);
        if (fd >= 0) {
            close(fd);
        }
        if (ret != 0) {
            break;
        }
    }
    ZdxDestroyCommHandle(h);
}

int Process(ZdxCommHandle h, const void *req, uint32_t len)
{
    auto it = g_behaviours.find(static_cast<int>(h->comp));
    if (it == g_behaviours.end()) {
        return -1;
    }
    const std::string &b = it->second;
    if (b.rfind("reply:", 0) == 0) {
        std::string rest = b.substr(6);
        for (size_t start = 0; start <= rest.size();) {
            size_t comma = rest.find(',', start);
            std::string part = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            Reply(h, part);
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    } else if (b == "echo") {
        Reply(h, Payload(req, len));
    } else if (b.rfind("hold:", 0) == 0) {
        while (access(b.substr(5).c_str(), F_OK) != 0 && !g_stop) {
            usleep(5000);
        }
    } else if (b == "fail") {
        return -1;
    } else if (b == "long" || b.rfind("files:", 0) == 0) {
        Reply(h, FRAMEWORK_END_MSG);
        std::thread(LongLink, h, b).detach();
        return 0;
    }
    return Reply(h, FRAMEWORK_END_MSG);
}

int Init()
{
    return 0;
}

int UnInit()
{
    return 0;
}

void OnTerm(int)
{
    g_stop = true;
}

// One of the behaviours the usage lists, with what it needs after its colon:
// a word Process does not know would be served as a bare end marker, so a
// typing slip passes for a component that answers nothing.
bool KnownBehaviour(const std::string &b)
{
    for (const char *prefix : {"reply:", "hold:", "files:"}) {
        const size_t n = std::strlen(prefix);
        if (b.compare(0, n, prefix) == 0) {
            return b.size() > n;
        }
    }
    return b == "echo" || b == "fail" || b == "long";
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zdx_test_daemon SERVICE [-d DEVICE] COMPONENT=BEHAVIOUR ...\n"
                 "Registers each COMPONENT (a number) with its BEHAVIOUR (reply:A[,B...], echo,\n"
                 "hold:FILE, fail, long, files:FOLDER) and serves them until SIGTERM; prints\n"
                 "\"ready\" once the server started.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    int service = 0;
    if (argc < 3 || !testsupport::ParseCount(argv[1], 1000, &service)) {
        return testsupport::BadCommandLine(Usage);
    }
    ServerInitInfo info{service, 0, -1};
    std::vector<std::pair<int, std::string>> comps;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-d" && i + 1 < argc) {
            info.mode = 1;
            if (!testsupport::ParseCount(argv[++i], 63, &info.deviceId)) {
                return testsupport::BadCommandLine(Usage);
            }
            continue;
        }
        size_t eq = arg.find('=');
        int comp = 0;
        if (eq == std::string::npos || !testsupport::ParseCount(arg.substr(0, eq).c_str(), 1000, &comp) ||
            !KnownBehaviour(arg.substr(eq + 1))) {
            return testsupport::BadCommandLine(Usage);
        }
        comps.emplace_back(comp, arg.substr(eq + 1));
    }
    if (comps.empty()) {
        return testsupport::BadCommandLine(Usage);
    }
    for (const auto &entry : comps) {
        int comp = entry.first;
        g_behaviours[comp] = entry.second;
        if (ZdxRegisterService(service, static_cast<ComponentType>(comp), Init, Process, UnInit) != 0) {
            std::fprintf(stderr, "component %d not registered\n", comp);
            return 3;
        }
    }
    signal(SIGTERM, OnTerm);
    if (ZdxServiceStartup(info) != 0) {
        std::fprintf(stderr, "zdx_test_daemon: service %d did not start\n", service);
        return 4;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        usleep(10000);
    }
    return ZdxServiceCleanup(service) == 0 ? 0 : 5;
}

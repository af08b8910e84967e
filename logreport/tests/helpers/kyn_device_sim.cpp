// The device end of kynpureport's requests on the simulated machine: the
// configuration and log-level components, both file services and the file
// reporter's long link, served
// through the framework over the HDC stand-in for every device of the
// machine description, until SIGTERM.
//
//   kyn_device_sim <device root>
//
// Everything a device answers comes from <device root>/dev<logical id>/:
//   config.txt     the configuration a get returns ("key:value,...|...")
//   config.error   when present, every configuration request is refused
//                  with this text (isError set)
//   config.raw     when present, sent as the whole reply, byte for byte
//   level.reply    when present, the answer to every log-level request;
//                  otherwise a set answers "++OK++" and a get "[global] INFO"
//   files/<label>/ the files a fetch of <label> returns, names relative to
//                  that folder, in name order, then the list's end
//   files/report.script, ylogd.script   the file reporter's and the log
//                  daemon's long links (service 12 component 16, service 5
//                  component 15): actions described at LongLink below
//   files/<label>.script  when present, replaces the folder: one action a
//                  line, "file <name> <source>" (source relative to the
//                  device folder), "text <message>" (one message as it is),
//                  "cut <name> <source> <bytes>" (the name, then only the
//                  first bytes of the source, 0 to 64 MiB, then the link
//                  ends), "end"
// A script line whose number is not one (anything else in it, or out of its
// range) ends the program when the script is read, before any of it runs:
// the script, the line and what is wrong, then the usage, on standard error,
// exit status 2.
// Every request is appended to <device root>/requests as
// "<component> <device> <payload in hex>". Prints "ready" once every
// device's servers accept sessions.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zdx_client.h"
#include "zdx_commopt.h"
#include "zdx_component.h"
#include "zdx_device.h"
#include "zdx_hdc.h"
#include "zdx_msg_proto.h"
#include "zdx_server.h"
#include "testsupport/helper_cli.h"

namespace {

std::string g_root;

void Usage(FILE *to);

constexpr long kMaxWaitMs = 60000;
constexpr long kMaxCutBytes = 64L << 20;

// Why a script line is not one the device end reads ("" when it is): a
// number its verb takes that has anything else in it, or is out of range.
// A long link's script has more verbs with numbers than a label's.
std::string LineFault(const std::string &line, bool longLink)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    if (w.empty()) {
        return "";
    }
    const std::string &verb = w[0];
    auto number = [&](size_t at, const char *what, long min, long max) -> std::string {
        long v = 0;
        if (at < w.size() && testsupport::ParseNumber(w[at].c_str(), min, max, &v)) {
            return "";
        }
        return verb + ": " + what + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) +
               (at < w.size() ? ", not \"" + w[at] + "\"" : ", and there is none");
    };
    if (verb == "cut") {
        return number(3, "the bytes to send", 0, kMaxCutBytes);
    }
    if (!longLink) {
        return "";
    }
    if (verb == "wait") {
        return w.size() > 2 ? "wait: one number of milliseconds, nothing after it"
                            : number(1, "the milliseconds", 0, kMaxWaitMs);
    }
    if (verb == "refuse") {
        return number(1, "the code", INT32_MIN, INT32_MAX);
    }
    if (verb == "packet") {
        const std::string type = number(1, "the type", 0, UINT16_MAX);
        return type.empty() ? number(2, "the device", 0, UINT8_MAX) : type;
    }
    return "";
}

// A script is read whole before any of it runs: a slip in a line ends the
// program (standard error says where), as a bad command line does.
void CheckScript(const std::string &path, const std::string &script, bool longLink)
{
    std::istringstream lines(script);
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string fault = LineFault(line, longLink);
        if (!fault.empty()) {
            std::fprintf(stderr, "kyn_device_sim: %s: line %zu: %s\n", path.c_str(), number, fault.c_str());
            Usage(stderr);
            std::fflush(stderr);
            std::_Exit(2);
        }
    }
}
std::mutex g_requestsLock;  // guards the requests file
std::atomic<bool> g_stop{false};

struct Request {
    int device = -1;
    std::string payload;
};

Request ReadRequest(const void *req, uint32_t len)
{
    Request r;
    Zdx::MsgProto head{};
    if (Zdx::ReadMsgHeader(req, len, &head) && len >= Zdx::MSG_HEAD_LEN + head.sliceLen) {
        r.device = head.devId;
        r.payload.assign(static_cast<const char *>(req) + Zdx::MSG_HEAD_LEN, head.sliceLen);
    }
    return r;
}

void Record(ComponentType comp, const Request &r)
{
    std::ostringstream line;
    line << static_cast<int>(comp) << ' ' << r.device << ' ';
    char hex[3];
    for (unsigned char c : r.payload) {
        std::snprintf(hex, sizeof(hex), "%02x", c);
        line << hex;
    }
    std::lock_guard<std::mutex> g(g_requestsLock);
    std::ofstream(g_root + "/requests", std::ios::app) << line.str() << '\n';
}

std::string DevicePath(int device, const std::string &name)
{
    return g_root + "/dev" + std::to_string(device) + "/" + name;
}

bool ReadWhole(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

int Send(ZdxCommHandle h, cmd_class reqType, const std::string &bytes)
{
    return Zdx::ZdxMsgProto::SendMsgData(*h, reqType, Zdx::MSG_STATUS_DATA_END, bytes.data(),
                                         static_cast<uint32_t>(bytes.size()));
}

std::string ConfigInfo(bool isError, const std::string &text)
{
    std::string out(5, '\0');
    uint32_t len = static_cast<uint32_t>(text.size() + 1);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>(len >> (8 * i));
    }
    out[4] = isError ? 1 : 0;
    return out + text + std::string(1, '\0');
}

int ConfigProcess(ZdxCommHandle h, const void *req, uint32_t len)
{
    Request r = ReadRequest(req, len);
    Record(COMPONENT_KYNPUREPORT, r);
    uint32_t cmdType = 0;
    if (r.payload.size() >= 4) {
        std::memcpy(&cmdType, r.payload.data(), 4);
    }
    std::string text;
    std::string reply;
    if (ReadWhole(DevicePath(r.device, "config.raw"), &reply)) {
    } else if (ReadWhole(DevicePath(r.device, "config.error"), &text)) {
        reply = ConfigInfo(true, text);
    } else if (cmdType == 0) {
        (void)ReadWhole(DevicePath(r.device, "config.txt"), &text);
        reply = ConfigInfo(false, text);
    } else {
        reply = ConfigInfo(false, cmdType == 2 ? "Export register success" : "Set configuration success");
    }
    Send(h, IDE_KYN_REQ, reply);
    return Send(h, IDE_KYN_REQ, FRAMEWORK_END_MSG);
}

int LevelProcess(ZdxCommHandle h, const void *req, uint32_t len)
{
    Request r = ReadRequest(req, len);
    Record(COMPONENT_LOG_LEVEL, r);
    std::string answer;
    if (!ReadWhole(DevicePath(r.device, "level.reply"), &answer)) {
        answer = r.payload.rfind("SetLogLevel", 0) == 0 ? "++OK++" : "[global] INFO";
    }
    Send(h, IDE_LOG_LEVEL_REQ, answer);
    return Send(h, IDE_LOG_LEVEL_REQ, FRAMEWORK_END_MSG);
}

// Regular files below dir, relative names, in name order.
void ListFiles(const std::string &dir, const std::string &prefix, std::vector<std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        struct stat st {};
        std::string path = dir + "/" + n;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            ListFiles(path, prefix + n + "/", out);
        } else if (S_ISREG(st.st_mode)) {
            out->push_back(prefix + n);
        }
    }
}

// One file's content in chunks; bytes < size sends only that much of it and
// leaves the link without the rest.
int SendContent(ZdxCommHandle h, cmd_class reqType, const std::string &source, long bytes)
{
    int fd = open(source.c_str(), O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    int ret;
    if (bytes < 0) {
        ret = Zdx::ZdxMsgProto::SendFile(*h, reqType, 0, fd);
    } else {
        std::string data(static_cast<size_t>(bytes), '\0');
        ssize_t got = read(fd, data.data(), data.size());
        struct stat st {};
        fstat(fd, &st);
        std::unique_ptr<Zdx::MsgProto, Zdx::IdeXfreeDeleter> msg(
            Zdx::ZdxMsgProto::CreateMsgPacket(reqType, 0, data.data(), static_cast<uint32_t>(got < 0 ? 0 : got)));
        msg->status = Zdx::MSG_STATUS_FILE_LOAD;
        msg->totalLen = static_cast<uint32_t>(st.st_size);
        ret = Zdx::CommOptManager::Instance().Write(*h, msg.get(), static_cast<int>(Zdx::MSG_HEAD_LEN + msg->sliceLen),
                                                    Zdx::COMM_OPT_BLOCK);
    }
    close(fd);
    return ret;
}

// How a file list travels: a label list sends names with their terminator
// and ends with "game_over"; a named request sends bare names, ends with the
// framework's marker and waits for the host's answer to each name before
// the content.
enum class ListKind { LABEL, NAMED };

int ServeFiles(ZdxCommHandle h, cmd_class reqType, int device, const std::string &label, ListKind kind)
{
    bool named = kind == ListKind::NAMED;
    const std::string end = kind == ListKind::LABEL ? IdeDaemon::Common::Config::SEND_END_MSG : FRAMEWORK_END_MSG;
    std::string script;
    if (label.empty() || label.find('/') != std::string::npos || label == "..") {
        return Send(h, reqType, end);
    }
    const std::string scriptPath = DevicePath(device, "files/" + label + ".script");
    if (ReadWhole(scriptPath, &script)) {
        CheckScript(scriptPath, script, false);
    } else {
        std::vector<std::string> names;
        ListFiles(DevicePath(device, "files/" + label), "", &names);
        for (const auto &n : names) {
            script += "file " + n + " files/" + label + "/" + n + "\n";
        }
        script += "end\n";
    }
    h->timeout = 10000;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string verb, name, source;
        long bytes = -1;
        words >> verb;
        if (verb == "end") {
            return Send(h, reqType, end);
        }
        if (verb == "text") {
            Send(h, reqType, line.size() > 5 ? line.substr(5) : "");
            continue;
        }
        words >> name >> source;
        if (verb == "cut") {
            words >> bytes;
        }
        Send(h, reqType, kind == ListKind::LABEL ? name + std::string(1, '\0') : name);
        if (named) {
            std::string answer;
            if (Zdx::ZdxMsgProto::GetStringMsgData(*h, answer) != 0) {
                return -1;
            }
        }
        if (SendContent(h, reqType, DevicePath(device, source), bytes) != 0 || verb == "cut") {
            return 0;
        }
    }
    return 0;
}

int LabelProcess(ZdxCommHandle h, const void *req, uint32_t len)
{
    Request r = ReadRequest(req, len);
    Record(COMPONENT_GETD_FILE, r);
    return ServeFiles(h, IDE_FILE_GETD_REQ, r.device, r.payload.c_str(), ListKind::LABEL);
}

int NamedProcess(ZdxCommHandle h, const void *req, uint32_t len)
{
    Request r = ReadRequest(req, len);
    Record(COMPONENT_SYS_GET, r);
    return ServeFiles(h, IDE_SYS_GET_REQ, r.device, r.payload, ListKind::NAMED);
}

// Components whose device end went away: every later opening is refused.
std::mutex g_goneLock;
std::set<std::pair<int, int>> g_gone;  // (component, device)

bool IsGone(ComponentType comp, int device)
{
    std::lock_guard<std::mutex> g(g_goneLock);
    return g_gone.count({static_cast<int>(comp), device}) != 0;
}

void SetGone(ComponentType comp, int device)
{
    std::lock_guard<std::mutex> g(g_goneLock);
    g_gone.insert({static_cast<int>(comp), device});
}

// The how-manieth opening of a long link this is (from 1).
std::map<std::pair<int, int>, int> g_openings;

int CountOpening(ComponentType comp, int device)
{
    std::lock_guard<std::mutex> g(g_goneLock);
    return ++g_openings[{static_cast<int>(comp), device}];
}

// The opening answer of a long link: the log daemon answers a text, the file
// reporter a 256-byte result record (verdict at byte 8, reason at 128).
std::string OpeningReply(ComponentType comp, int32_t code, const std::string &reason)
{
    if (comp == COMPONENT_SYS_REPORT) {
        return code == 0 ? std::string(FRAMEWORK_END_MSG) : reason;
    }
    std::string out(256, '\0');
    for (int i = 0; i < 4; ++i) {
        out[8 + i] = static_cast<char>(static_cast<uint32_t>(code) >> (8 * i));
    }
    out.replace(128, std::min<size_t>(reason.size(), 127), reason.substr(0, 127));
    return out;
}

// One log packet: magic, type, payload length, device id, reserved bytes,
// then the text and a line end.
std::string LogPacket(uint16_t type, uint8_t devId, const std::string &text)
{
    std::string body = text + "\n";
    std::string out(40, '\0');
    const uint16_t magic = 0xB87A;
    const uint32_t len = static_cast<uint32_t>(body.size());
    out[0] = static_cast<char>(magic & 0xff);
    out[1] = static_cast<char>(magic >> 8);
    out[2] = static_cast<char>(type & 0xff);
    out[3] = static_cast<char>(type >> 8);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<char>(len >> (8 * i));
    }
    out[8] = static_cast<char>(devId);
    return out + body;
}

// A long link (log daemon: dev<id>/ylogd.script; file reporter:
// dev<id>/files/report.script; "<script>.<n>" instead for the n-th opening
// when present), one action a line, run once the host opened the link;
// without a script the link is accepted and held:
//   accept                  the opening answer that accepts the host
//   refuse <code> <reason>  an opening answer that refuses it (the log
//                           daemon sends the reason text alone); the code
//                           any int32
//   packet <type> <dev> <text>  one log packet (the text and a line end);
//                           the type 0..65535, the device 0..255
//   file/text/cut/end       as for a label (end sends the framework marker)
//   fault <event id> <assertion>  one fault event of this device into
//                           <device root>/fault_events
//   wait <ms>               a pause, 0 to 60000 ms
//   await <name>            a pause until the test puts the file <name> in
//                           the device folder (at most 60 s)
//   close                   ends the session (the device process restarted)
//   gone                    ends it and refuses every later opening
// After the script the link is held: what the host sends is recorded until
// it closes the session.
std::string LinkScript(ComponentType comp, int device)
{
    std::string script = "accept\n";
    std::string name = comp == COMPONENT_SYS_REPORT ? "ylogd.script" : "files/report.script";
    int opening = CountOpening(comp, device);
    if (IsGone(comp, device)) {
        script = "refuse 1 device gone\nclose\n";
    } else if (const std::string nth = DevicePath(device, name + "." + std::to_string(opening));
               ReadWhole(nth, &script)) {
        CheckScript(nth, script, true);
    } else if (ReadWhole(DevicePath(device, name), &script)) {
        CheckScript(DevicePath(device, name), script, true);
    }
    return script;
}

enum class Step { NEXT, DONE, ENDED };  // DONE: on to the hold; ENDED: the handle is gone

Step Act(ZdxCommHandle h, ComponentType comp, cmd_class reqType, int device, const std::string &line)
{
    std::istringstream words(line);
    std::string verb, rest;
    words >> verb;
    std::getline(words >> std::ws, rest);
    if (verb == "accept") {
        Send(h, reqType, OpeningReply(comp, 0, ""));
    } else if (verb == "refuse") {
        std::istringstream r(rest);
        int32_t code = 1;
        std::string reason;
        r >> code;
        std::getline(r >> std::ws, reason);
        Send(h, reqType, OpeningReply(comp, code, reason));
    } else if (verb == "packet") {
        std::istringstream r(rest);
        unsigned type = 0, dev = 0;
        std::string text;
        r >> type >> dev;
        std::getline(r >> std::ws, text);
        Send(h, reqType, LogPacket(static_cast<uint16_t>(type), static_cast<uint8_t>(dev), text));
    } else if (verb == "fault") {
        std::lock_guard<std::mutex> g(g_requestsLock);
        std::ofstream(g_root + "/fault_events", std::ios::app) << device << ' ' << rest << '\n';
    } else if (verb == "wait") {
        long ms = 0;
        std::istringstream(rest) >> ms;  // one number of 0..60000, checked with the script
        usleep(static_cast<useconds_t>(ms) * 1000U);
    } else if (verb == "await") {
        const std::string flag = DevicePath(device, rest);
        for (int i = 0; i < 600 && access(flag.c_str(), F_OK) != 0; ++i) {
            usleep(100000);
        }
    } else if (verb == "close" || verb == "gone") {
        if (verb == "gone") {
            SetGone(comp, device);
        }
        ZdxDestroyCommHandle(h);
        return Step::ENDED;
    } else if (verb == "end") {
        Send(h, reqType, FRAMEWORK_END_MSG);
    } else if (verb == "text") {
        Send(h, reqType, rest);
    } else if (verb == "file" || verb == "cut") {
        std::istringstream r(rest);
        std::string file, source;
        long bytes = -1;
        r >> file >> source;
        if (verb == "cut") {
            r >> bytes;
        }
        Send(h, reqType, file);
        if (SendContent(h, reqType, DevicePath(device, source), bytes) != 0 || verb == "cut") {
            return Step::DONE;
        }
    }
    return Step::NEXT;
}

// The rest of the script, then the hold.
void LongLink(ZdxCommHandle h, ComponentType comp, cmd_class reqType, int device, std::string script)
{
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        Step step = Act(h, comp, reqType, device, line);
        if (step == Step::ENDED) {
            return;
        }
        if (step == Step::DONE) {
            break;
        }
    }
    h->timeout = 0;
    for (std::string msg; Zdx::ZdxMsgProto::GetStringMsgData(*h, msg) == 0;) {
        Record(comp, Request{device, msg});
    }
    ZdxDestroyCommHandle(h);
}

// The opening answer (a first "accept" or "refuse") goes out from the
// server's own thread, as soon as the request is read: the host waits for it
// only a second, and a thread started first may not run that soon on a
// loaded machine. The rest runs on a thread of its own.
void OpenLongLink(ZdxCommHandle h, ComponentType comp, cmd_class reqType, int device)
{
    h->timeout = 10000;
    std::string script = LinkScript(comp, device);
    const std::string first = script.substr(0, script.find('\n'));
    if (first.rfind("accept", 0) == 0 || first.rfind("refuse", 0) == 0) {
        (void)Act(h, comp, reqType, device, first);
        script.erase(0, first.size() + 1);
    }
    std::thread(LongLink, h, comp, reqType, device, std::move(script)).detach();
}

int ReportProcess(ZdxCommHandle h, const void *req, uint32_t len)
{
    Request r = ReadRequest(req, len);
    Record(COMPONENT_FILE_REPORT, r);
    OpenLongLink(h, COMPONENT_FILE_REPORT, IDE_FILE_REPORT_REQ, r.device);
    return 0;
}

int YlogdProcess(ZdxCommHandle h, const void *req, uint32_t len)
{
    Request r = ReadRequest(req, len);
    Record(COMPONENT_SYS_REPORT, r);
    OpenLongLink(h, COMPONENT_SYS_REPORT, IDE_SYS_REPORT_REQ, r.device);
    return 0;
}

int Nothing()
{
    return 0;
}

// A session reaches every device's server of the service.
bool Listening(drvHdcServiceType service)
{
    HDC_CLIENT client = Zdx::HdcClientCreate(service);
    if (client == nullptr) {
        return false;
    }
    bool all = true;
    uint32_t num = 0;
    uint32_t ids[64] = {0};
    if (drvGetDevNum(&num) != 0 || num > 64 || drvGetDeviceLocalIDs(ids, num) != 0) {
        all = false;
    }
    for (uint32_t i = 0; all && i < num; ++i) {
        HDC_SESSION s = nullptr;
        all = Zdx::HdcSessionConnect(0, static_cast<int>(ids[i]), client, &s) == 0;
        if (all) {
            (void)Zdx::HdcSessionClose(s);
        }
    }
    (void)Zdx::HdcClientDestroy(client);
    return all;
}

void OnTerm(int)
{
    g_stop = true;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: kyn_device_sim DEVICE-ROOT\n"
                 "Serves the device end of kynpureport on the simulated machine, its files and\n"
                 "replies below DEVICE-ROOT; prints \"ready\" when it listens, runs until SIGTERM.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        Usage(stderr);
        return 2;
    }
    g_root = argv[1];
    struct Row {
        drvHdcServiceType service;
        ComponentType comp;
        ZdxComponentProcessFunc process;
    };
    const Row rows[] = {
        {HDC_SERVICE_TYPE_IDE_FILE_TRANS, COMPONENT_KYNPUREPORT, ConfigProcess},
        {HDC_SERVICE_TYPE_IDE_FILE_TRANS, COMPONENT_LOG_LEVEL, LevelProcess},
        {HDC_SERVICE_TYPE_IDE_FILE_TRANS, COMPONENT_GETD_FILE, LabelProcess},
        {HDC_SERVICE_TYPE_IDE_FILE_TRANS, COMPONENT_FILE_REPORT, ReportProcess},
        {HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET, NamedProcess},
        {HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_REPORT, YlogdProcess},
    };
    for (const auto &row : rows) {
        if (ZdxRegisterService(row.service, row.comp, Nothing, row.process, Nothing) != 0) {
            std::fprintf(stderr, "component %d not registered\n", static_cast<int>(row.comp));
            return 3;
        }
    }
    signal(SIGTERM, OnTerm);
    for (drvHdcServiceType service : {HDC_SERVICE_TYPE_IDE_FILE_TRANS, HDC_SERVICE_TYPE_LOG}) {
        if (ZdxServiceStartup(ServerInitInfo{service, 0, -1}) != 0) {
            std::fprintf(stderr, "kyn_device_sim: service %d did not start\n", static_cast<int>(service));
            return 4;
        }
    }
    for (drvHdcServiceType service : {HDC_SERVICE_TYPE_IDE_FILE_TRANS, HDC_SERVICE_TYPE_LOG}) {
        while (!Listening(service) && !g_stop) {
            usleep(2000);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        usleep(10000);
    }
    (void)ZdxServiceCleanup(HDC_SERVICE_TYPE_IDE_FILE_TRANS);
    (void)ZdxServiceCleanup(HDC_SERVICE_TYPE_LOG);
    return 0;
}

// The host end of the trace protocol as tests and the demo play it, in a
// process of its own, over the framework's client calls (HDC service 7).
// One command per line on standard input, one or more answer lines on
// standard output:
//   hello <dev>            a hello on a short link
//   end <dev>              an end request on a short link
//   short <dev> <hex>      any request body on a short link
//       each reply is printed, then "marker" (the end marker arrived),
//       "closed" (the device closed the link), "timeout" or "rc <n>"
//   open <dev> <ms>|none   a long link, then its start message with that
//                          time-out (none: no start message): "open ok|failed"
//   read <ms>              one message of the long link, or "timeout",
//                          "closed", "rc <n>", "no-link"
//   drain                  reads the long link until it ends, as a host tool
//                          that keeps up: "drained <messages> <how it ended>"
//   pace <every> <for>     a host that reads slowly but steadily: one message
//                          of the long link every <every> ms (on a beat,
//                          whatever a read took) for <for> ms:
//                          "paced <messages> <longest ms between two> <how it
//                          ended: ok, or as read>"
//   close                  closes the long link: "closed-link"
//   drip <dev> <ms>        a connection that sends the first request a
//                          fragment of one byte every <ms>, never the last,
//                          until the device closes it: "dripping", then
//                          "drip ended"
//   pid                    "pid <own process id>"
// A line it does not read (an unknown command, a word missing or too many, a
// number with anything else in it or out of its range: a device 0..63, a
// time of its own 0..600000 ms, a start message's time-out any int32) ends
// it: what is wrong and the usage on standard error, exit status 2.
// Replies: "hello magic=<m> version=<v> feature=<f>" (48-byte hello),
// "end-msg" (32-byte end), "event seq=<s> dev=<d> pid=<p> name=<n>
// time=<t> save=<t> len=<n> data=<hex>", "marker", else "reply <len> <hex>".
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trace_msg.h"
#include "zdx_client.h"
#include "zdx_commopt.h"
#include "zdx_hdc.h"
#include "zdx_msg_proto.h"
#include "zdx_types.h"
#include "testsupport/helper_cli.h"

namespace {

constexpr drvHdcServiceType kTraceService = static_cast<drvHdcServiceType>(7);
constexpr int32_t kShortWaitMs = 5000;
constexpr int32_t kDrainIdleMs = 30000;
constexpr uint32_t kReadCapacity = 1 << 20;

std::string Hex(const char *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        out += digits[static_cast<unsigned char>(data[i]) >> 4];
        out += digits[static_cast<unsigned char>(data[i]) & 15];
    }
    return out;
}

bool Unhex(const std::string &hex, std::string *out)
{
    if (hex.size() % 2 != 0) {
        return false;
    }
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Two digits each: strtol alone would take a sign or a blank too.
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return false;
        }
        out->push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

template <typename Record>
std::string Bytes(const Record &r)
{
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

std::string Describe(const std::string &msg)
{
    if (msg == std::string(kFrameworkEndMsg, kFrameworkEndMsgLen)) {
        return "marker";
    }
    const auto type = msg.empty() ? 0 : static_cast<uint8_t>(msg[0]);
    if (type == kTraceMsgHello && msg.size() == sizeof(TraceHelloMsg)) {
        TraceHelloMsg h;
        std::memcpy(&h, msg.data(), sizeof h);
        return "hello magic=" + std::to_string(h.magic) + " version=" + std::to_string(h.version) +
               " feature=" + std::to_string(h.featureFlag);
    }
    if (type == kTraceMsgEnd && msg.size() == sizeof(TraceEndMsg)) {
        return "end-msg";
    }
    if (type == kTraceMsgEvent && msg.size() >= kTraceEventHeadSize) {
        TraceEventMsg e;
        std::memcpy(&e, msg.data(), sizeof e);
        if (e.bufLen == msg.size() - kTraceEventHeadSize) {
            e.eventName[sizeof e.eventName - 1] = '\0';
            e.eventTime[sizeof e.eventTime - 1] = '\0';
            return "event seq=" + std::to_string(e.seqFlag) + " dev=" + std::to_string(e.devId) +
                   " pid=" + std::to_string(e.pid) + " name=" + e.eventName + " time=" + e.eventTime +
                   " save=" + std::to_string(e.saveType) + " len=" + std::to_string(e.bufLen) +
                   " data=" + Hex(msg.data() + kTraceEventHeadSize, e.bufLen);
        }
    }
    return "reply " + std::to_string(msg.size()) + " " + Hex(msg.data(), msg.size());
}

std::string ReadEnd(int rc);

// One message of a link: its description, or how the read ended.
std::string ReadOne(ZdxCommHandle handle, int32_t waitMs, bool *ended)
{
    std::vector<char> buf(kReadCapacity);
    char *p = buf.data();
    uint32_t len = kReadCapacity;
    const int rc = ZdxRecvMsg(handle, &p, &len, waitMs);
    *ended = rc != 0;
    return rc == 0 ? Describe(std::string(buf.data(), len)) : ReadEnd(rc);
}

// How a read that brought no message ended.
std::string ReadEnd(int rc)
{
    switch (rc) {
    case IDE_DAEMON_UNKNOW_ERROR:
        return "closed";
    case IDE_DAEMON_HDC_TIMEOUT:
        return "timeout";
    default:
        return "rc " + std::to_string(rc);
    }
}

// A request on a connection of its own; every reply printed until the end
// marker or the link's end.
void ShortLink(int32_t dev, const std::string &body)
{
    HDC_CLIENT client = Zdx::HdcClientCreate(kTraceService);
    HDC_SESSION session = nullptr;
    if (client == nullptr || Zdx::HdcSessionConnect(0, dev, client, &session) != 0) {
        if (client != nullptr) {
            (void)Zdx::HdcClientDestroy(client);
        }
        std::cout << "connect failed" << std::endl;
        return;
    }
    auto *handle = static_cast<CommHandle *>(Zdx::IdeXmalloc(sizeof(CommHandle)));
    *handle = CommHandle{COMM_HDC, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session)), COMPONENT_TRACE, 0,
                         client};
    if (Zdx::ZdxMsgProto::SendMsgData(*handle, IDE_TRACE_REQ, Zdx::MSG_STATUS_DATA_END, body.data(),
                                      static_cast<uint32_t>(body.size())) != 0) {
        std::cout << "send failed" << std::endl;
    } else {
        for (bool ended = false; !ended;) {
            std::string line = ReadOne(handle, kShortWaitMs, &ended);
            ended = ended || line == "marker";
            std::cout << line << std::endl;
        }
    }
    ZdxDestroyCommHandle(handle);
}

// A peer that keeps a request open for ever: one-byte fragments, none the
// last, until a send fails or the device closed the session.
void Drip(int32_t dev, int32_t everyMs)
{
    HDC_CLIENT client = Zdx::HdcClientCreate(kTraceService);
    HDC_SESSION session = nullptr;
    if (client == nullptr || Zdx::HdcSessionConnect(0, dev, client, &session) != 0) {
        (void)Zdx::HdcClientDestroy(client);
        std::cout << "connect failed" << std::endl;
        return;
    }
    std::cout << "dripping" << std::endl;
    char fragment[Zdx::HDC_PACKET_RESERVED + 1] = {};
    const uint32_t len = 1;
    std::memcpy(fragment, &len, sizeof len);
    std::memcpy(fragment + 4, &Zdx::HDC_PACKET_TYPE, sizeof Zdx::HDC_PACKET_TYPE);
    for (bool open = true; open;) {
        drvHdcMsg *msg = nullptr;
        open = drvHdcAllocMsg(session, &msg, 1) == 0 &&
               drvHdcAddMsgBuffer(msg, fragment, static_cast<int>(sizeof fragment)) == 0 &&
               halHdcSend(session, msg, HDC_FLAG_WAIT, 0) == 0;
        if (msg != nullptr) {
            (void)drvHdcFreeMsg(msg);
        }
        for (int32_t waited = 0; open && waited < everyMs; waited += 50) {
            int status = 0;
            open = halHdcGetSessionAttr(session, HDC_SESSION_ATTR_STATUS, &status) == 0 &&
                   status != HDC_SESSION_STATUS_CLOSE;
            usleep(50 * 1000);
        }
    }
    (void)Zdx::HdcSessionClose(session);
    (void)Zdx::HdcClientDestroy(client);
    std::cout << "drip ended" << std::endl;
}

// Numbers of a command: a device id, a time-out as the start message
// carries it (any int32: the device end judges it), and a time of our own.
constexpr long kMaxDevice = 63;
constexpr long kMaxOwnMs = 600000;

class HostClient {
public:
    ~HostClient() { Close(); }

    // Runs one command line; false, with why in *error, when the line is
    // none this client reads (an unknown verb, a missing or extra word, a
    // number it does not take).
    bool Command(const std::string &line, std::string *error)
    {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            return true;  // a line of blanks alone (a CR of a CR LF end too), as an empty one
        }
        const std::string verb = w[0];
        auto words = [&](size_t n) {
            if (w.size() == n + 1) {
                return true;
            }
            *error = verb + " takes " + std::to_string(n) + (n == 1 ? " word" : " words");
            return false;
        };
        auto number = [&](size_t at, const char *what, long min, long max, int32_t *out) {
            long v = 0;
            if (!testsupport::ParseNumber(w[at].c_str(), min, max, &v)) {
                *error = verb + ": " + what + " must be a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not \"" + w[at] + "\"";
                return false;
            }
            *out = static_cast<int32_t>(v);
            return true;
        };
        int32_t dev = 0;
        if (verb == "hello" || verb == "end") {
            if (!words(1) || !number(1, "the device", 0, kMaxDevice, &dev)) {
                return false;
            }
            if (verb == "hello") {
                TraceHelloMsg h{};
                h.msgType = kTraceMsgHello;
                h.magic = kTraceHelloMagic;
                h.version = kTraceHelloVersion;
                ShortLink(dev, Bytes(h));
            } else {
                TraceEndMsg e{};
                e.msgType = kTraceMsgEnd;
                ShortLink(dev, Bytes(e));
            }
        } else if (verb == "short") {
            std::string body;
            if (!words(2) || !number(1, "the device", 0, kMaxDevice, &dev)) {
                return false;
            }
            if (!Unhex(w[2], &body)) {
                *error = "short: the body must be pairs of hexadecimal digits, not \"" + w[2] + "\"";
                return false;
            }
            ShortLink(dev, body);
        } else if (verb == "open") {
            int32_t wait = 0;
            if (!words(2) || !number(1, "the device", 0, kMaxDevice, &dev) ||
                (w[2] != "none" && !number(2, "the time-out (or none)", INT32_MIN, INT32_MAX, &wait))) {
                return false;
            }
            Open(dev, w[2] != "none", wait);
        } else if (verb == "read") {
            int32_t ms = 0;
            if (!words(1) || !number(1, "the wait in ms", 0, kMaxOwnMs, &ms)) {
                return false;
            }
            bool ended = false;
            std::cout << (link_ != nullptr ? ReadOne(link_, ms, &ended) : "no-link") << std::endl;
        } else if (verb == "drain") {
            if (!words(0)) {
                return false;
            }
            Drain();
        } else if (verb == "pace") {
            int32_t every = 0;
            int32_t total = 0;
            if (!words(2) || !number(1, "the beat in ms", 0, kMaxOwnMs, &every) ||
                !number(2, "the time in ms", 0, kMaxOwnMs, &total)) {
                return false;
            }
            Pace(every, total);
        } else if (verb == "close") {
            if (!words(0)) {
                return false;
            }
            Close();
            std::cout << "closed-link" << std::endl;
        } else if (verb == "drip") {
            int32_t ms = 0;
            if (!words(2) || !number(1, "the device", 0, kMaxDevice, &dev) ||
                !number(2, "the pause in ms", 1, kMaxOwnMs, &ms)) {
                return false;
            }
            Drip(dev, ms);
        } else if (verb == "pid") {
            if (!words(0)) {
                return false;
            }
            std::cout << "pid " << getpid() << std::endl;
        } else {
            *error = "no command \"" + verb + "\"";
            return false;
        }
        return true;
    }

private:
    void Open(int32_t dev, bool withStart, int32_t timeout)
    {
        Close();
        link_ = ZdxCreateCommHandle(kTraceService, dev, COMPONENT_TRACE);
        if (link_ != nullptr && withStart) {
            TraceStartMsg start{};
            start.timeout = timeout;
            if (ZdxSendMsg(link_, reinterpret_cast<const char *>(&start), sizeof start) != 0) {
                Close();
            }
        }
        std::cout << (link_ != nullptr ? "open ok" : "open failed") << std::endl;
    }
    void Drain()
    {
        size_t count = 0;
        std::string last = "no-link";
        for (bool ended = link_ == nullptr; !ended;) {
            last = ReadOne(link_, kDrainIdleMs, &ended);
            count += ended ? 0 : 1;
        }
        std::cout << "drained " << count << " " << last << std::endl;
    }
    void Pace(int32_t everyMs, int32_t forMs)
    {
        using Clock = std::chrono::steady_clock;
        size_t count = 0;
        long long longest = 0;
        std::string how = link_ != nullptr ? "ok" : "no-link";
        std::vector<char> buf(kReadCapacity);
        const auto start = Clock::now();
        auto previous = start;
        // Reads fall due on a fixed beat, not a fixed rest after each read:
        // a host kept off the processor for a while reads at once when it
        // runs again, so the time it lost never adds to its gaps.
        auto due = start;
        while (link_ != nullptr && Clock::now() - start < std::chrono::milliseconds(forMs)) {
            char *p = buf.data();
            uint32_t len = kReadCapacity;
            const int rc = ZdxRecvMsg(link_, &p, &len, kDrainIdleMs);
            if (rc != 0) {
                how = ReadEnd(rc);
                break;
            }
            const auto now = Clock::now();
            longest = std::max<long long>(
                longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - previous).count());
            previous = now;
            count++;
            due = std::max(due + std::chrono::milliseconds(everyMs), now - std::chrono::milliseconds(everyMs));
            std::this_thread::sleep_until(due);
        }
        std::cout << "paced " << count << " " << longest << " " << how << std::endl;
    }
    void Close()
    {
        if (link_ != nullptr) {
            ZdxDestroyCommHandle(link_);
            link_ = nullptr;
        }
    }

    ZdxCommHandle link_ = nullptr;
};


void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: ztrace_host_client\n"
                 "The host end of the trace protocol: one command a line on standard input (hello,\n"
                 "end, short, open, read, drain, pace, close, drip, pid), the answers on standard\n"
                 "output. A line it does not read ends it with exit status 2.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 1) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    if (!Zdx::RegisterHdcCommOpt()) {
        std::cout << "no transport" << std::endl;
        return 1;
    }
    HostClient client;
    size_t number = 0;
    for (std::string line; std::getline(std::cin, line);) {
        ++number;
        std::string error;
        if (!line.empty() && !client.Command(line, &error)) {
            std::cout.flush();
            std::fprintf(stderr, "ztrace_host_client: line %zu: %s\n", number, error.c_str());
            return testsupport::BadCommandLine(Usage);
        }
    }
    return 0;
}

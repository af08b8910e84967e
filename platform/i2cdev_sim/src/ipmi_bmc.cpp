/*
 * Answers IPMI requests from settings alone: a send request builds its answer at once and queues
 * it under the descriptor, and a later receive request takes the oldest one off. The interposer
 * asks IpmiClaims and then IpmiOpenError about a path, opens /dev/null in its place and hands that
 * descriptor to IpmiAdopt. The queue created there marks the descriptor as owned, which routes its
 * ioctl() calls here until IpmiForget drops it at close. Queues and reset-state counters are
 * shared by the process under one mutex.
 */
#include "ipmi_bmc.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "seam/sysroot.h"
#include "sim/sim.h"

namespace zsim {

namespace {

const char *const kNodes[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev0", "/dev/ipmidev/0"};

struct Bmc {
    std::mutex mu;  // guards every field
    std::map<int, std::deque<std::vector<unsigned char>>> answers;  // per descriptor
    // Counts on across closing and reopening the node, so a list of states continues where it
    // stopped; another description file has its own count.
    std::map<std::string, size_t> stateQueries;  // per machine description file
};

Bmc &TheBmc()
{
    static Bmc *bmc = new Bmc();  // outlives every caller
    return *bmc;
}

const std::string *Key(const char *key)
{
    const Section *s = Current()->Find("bmc");
    return s != nullptr ? s->Get(key) : nullptr;
}

long long Number(const char *key, long long fallback)
{
    const std::string *v = Key(key);
    auto n = v != nullptr ? ParseInt(*v) : std::nullopt;
    return n ? *n : fallback;
}

bool Fails(const char *what)
{
    const std::string *v = Key("fail");
    return v != nullptr && *v == what;
}

int Fail(int err)
{
    errno = err;
    return -1;
}

void Log(const ipmi_msg &msg, const char *how, long msgid)
{
    const char *path = std::getenv("ZENTRA_SIM_IPMI_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    char head[80];
    std::snprintf(head, sizeof(head), "netfn 0x%02x cmd 0x%02x %s msgid %ld:", msg.netfn, msg.cmd, how, msgid);
    std::string line(head);
    for (unsigned short i = 0; i < msg.data_len && msg.data != nullptr; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof(byte), " %02x", msg.data[i]);
        line += byte;
    }
    line += "\n";
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, line.data(), line.size());
        (void)n;
        ::close(fd);
    }
}

// Builds the completion code, the first three request bytes (0 for those not sent) and, for two
// kinds of request, one value byte. The caller holds b.mu, since the state counter moves here.
std::vector<unsigned char> Answer(Bmc &b, const ipmi_msg &msg)
{
    std::vector<unsigned char> out{static_cast<unsigned char>(Number("completion", 0))};
    for (int i = 0; i < 3; ++i) {
        out.push_back(msg.data_len > i && msg.data != nullptr ? msg.data[i] : 0);
    }
    unsigned char sub = msg.data_len > 3 && msg.data != nullptr ? msg.data[3] : 0;
    if (msg.cmd == 0x93 && sub == 0x54) {
        const std::string *list = Key("reset_state");
        auto states = list != nullptr ? ParseIntList(*list) : std::nullopt;
        // The counter advances even without a list. With items 1 and 2, n runs 0, 1, 2 and the
        // states are 1, 2, 2.
        size_t n = b.stateQueries[MachinePath()]++;
        unsigned char state = 0;
        if (states && !states->empty()) {
            state = static_cast<unsigned char>((*states)[n < states->size() ? n : states->size() - 1]);
        }
        out.push_back(state);
    } else if (msg.cmd == 0x92 && msg.data_len >= 10) {
        // Low byte first: bytes 0x05 and 0x01 give 0x0105, so the key looked up is cpld.261.
        unsigned int number = msg.data[8] | (msg.data[9] << 8);
        out.push_back(static_cast<unsigned char>(Number(("cpld." + std::to_string(number)).c_str(), 0)));
    }
    // Cutting comes last, so it can also remove echoed bytes: a count of 2 leaves the completion
    // code and one request byte, and 0 leaves an empty answer that is still queued.
    long long cut = Number("answer_length", -1);
    if (cut >= 0 && static_cast<size_t>(cut) < out.size()) {
        out.resize(static_cast<size_t>(cut));
    }
    return out;
}

int Send(int fd, const ipmi_req *req, const char *how)
{
    if (req == nullptr || req->addr == nullptr || req->addr_len < sizeof(ipmi_system_interface_addr)) {
        return Fail(EINVAL);
    }
    const auto *addr = reinterpret_cast<const ipmi_system_interface_addr *>(req->addr);
    if (addr->addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE || addr->channel != IPMI_BMC_CHANNEL) {
        return Fail(EINVAL);
    }
    // Logged before the simulated failure, so a refused send still shows, and before the lock: Log
    // closes its file through this library's close(), which calls IpmiForget and would block on
    // the same non-recursive mutex.
    Log(req->msg, how, req->msgid);
    if (Fails("send")) {
        return Fail(EIO);
    }
    Bmc &b = TheBmc();
    std::lock_guard<std::mutex> lock(b.mu);
    b.answers[fd].push_back(Answer(b, req->msg));
    return 0;
}

int Receive(int fd, ipmi_recv *recv)
{
    if (recv == nullptr || recv->msg.data == nullptr) {
        return Fail(EFAULT);
    }
    if (Fails("receive")) {
        return Fail(EIO);
    }
    Bmc &b = TheBmc();
    std::lock_guard<std::mutex> lock(b.mu);
    auto &queue = b.answers[fd];
    if (queue.empty()) {
        return Fail(EAGAIN);
    }
    std::vector<unsigned char> answer = queue.front();
    queue.pop_front();
    recv->recv_type = IPMI_RESPONSE_RECV_TYPE;
    // The answer is already off the queue, so what does not fit is lost: 5 bytes into room for 3
    // copy 3, set data_len to 3 and return EMSGSIZE.
    size_t n = answer.size() < recv->msg.data_len ? answer.size() : recv->msg.data_len;
    std::memcpy(recv->msg.data, answer.data(), n);
    recv->msg.data_len = static_cast<unsigned short>(n);
    return n < answer.size() ? Fail(EMSGSIZE) : 0;
}

}  // namespace

bool IpmiClaims(const char *path)
{
    if (path == nullptr) {
        return false;
    }
    for (const char *node : kNodes) {
        std::string full = zentra::SysPath(node);
        if (!full.empty() && full == path) {
            struct stat st;
            // A regular file is required, so a real character device at this path is left to the C
            // library.
            return stat(path, &st) == 0 && S_ISREG(st.st_mode);
        }
    }
    return false;
}

int IpmiOpenError(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return ENOENT;
    }
    return (st.st_mode & 0444) == 0 ? EACCES : 0;
}

void IpmiAdopt(int fd)
{
    Bmc &b = TheBmc();
    std::lock_guard<std::mutex> lock(b.mu);
    // Creates the entry IpmiOwns looks for and drops answers left under a reused descriptor
    // number.
    b.answers[fd].clear();
}

bool IpmiOwns(int fd)
{
    Bmc &b = TheBmc();
    std::lock_guard<std::mutex> lock(b.mu);
    return b.answers.count(fd) != 0;
}

void IpmiForget(int fd)
{
    Bmc &b = TheBmc();
    std::lock_guard<std::mutex> lock(b.mu);
    b.answers.erase(fd);
}

int IpmiIoctl(int fd, unsigned long request, void *arg)
{
    switch (request) {
        case IPMICTL_GET_MY_ADDRESS_CMD:
            if (arg == nullptr) {
                return Fail(EFAULT);
            }
            if (Fails("address")) {
                return Fail(EIO);
            }
            *static_cast<unsigned int *>(arg) = 0x20;
            return 0;
        case IPMICTL_SEND_COMMAND:
            return Send(fd, static_cast<ipmi_req *>(arg), "send");
        case IPMICTL_SEND_COMMAND_SETTIME: {
            auto *timed = static_cast<ipmi_req_settime *>(arg);
            // The timing fields have no effect; a null argument stays null for Send to refuse with
            // EINVAL.
            return Send(fd, timed != nullptr ? &timed->req : nullptr, "settime");
        }
        case IPMICTL_RECEIVE_MSG_TRUNC:
            return Receive(fd, static_cast<ipmi_recv *>(arg));
        default:
            return Fail(ENOTTY);
    }
}

}  // namespace zsim

/*
 * Keeps the fan's settings as key = value lines in the node file itself, so they outlive the
 * process and can be changed from outside between requests. Each PwmIoctl call loads the file into
 * a map, answers from it or changes it, and writes it back after a change. The set of adopted
 * descriptors decides which ioctl() calls arrive here; they all work on the same file.
 */
#include "pwm_dev.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "seam/sysroot.h"

namespace zsim {

namespace {

constexpr char kNode[] = "/dev/pwm";
constexpr unsigned long kQueryDutyRatio = 0x80047000UL;
constexpr unsigned long kSetDutyRatio = 0x40047001UL;
constexpr unsigned long kQueryMode = 0x80047002UL;
constexpr unsigned long kSetMode = 0x40047003UL;
constexpr unsigned long kSetEnable = 0x40047004UL;

struct DutyRatioArg {
    uint32_t channel;
    uint32_t ratio;
};

struct Pwm {
    std::mutex mu;  // guards fds and every read-modify-write of the node file
    std::set<int> fds;
};

Pwm &ThePwm()
{
    static Pwm *pwm = new Pwm();  // outlives every caller
    return *pwm;
}

using Values = std::map<std::string, std::string>;

// Starts from the defaults and lets the file override them, so a missing or empty file still gives
// full settings; a repeated key keeps its last value.
Values Load(const std::string &path)
{
    Values v{{"mode", "1"}, {"duty_ratio", "100"}, {"output", "1"}};
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        auto trim = [](std::string s) {
            size_t b = s.find_first_not_of(" \t");
            size_t e = s.find_last_not_of(" \t\r");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        v[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return v;
}

// Writes the keys in sorted order and keeps unknown ones, as well as fail, but lines without '='
// are gone after a set request.
void Store(const std::string &path, const Values &v)
{
    std::ostringstream text;
    for (const auto &[key, value] : v) {
        text << key << " = " << value << "\n";
    }
    std::ofstream(path, std::ios::trunc) << text.str();
}

uint32_t Number(const Values &v, const char *key)
{
    auto it = v.find(key);
    // Base 0 accepts both notations: 0x50 and 80 give the same number.
    return it == v.end() ? 0 : static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 0));
}

int Fail(int err)
{
    errno = err;
    return -1;
}

}  // namespace

bool PwmClaims(const char *path)
{
    if (path == nullptr) {
        return false;
    }
    std::string node = zentra::SysPath(kNode);
    struct stat st;
    return !node.empty() && node == path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void PwmAdopt(int fd)
{
    Pwm &p = ThePwm();
    std::lock_guard<std::mutex> lock(p.mu);
    p.fds.insert(fd);
}

bool PwmOwns(int fd)
{
    Pwm &p = ThePwm();
    std::lock_guard<std::mutex> lock(p.mu);
    return p.fds.count(fd) != 0;
}

void PwmForget(int fd)
{
    Pwm &p = ThePwm();
    std::lock_guard<std::mutex> lock(p.mu);
    p.fds.erase(fd);
}

int PwmIoctl(int, unsigned long request, void *arg)
{
    Pwm &p = ThePwm();
    std::lock_guard<std::mutex> lock(p.mu);
    const std::string path = zentra::SysPath(kNode);
    Values v = Load(path);
    auto fail = v.find("fail");
    // Checked before the argument, so a request chosen to fail gives EIO even with a null pointer
    // and leaves the file untouched.
    if (fail != v.end() && std::strtoul(fail->second.c_str(), nullptr, 0) == request) {
        return Fail(EIO);
    }
    // Null is a valid value for kSetEnable: it stores output = 0.
    if (arg == nullptr && request != kSetEnable) {
        return Fail(EFAULT);
    }
    switch (request) {
        case kQueryDutyRatio:
            static_cast<DutyRatioArg *>(arg)->ratio = Number(v, "duty_ratio");
            return 0;
        case kSetDutyRatio:
            v["duty_ratio"] = std::to_string(static_cast<DutyRatioArg *>(arg)->ratio);
            break;
        case kQueryMode:
            *static_cast<uint32_t *>(arg) = Number(v, "mode");
            return 0;
        case kSetMode:
            v["mode"] = std::to_string(*static_cast<int *>(arg));
            break;
        case kSetEnable:
            // The argument is the value itself, not a pointer.
            v["output"] = std::to_string(reinterpret_cast<uintptr_t>(arg));
            break;
        default:
            return Fail(ENOTTY);
    }
    // Reached by the set requests alone; queries and unknown requests have returned without
    // rewriting the file.
    Store(path, v);
    return 0;
}

}  // namespace zsim

/*
 * Finds the machine description, keeps it parsed, and gives simulated calls their forced results,
 * log lines and chip values. Each Call fetches the machine through Current when it is constructed,
 * which reuses the cached parse while the file looks unchanged. The cache and the set of problems
 * already reported are shared by the whole process under one mutex. Forced results come from the
 * environment first and then from the machine, and Return writes the log line and passes the code
 * through.
 */
#include "sim/sim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#ifndef ZENTRA_SIM_DEFAULT_MACHINE
#define ZENTRA_SIM_DEFAULT_MACHINE ""
#endif

namespace zsim {

namespace {

// What tells one state of the description file from another. The path is compared too, so
// switching to a different file reloads even if the rest agrees; device and inode catch a file
// renamed over the old one with equal size and time. For a missing file all but the path keep
// their defaults, so two looks at the same missing file compare equal.
struct Stamp {
    std::string path;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;

    bool operator==(const Stamp &o) const
    {
        return path == o.path && exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtimeNs == o.mtimeNs;
    }
};

struct Cache {
    std::mutex mu;  // guards every field
    bool loaded = false;
    Stamp stamp;
    long long readNs = 0;  // when the file was last read
    std::optional<std::string> text;  // what it held then
    std::shared_ptr<const Machine> machine;
    std::set<std::string> reported;
};

// Uses the realtime clock because the result is compared with file modification times, which a
// monotonic clock could not be.
long long NowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

Cache &TheCache()
{
    static Cache *cache = new Cache();  // outlives every caller, also at exit
    return *cache;
}

// Says each distinct problem once per process on standard error.
void Report(Cache &c, const std::string &message)
{
    if (c.reported.insert(message).second) {
        std::fprintf(stderr, "zentra sim: %s\n", message.c_str());
    }
}

// For callers that do not hold the cache mutex, since it takes the mutex itself. Code that already
// holds it, such as Current, must call Report instead: std::mutex is not recursive.
void ReportUnlocked(const std::string &message)
{
    Cache &c = TheCache();
    std::lock_guard<std::mutex> lock(c.mu);
    Report(c, message);
}

Stamp StampOf(const std::string &path)
{
    Stamp s;
    s.path = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return s;
}

std::string DefaultMachinePath()
{
    // Next to the library first (<lib>/../share/zentra/machines), so a moved
    // build tree keeps working; else the source tree it was built from.
    Dl_info info;
    // The address of this very function makes dladdr name the library or program that contains
    // this code, wherever it was loaded from.
    if (dladdr(reinterpret_cast<void *>(&DefaultMachinePath), &info) != 0 && info.dli_fname != nullptr) {
        std::string lib(info.dli_fname);
        size_t slash = lib.rfind('/');
        if (slash != std::string::npos) {
            std::string candidate = lib.substr(0, slash) + "/../share/zentra/machines/default.machine";
            if (access(candidate.c_str(), R_OK) == 0) {
                return candidate;
            }
        }
    }
    return ZENTRA_SIM_DEFAULT_MACHINE;
}

// Forced results from ZENTRA_SIM_FORCE for this call, if any.
std::optional<int> EnvForced(std::string_view function, int logicId)
{
    const char *env = std::getenv("ZENTRA_SIM_FORCE");
    if (env == nullptr || *env == '\0') {
        return std::nullopt;
    }
    std::string exact = logicId >= 0 ? std::string(function) + "@" + std::to_string(logicId) : std::string();
    // An entry for one device beats a general one wherever it stands, and the last general entry
    // wins. With "drvMemRead=3,drvMemRead@2=5", logic id 2 gets 5 and logic id 1 gets 3. A
    // negative logicId leaves `exact` empty, so only general entries can match.
    std::optional<int> general;
    std::string_view all(env);
    size_t i = 0;
    while (i < all.size()) {
        size_t e = all.find_first_of(",; \t", i);
        std::string_view item = all.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
        i = (e == std::string_view::npos) ? all.size() : e + 1;
        size_t eq = item.find('=');
        if (item.empty()) {
            continue;
        }
        auto code = eq == std::string_view::npos ? std::nullopt : ParseInt(item.substr(eq + 1));
        if (!code) {
            ReportUnlocked("ZENTRA_SIM_FORCE: item \"" + std::string(item) + "\" is not fn=code; ignored");
            continue;
        }
        std::string_view name = item.substr(0, eq);
        if (!exact.empty() && name == exact) {
            return static_cast<int>(*code);
        }
        if (name == function) {
            general = static_cast<int>(*code);
        }
    }
    return general;
}

}  // namespace

std::string MachinePath()
{
    // Read again on each call, so a process can switch machines while it runs; an empty value
    // counts as unset.
    const char *env = std::getenv("ZENTRA_SIM_MACHINE");
    return (env != nullptr && *env != '\0') ? std::string(env) : DefaultMachinePath();
}

std::shared_ptr<const Machine> Current()
{
    std::string path = MachinePath();
    // Taken before the text is read: if the file changes in between, the older stamp is stored and
    // the next call sees a difference and reads again.
    Stamp stamp = StampOf(path);
    Cache &c = TheCache();
    std::lock_guard<std::mutex> lock(c.mu);
    // File times are coarse (a few milliseconds): a file written moments
    // before it was read may change again without a new time. Once the file
    // was older than that when it was last read, any later write shows as a
    // new stamp; until then its text is read again and compared, and parsed
    // only when it differs, so a busy caller never parses twice for nothing.
    constexpr long long kCoarseNs = 200000000LL;
    // A file modified at 1000 ms and read at 1100 ms is not settled, as 100 ms is within the
    // margin; read again at 1300 ms, it is. A missing file has no text to compare and counts as
    // settled at once.
    bool settled = !stamp.exists || c.readNs - stamp.mtimeNs > kCoarseNs;
    if (c.loaded && c.stamp == stamp && settled) {
        return c.machine;
    }
    std::string error;
    std::ifstream in(path);
    std::optional<std::string> text;
    if (in) {
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    // Updated even when the text proves unchanged, so the file settles in the end and later calls
    // skip the read.
    c.readNs = NowNs();
    if (c.loaded && c.stamp == stamp && text && c.text && *text == *c.text) {
        return c.machine;
    }
    std::shared_ptr<const Machine> m;
    if (!text) {
        error = path + ": can not read the machine description";
    } else {
        m = Machine::Parse(*text, path, &error);
    }
    // The replacement machine is cached with the stamp and text of the bad file, so a malformed
    // description is not parsed again until its contents change.
    if (!m) {
        Report(c, error + "; simulating a machine without devices");
        m = Machine::Parse("", path, nullptr);
    }
    c.machine = m;
    c.stamp = stamp;
    c.text = std::move(text);
    c.loaded = true;
    return m;
}

Call::Call(const char *function, std::initializer_list<long long> args) : function_(function), machine_(Current())
{
    // Each argument brings its own leading space, so Return can join name and arguments directly:
    // drvMemRead with 8 and 0 logs "drvMemRead 8 0 => 0" when the result is 0.
    for (long long a : args) {
        args_ += ' ';
        args_ += std::to_string(a);
    }
}

void Call::Note(std::string_view text)
{
    args_ += ' ';
    args_ += text;
}

// Two lowercase digits per byte, high half first: 0x0a 0xff gives "0aff". A null pointer gives
// "null" whatever the length, which keeps it apart from an empty buffer.
std::string HexBytes(const void *data, size_t len)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    if (data == nullptr) {
        return "null";
    }
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < len; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0xf];
    }
    return out;
}

std::optional<int> Call::Forced(int logicId) const
{
    if (auto env = EnvForced(function_, logicId)) {
        return env;
    }
    return machine_->Forced(function_, logicId);
}

int Call::Return(int rc) const
{
    const char *log = std::getenv("ZENTRA_SIM_CALL_LOG");
    if (log != nullptr && *log != '\0') {
        // The log is best effort: failing to open or write it leaves the call's result as it was.
        std::string line = std::string(function_) + args_ + " => " + std::to_string(rc) + "\n";
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // One write per line keeps lines whole when processes share the log.
            ssize_t n = write(fd, line.data(), line.size());
            (void)n;
            close(fd);
        }
    }
    return rc;
}

const std::string *ChipView::Raw(std::string_view key) const
{
    const std::string *v = m_.ChipValue(logicId_, key);
    // A key set to "unsupported" looks the same as an absent one to Int, IntList and Text.
    if (v == nullptr || *v == "unsupported") {
        return nullptr;
    }
    return v;
}

std::optional<long long> ChipView::Int(std::string_view key) const
{
    const std::string *v = Raw(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    auto n = ParseInt(*v);
    // An absent value stays silent, while one that is present but malformed is reported; the
    // caller gets nullopt for both.
    if (!n) {
        ReportUnlocked(m_.Name() + ": [chip " + std::to_string(logicId_) + "] " + std::string(key) +
                       ": not a number: \"" + *v + "\"");
    }
    return n;
}

std::optional<std::vector<long long>> ChipView::IntList(std::string_view key) const
{
    const std::string *v = Raw(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    auto list = ParseIntList(*v);
    if (!list) {
        ReportUnlocked(m_.Name() + ": [chip " + std::to_string(logicId_) + "] " + std::string(key) +
                       ": not a list of numbers: \"" + *v + "\"");
    }
    return list;
}

std::optional<std::string> ChipView::Text(std::string_view key) const
{
    const std::string *v = Raw(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    return *v;
}

void CopyText(const std::string &text, void *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return;
    }
    // Leaves room for the terminator: "hello" into 4 bytes becomes "hel" and a zero. The check
    // above for size 0 keeps size - 1 from wrapping around.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    static_cast<char *>(buf)[n] = '\0';
}

}  // namespace zsim

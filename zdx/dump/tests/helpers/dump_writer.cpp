// A model runtime's side of a dump, for the tests:
//   zdump_writer <local|callback|<private info>> <name>=<size>|<name>=@<file> ...
// "local" dumps with a private info text ending in this process's id;
// "callback" does the same with a registered consumer that prints
// "cb <name> <size> <bufLen>" per chunk. Prints "start ok|null",
// "data <code>" per chunk and "end <code>". Exits non-zero when a chunk was
// refused or, in local mode, did not reach its file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "zdump.h"
#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zdump_writer local|callback|INFO [NAME=SIZE|NAME=@FILE ...]\n"
                 "Dumps each chunk (SIZE bytes of letters, or FILE's bytes) as a model runtime does;\n"
                 "prints \"start ok|null\", \"data <code>\" per chunk and \"end <code>\". Exits 1 when\n"
                 "the dump did not start or a chunk was not recorded.\n");
}

// A chunk of the command line: NAME=SIZE (digits, at most 64 MiB) or NAME=@FILE.
bool ValidChunk(const std::string &spec)
{
    size_t eq = spec.rfind('=');
    if (eq == std::string::npos) {
        return false;
    }
    std::string value = spec.substr(eq + 1);
    if (!value.empty() && value[0] == '@') {
        return value.size() > 1;
    }
    long size = 0;
    return testsupport::ParseCount(value.c_str(), 64L << 20, &size);
}

// A chunk of a local dump and the file it must reach: the local recorder
// writes on its own thread, so what it recorded is known only once the
// library has stopped it at exit.
struct Asked {
    std::string name;
    std::string path;
    std::vector<char> bytes;
};
std::vector<Asked> g_asked;

// The file the recorder writes a chunk to: "<IPv4>:<path>" and relative
// names below the executable's folder, absolute names as they are.
std::string LocalPath(const std::string &root, const std::string &name)
{
    size_t colon = name.find(':');
    if (colon != std::string::npos && colon <= 15) {
        std::string ip = name.substr(0, colon);
        int parts = 0;
        bool valid = true;
        size_t start = 0;
        while (valid && start <= ip.size()) {
            size_t dot = std::min(ip.find('.', start), ip.size());
            std::string part = ip.substr(start, dot - start);
            valid = !part.empty() && part.size() <= 3 && part.find_first_not_of("0123456789") == std::string::npos &&
                    std::stoi(part) <= 255;
            ++parts;
            start = dot + 1;
        }
        if (valid && parts == 4) {
            return root + name.substr(colon + 1);
        }
    }
    return !name.empty() && name[0] == '/' ? name : root + name;
}

// A statistics record becomes the CSV file of its name.
bool IsStatistics(const Asked &a)
{
    return a.bytes.size() == 6496 && a.path.size() > 4 && a.path.compare(a.path.size() - 4, 4, ".bin") == 0;
}

std::string OutputPath(const Asked &a)
{
    return IsStatistics(a) ? a.path.substr(0, a.path.size() - 4) + ".csv" : a.path;
}

// The chunks of one file, in the order asked: the recorder appends each to
// the file, so they must make up its end in that order; a CSV file must be
// there and not empty.
bool Recorded(const std::vector<const Asked *> &chunks)
{
    std::string path = OutputPath(*chunks[0]);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (IsStatistics(*chunks[0])) {
        return st.st_size > 0;
    }
    off_t total = 0;
    for (const Asked *a : chunks) {
        total += static_cast<off_t>(a->bytes.size());
    }
    std::ifstream in(path, std::ios::binary);
    if (st.st_size < total || !in.seekg(st.st_size - total)) {
        return false;
    }
    for (const Asked *a : chunks) {
        std::vector<char> got(a->bytes.size());
        if (!in.read(got.data(), static_cast<std::streamsize>(got.size())) || got != a->bytes) {
            return false;
        }
    }
    return true;
}

// Runs after the library's recorder has stopped (registered before the first
// session starts it, so called after its stop at exit).
void CheckRecorded()
{
    bool missing = false;
    std::vector<bool> seen(g_asked.size(), false);
    for (size_t i = 0; i < g_asked.size(); ++i) {
        if (seen[i]) {
            continue;
        }
        std::vector<const Asked *> chunks;
        for (size_t k = i; k < g_asked.size(); ++k) {
            if (!seen[k] && OutputPath(g_asked[k]) == OutputPath(g_asked[i])) {
                seen[k] = true;
                chunks.push_back(&g_asked[k]);
            }
        }
        if (!Recorded(chunks)) {
            for (const Asked *a : chunks) {
                std::fprintf(stderr, "zdump_writer: %s: not recorded\n", a->name.c_str());
            }
            missing = true;
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (missing) {
        _exit(1);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    // The private info text never starts with '-': such a word is an option
    // this program does not have. An empty one is passed on (the library's
    // refusal of it is tested).
    bool valid = argc >= 2 && argv[1][0] != '-';
    for (int i = 2; valid && i < argc; ++i) {
        valid = ValidChunk(argv[i]);
    }
    if (!valid) {
        return testsupport::BadCommandLine(Usage);
    }
    std::string mode = argv[1];
    std::string info = mode;
    std::mutex out;
    std::condition_variable called;
    size_t calls = 0;  // under `out`
    if (mode == "local" || mode == "callback") {
        info = "127.0.0.1:22118;0;" + std::to_string(getpid());
    }
    std::string root;
    if (mode == "local") {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n <= 0) {
            std::fprintf(stderr, "zdump_writer: can not find its own folder\n");
            return 1;
        }
        root.assign(exe, static_cast<size_t>(n));
        root.erase(root.rfind('/') + 1);
        std::atexit(CheckRecorded);
    }
    if (mode == "callback") {
        ZdxDumpProcess().MessageCallbackRegister([&out, &called, &calls](const Zdx::DumpChunk *c, int size) {
            std::lock_guard<std::mutex> g(out);
            std::printf("cb %s %d %u\n", c->fileName, size, c->bufLen);
            std::fflush(stdout);
            calls++;
            called.notify_all();
            return 0;
        });
    }
    IDE_SESSION s = IdeDumpStart(info.c_str());
    std::printf("start %s\n", s != nullptr ? "ok" : "null");
    if (s == nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr, "zdump_writer: the dump did not start\n");
        return 1;
    }
    bool failed = false;
    size_t taken = 0;  // chunks the library accepted
    for (int i = 2; i < argc; ++i) {
        std::string spec = argv[i];
        size_t eq = spec.rfind('=');
        std::string name = spec.substr(0, eq);
        std::string value = spec.substr(eq + 1);
        std::vector<char> data;
        if (!value.empty() && value[0] == '@') {
            std::ifstream in(value.substr(1), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "zdump_writer: %s: can not read\n", value.c_str() + 1);
                failed = true;
                continue;
            }
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            data.resize(std::strtoul(value.c_str(), nullptr, 10));  // digits, checked by ValidChunk
            for (size_t k = 0; k < data.size(); ++k) {
                data[k] = static_cast<char>('a' + (k % 26));
            }
        }
        IdeDumpChunk chunk{const_cast<char *>(name.c_str()), data.data(), static_cast<uint32_t>(data.size()), 1, 0, 7};
        int rc = IdeDumpData(s, &chunk);
        if (rc != 0) {
            std::fprintf(stderr, "zdump_writer: %s: refused with %d\n", name.c_str(), rc);
            failed = true;
        } else {
            taken++;
            if (mode == "local") {
                g_asked.push_back({name, LocalPath(root, name), std::move(data)});
            }
        }
        std::lock_guard<std::mutex> g(out);
        std::printf("data %d\n", rc);
    }
    int end = IdeDumpEnd(s);
    failed = failed || end != 0;
    std::printf("end %d\n", end);
    std::fflush(stdout);
    if (mode == "callback") {
        // The record thread hands each accepted chunk over on its own time:
        // the consumer (and what it prints with) must outlive the last one.
        // Every chunk makes one call (a statistics record, with its text).
        std::unique_lock<std::mutex> g(out);
        if (!called.wait_for(g, std::chrono::seconds(60), [&] { return calls >= taken; })) {
            std::fprintf(stderr, "zdump_writer: %zu of %zu chunks reached the consumer\n", calls, taken);
            std::fflush(nullptr);
            _exit(1);  // a late call would find the consumer gone
        }
    }
    return failed ? 1 : 0;
}

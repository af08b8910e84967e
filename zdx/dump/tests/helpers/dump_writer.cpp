// A model runtime's side of a dump, for the tests:
//   zdump_writer <local|callback|<private info>> <name>=<size>|<name>=@<file> ...
// "local" dumps with a private info text ending in this process's id;
// "callback" does the same with a registered consumer that prints
// "cb <name> <size> <bufLen>" per chunk. Prints "start ok|null",
// "data <code>" per chunk and "end <code>".
#include <unistd.h>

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
                 "the dump did not start.\n");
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
    char *end = nullptr;
    unsigned long size = std::strtoul(value.c_str(), &end, 10);
    return !value.empty() && value[0] != '-' && *end == '\0' && size <= (64ul << 20);
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    bool valid = argc >= 2;
    for (int i = 2; valid && i < argc; ++i) {
        valid = ValidChunk(argv[i]);
    }
    if (!valid) {
        return testsupport::BadCommandLine(Usage);
    }
    std::string mode = argv[1];
    std::string info = mode;
    std::mutex out;
    if (mode == "local" || mode == "callback") {
        info = "127.0.0.1:22118;0;" + std::to_string(getpid());
    }
    if (mode == "callback") {
        ZdxDumpProcess().MessageCallbackRegister([&out](const Zdx::DumpChunk *c, int size) {
            std::lock_guard<std::mutex> g(out);
            std::printf("cb %s %d %u\n", c->fileName, size, c->bufLen);
            std::fflush(stdout);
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
            data.resize(std::strtoul(value.c_str(), nullptr, 10));
            for (size_t k = 0; k < data.size(); ++k) {
                data[k] = static_cast<char>('a' + (k % 26));
            }
        }
        IdeDumpChunk chunk{const_cast<char *>(name.c_str()), data.data(), static_cast<uint32_t>(data.size()), 1, 0, 7};
        int rc = IdeDumpData(s, &chunk);
        std::lock_guard<std::mutex> g(out);
        std::printf("data %d\n", rc);
    }
    std::printf("end %d\n", IdeDumpEnd(s));
    std::fflush(stdout);
    if (mode == "callback") {
        usleep(300000);  // let the record thread hand the chunks over
    }
    return failed ? 1 : 0;
}

// A model runtime's side of a dump, for the tests:
//   zdump_writer <local|callback|<private info>> <name>=<size>|<name>=@<file> ...
// "local" dumps with a private info text ending in this process's id;
// "callback" does the same with a registered consumer that prints
// "cb <name> <size> <bufLen>" per chunk. Prints "start ok|null",
// "data <code>" per chunk and "end <code>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "zdump.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zdump_writer <local|callback|info> <name>=<size>|<name>=@<file> ...\n");
        return 2;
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
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        std::string spec = argv[i];
        size_t eq = spec.rfind('=');
        std::string name = spec.substr(0, eq);
        std::string value = spec.substr(eq + 1);
        std::vector<char> data;
        if (!value.empty() && value[0] == '@') {
            std::ifstream in(value.substr(1), std::ios::binary);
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
    return 0;
}

// Loads libzentra_devprof.so the way an outside caller does (dlopen, names
// looked up at run time) and prints what a few Osal forwarders answer:
//   devprof_load_probe <library> <folder> <file>
// One line per call, "<call> <result>". Runs in a process of its own so the
// library's message schema is registered once.
#include <dlfcn.h>

#include <cstring>
#include <cstdint>
#include <cstdio>

#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: devprof_load_probe LIBRARY FOLDER FILE\n"
                 "Loads LIBRARY with dlopen and prints what a few of its forwarders answer for\n"
                 "FOLDER and FILE, one \"<call> <result>\" line each.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 4) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "devprof_load_probe: %s\n", dlerror());
        return 1;
    }
    auto sleepFn = reinterpret_cast<int32_t (*)(uint32_t)>(dlsym(lib, "OsalSleep"));
    auto isDir = reinterpret_cast<int32_t (*)(const char *)>(dlsym(lib, "OsalIsDir"));
    auto openLib = reinterpret_cast<void *(*)(const char *, int32_t)>(dlsym(lib, "OsalDlopen"));
    auto findSym = reinterpret_cast<void *(*)(void *, const char *)>(dlsym(lib, "OsalDlsym"));
    auto closeLib = reinterpret_cast<int32_t (*)(void *)>(dlsym(lib, "OsalDlclose"));
    if (sleepFn == nullptr || isDir == nullptr || openLib == nullptr || findSym == nullptr || closeLib == nullptr) {
        std::fprintf(stderr, "missing forwarder\n");
        return 1;
    }
    std::printf("OsalSleep(0) %d\n", sleepFn(0));
    std::printf("OsalIsDir(folder) %d\n", isDir(argv[2]));
    std::printf("OsalIsDir(file) %d\n", isDir(argv[3]));
    std::printf("OsalIsDir(null) %d\n", isDir(nullptr));
    void *libc = openLib("libc.so.6", RTLD_NOW);
    std::printf("OsalDlopen(libc) %s\n", libc != nullptr ? "handle" : "null");
    if (libc != nullptr) {
        std::printf("OsalDlsym(strlen) %s\n", findSym(libc, "strlen") != nullptr ? "address" : "null");
        std::printf("OsalDlsym(missing) %s\n", findSym(libc, "no_such_function_here") != nullptr ? "address" : "null");
        std::printf("OsalDlclose %d\n", closeLib(libc));
    }
    dlclose(lib);
    return 0;
}

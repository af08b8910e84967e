// A device process that uses the AI-CPU entry points the way the runtime
// does: it loads libzentra_devprof.so with dlopen, looks the entry points up
// by their plain names and runs a script of calls, one per argument:
//   prof_aicpu_api_device <library> <call> ...
//   register:<dev>:<hostPid>:<channel>:<config>  -> "register <rc> callbacks=<n>"
//   report:<tag>:<bytes>:<count>                 -> "report refused=<n>"
//   additional:<count>                           -> "additional refused=<n>"
//   feature:<mask>                               -> "feature <0|1>"
//   hash:<text>                                  -> "hash <id>"
//   stop                                         -> "stop <rc>"
//   drvstart:<dev>:<channel>, drvstop:<dev>:<channel>  the driver starts or
//                                    stops its sample channel -> "drvstart <rc>"
// Record i of a report is filled with the byte i % 251; additional record i
// carries i in its type field and the byte i % 251 in its payload.
#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report_records.h"
#include "zdprof_aicpu_api.h"
#include "zentra_hal_sim.h"
#include "testsupport/helper_cli.h"

namespace {

struct Api {
    decltype(&ZdprofAicpuStartRegister) startRegister = nullptr;
    decltype(&ZdprofReportData) reportData = nullptr;
    decltype(&ZdprofReportAdditionalInfo) reportAdditional = nullptr;
    decltype(&ZdprofCheckFeatureIsOn) featureIsOn = nullptr;
    decltype(&ZdprofGetHashId) hashId = nullptr;
    decltype(&ZdprofAicpuStop) stop = nullptr;
};

int g_callbacks = 0;

void CountCallback()
{
    ++g_callbacks;
}

template <typename Fn>
bool Find(void *lib, const char *name, Fn &fn)
{
    fn = reinterpret_cast<Fn>(dlsym(lib, name));
    if (fn == nullptr) {
        std::printf("missing %s\n", name);
    }
    return fn != nullptr;
}

std::vector<std::string> Fields(const std::string &arg)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t colon; (colon = arg.find(':', at)) != std::string::npos; at = colon + 1) {
        out.push_back(arg.substr(at, colon - at));
    }
    out.push_back(arg.substr(at));
    return out;
}

constexpr unsigned long long MAX_REPORT_BYTES = 64ull << 20;

// A number of a call: decimal digits, or hexadecimal ones after 0x (a
// leading 0 is no octal mark: "010" is ten); false for anything else.
bool ReadNumber(const std::string &text, unsigned long long *out)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno != 0) {
        return false;
    }
    *out = v;
    return true;
}

// A number checked by KnownCall before any call runs.
unsigned long long U64(const std::string &text)
{
    unsigned long long v = 0;
    (void)ReadNumber(text, &v);
    return v;
}

uint32_t U32(const std::string &text)
{
    return static_cast<uint32_t>(U64(text));
}

int Report(const Api &api, const std::string &tag, size_t bytes, int count)
{
    int refused = 0;
    std::vector<unsigned char> data(bytes);
    for (int i = 0; i < count; ++i) {
        ReporterData record{};
        std::strncpy(record.tag, tag.c_str(), sizeof(record.tag) - 1);
        std::memset(data.data(), i % 251, data.size());
        record.dataLen = data.size();
        record.data = data.data();
        refused += api.reportData(&record, sizeof(record)) != 0 ? 1 : 0;
    }
    return refused;
}

int Additional(const Api &api, int count)
{
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        KyprofAdditionalInfo info;
        info.level = 1;
        info.type = static_cast<uint32_t>(i);
        std::memset(info.payload, i % 251, sizeof(info.payload));
        refused += api.reportAdditional(static_cast<uint32_t>(i & 1), &info, sizeof(info)) != 0 ? 1 : 0;
    }
    return refused;
}

// A number of a call up to max.
bool Number(const std::string &text, unsigned long long max)
{
    unsigned long long v = 0;
    return ReadNumber(text, &v) && v <= max;
}

// Every call is checked before the first one runs: a slip in the fifth would
// otherwise show only after four had changed the device.
bool KnownCall(const std::string &arg)
{
    const auto f = Fields(arg);
    const std::string &call = f[0];
    auto numbers = [&f](size_t from, unsigned long long max) {
        for (size_t i = from; i < f.size(); ++i) {
            if (!Number(f[i], max)) {
                return false;
            }
        }
        return true;
    };
    if (call == "register") {
        return f.size() == 5 && numbers(1, UINT32_MAX);
    }
    if (call == "report") {
        return f.size() == 4 && Number(f[2], MAX_REPORT_BYTES) && Number(f[3], INT_MAX);
    }
    if (call == "additional") {
        return f.size() == 2 && numbers(1, INT_MAX);
    }
    if (call == "feature") {
        return f.size() == 2 && numbers(1, ULLONG_MAX);
    }
    if (call == "hash") {
        return f.size() == 2;
    }
    if (call == "stop") {
        return f.size() == 1;
    }
    if (call == "drvstart" || call == "drvstop") {
        return f.size() == 3 && numbers(1, UINT32_MAX);
    }
    return false;
}

bool RunCall(const Api &api, const std::string &arg)
{
    const auto f = Fields(arg);
    const std::string &call = f[0];
    if (call == "register" && f.size() == 5) {
        AicpuStartPara para{U32(f[1]), U32(f[2]), U32(f[3]), U32(f[4])};
        const int rc = api.startRegister(CountCallback, &para);
        std::printf("register %d callbacks=%d\n", rc, g_callbacks);
    } else if (call == "report" && f.size() == 4) {
        std::printf("report refused=%d\n", Report(api, f[1], U32(f[2]), static_cast<int>(U32(f[3]))));
    } else if (call == "additional" && f.size() == 2) {
        std::printf("additional refused=%d\n", Additional(api, static_cast<int>(U32(f[1]))));
    } else if (call == "feature" && f.size() == 2) {
        std::printf("feature %d\n", api.featureIsOn(U64(f[1])) ? 1 : 0);
    } else if (call == "hash" && f.size() == 2) {
        std::printf("hash %" PRIu64 "\n", api.hashId(f[1].c_str(), f[1].size()));
    } else if (call == "stop" && f.size() == 1) {
        std::printf("stop %d\n", api.stop());
    } else if (call == "drvstart" && f.size() == 3) {
        std::printf("drvstart %d\n", zsim_prof_sample_start(U32(f[1]), U32(f[2])));
    } else if (call == "drvstop" && f.size() == 3) {
        std::printf("drvstop %d\n", zsim_prof_sample_stop(U32(f[1]), U32(f[2])));
    } else {
        std::fprintf(stderr, "bad call %s\n", arg.c_str());
        return false;
    }
    std::fflush(stdout);
    return true;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: prof_aicpu_api_device LIBRARY CALL...\n"
                 "Runs a script of the AI-CPU entry points of LIBRARY, one CALL an argument:\n"
                 "register:DEV:HOST-PID:CHANNEL:CONFIG, report:TAG:BYTES:COUNT, additional:COUNT,\n"
                 "feature:MASK, hash:TEXT, stop, drvstart:DEV:CHANNEL, drvstop:DEV:CHANNEL.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc < 2 || argv[1][0] == '-') {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    for (int i = 2; i < argc; ++i) {
        if (!KnownCall(argv[i])) {
            std::fprintf(stderr, "prof_aicpu_api_device: bad call %s\n", argv[i]);
            return testsupport::BadCommandLine(Usage);
        }
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "prof_aicpu_api_device: %s\n", dlerror());
        return 1;
    }
    Api api;
    bool found = Find(lib, "ZdprofAicpuStartRegister", api.startRegister);
    found = Find(lib, "ZdprofReportData", api.reportData) && found;
    found = Find(lib, "ZdprofReportAdditionalInfo", api.reportAdditional) && found;
    found = Find(lib, "ZdprofCheckFeatureIsOn", api.featureIsOn) && found;
    found = Find(lib, "ZdprofGetHashId", api.hashId) && found;
    found = Find(lib, "ZdprofAicpuStop", api.stop) && found;
    if (!found) {
        std::fprintf(stderr, "prof_aicpu_api_device: %s lacks an entry point\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        if (!RunCall(api, argv[i])) {
            return 2;
        }
    }
    // The library stays loaded: its process-wide objects end with the process.
    return 0;
}

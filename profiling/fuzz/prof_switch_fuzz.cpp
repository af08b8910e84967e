// The device switch file reader on arbitrary file contents: Init, every
// getter over the ids that matter, UnInit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built once and reused for later inputs; the process id in the name keeps fuzzing processes
    // that run side by side from overwriting each other's file.
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr ? tmp : "/tmp") + "/prof_switch_fuzz." + std::to_string(getpid()) + ".json";
    }();
    // Mode "wb" truncates, so a short input leaves no tail of a longer one before it.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    // The parser opens the file by path, so the buffered bytes must be flushed to it first.
    std::fclose(f);
    auto &parser = *Kyprofiler::Parser::JsonParser::instance();
    parser.Init(path);
    // The getters run whatever Init made of the contents, so the state after unusable input is
    // exercised too.
    for (uint32_t id : {0u, 1u, 2u, 3u, 7u, 36u, 45u, 48u, 159u, 160u}) {
        (void)parser.GetJsonModuleProfSwitch(id);
        (void)parser.GetJsonModuleReporterSwitch(id);
        (void)parser.GetJsonModuleReporterBufferLen(id);
        (void)parser.GetJsonChannelReporterSwitch(id);
        (void)parser.GetJsonChannelProfSwitch(id);
        (void)parser.GetJsonChannelReportBufferLen(id);
        (void)parser.GetJsonChannelDriverBufferLen(id);
        (void)parser.GetJsonChannelPeroid(id);
        (void)parser.GetJsonChannelThreshold(id);
    }
    parser.UnInit();
    std::remove(path.c_str());
    return 0;
}

// The device switch file (/etc/prof.json): per module a profiling switch,
// per reporter a switch and a buffer length, per driver channel switches,
// a sampling period, buffer sizes and a threshold. Init loads it once; every
// getter answers its default (switches on, sizes 0) for an id the file does
// not configure, and for every id until Init. Init and UnInit are not
// locked against the getters: callers load before their threads start.
#ifndef DEVPROF_JSON_PARSER_H
#define DEVPROF_JSON_PARSER_H

#include <cstdint>
#include <map>
#include <string>

#include "nano_json.h"
#include "singleton.h"

namespace Kyprofiler::Parser {

inline constexpr char PROF_JSON_PATH[] = "/etc/prof.json";
inline constexpr char KYPORF_CORVU_STRING[] = "corvu";
inline constexpr char KYPORF_MODULES_STRING[] = "modules";
inline constexpr char KYPORF_MODULE_STRING[] = "module";
inline constexpr char KYPORF_REPORTERS_STRING[] = "reporters";
inline constexpr char KYPORF_REPORTER_STRING[] = "reporter";
inline constexpr char KYPORF_PROF_SWITCH_STRING[] = "prof_switch";
inline constexpr char KYPORF_REPORTER_SWITCH_STRING[] = "reporter_switch";
inline constexpr char KYPORF_REPORT_BUFFER_LEN_STRING[] = "report_buffer_len";
inline constexpr char KYPORF_DEVICE_STRING[] = "device";
inline constexpr char KYPORF_CHANNELS_STRING[] = "channels";
inline constexpr char KYPORF_CHANNEL_STRING[] = "channel";
inline constexpr char KYPORF_PERIOD_STRING[] = "peroid";  // the file's own spelling
inline constexpr char KYPORF_CHANNEL_BUFFER_SIZE_STRING[] = "channel_buffer_size";
inline constexpr char KYPORF_DRIVER_BUFFER_SIZE_STRING[] = "driver_buffer_size";
inline constexpr char KYPORF_THRESHOLD_STRING[] = "threshold";
inline constexpr int32_t MIN_REPORT_BUFFER_LEN = 8192;
inline constexpr int32_t MAX_REPORT_BUFFER_LEN = 32768;
inline constexpr int32_t MIN_CHANNEL_PEROID = 1;
inline constexpr int32_t MAX_CHANNEL_PEROID = 1000;
inline constexpr int32_t MIN_CHANNEL_BUFFER_SIZE = 0x100000;
inline constexpr int32_t MAX_CHANNEL_BUFFER_SIZE = 0x400000;
inline constexpr int32_t MIN_HWTS_THRESHOLD = 10;
inline constexpr int32_t MAX_HWTS_THRESHOLD = 95;

enum KyprofReporterModuleId : uint32_t {
    PROF_JSON_DATA_PREPROCESS = 0,
    PROF_JSON_QCCL = 1,
    PROF_JSON_ZCL = 2,
    PROF_JSON_FRAMEWORK = 3,
    PROF_JSON_RUNTIME = 4,
    PROF_JSON_KYPROF = 5,
};

enum KyprofReporterId : uint32_t {
    PROF_JSON_API_EVENT = 0,
    PROF_JSON_COMPACT = 1,
    PROF_JSON_ADDITIONAL = 2,
};

extern const std::map<std::string, uint32_t> g_parseJsonModulesMap;
extern const std::map<std::string, uint32_t> g_parseJsonReportersMap;
extern const std::map<uint32_t, uint32_t> g_moduleIdMap;

struct ProfJsonModules {
    uint32_t moduleId = 0;
    uint8_t profSwitch = 0;
};

struct ProfJsonReporters {
    uint32_t reporterId = 0;
    uint8_t reporterSwitch = 0;
    int32_t reportBufferLen = 0;
};

struct ProfJsonChannels {
    int32_t channelId = 0;
    int32_t period = 0;
    int32_t channelBufferSize = 0;
    int32_t driverBufferSize = 0;
    int32_t threshold = 0;
    uint8_t profSwitch = 0;
    uint8_t reporterSwitch = 0;
};

// Copies of parts of the parsed document.
struct ProfJsonRoot {
    NanoJson::JsonValue corvu;
    NanoJson::JsonValue modules;
    NanoJson::JsonValue reporters;
    NanoJson::JsonValue device;
    NanoJson::JsonValue channels;
};

// Reads the file into the document; `loaded` false when it can not be read.
void LoadConfigFlie(const std::string &path, NanoJson::Json &doc, bool &loaded);

class JsonParser : public analysis::vtvp::common::singleton::Singleton<JsonParser> {
public:
    ~JsonParser() override { UnInit(); }

    // PROF_JSON_PATH is looked up through the sysroot seam.
    void Init(const std::string &path = PROF_JSON_PATH);
    void UnInit();
    void ParseJsonFile(const std::string &path);

    uint8_t GetJsonModuleProfSwitch(const uint32_t &moduleId) const;
    uint8_t GetJsonModuleReporterSwitch(const uint32_t &reporterId) const;
    uint32_t GetJsonModuleReporterBufferLen(const uint32_t &reporterId) const;
    uint8_t GetJsonChannelReporterSwitch(const uint32_t &channel) const;
    uint8_t GetJsonChannelProfSwitch(const uint32_t &channel) const;
    uint32_t GetJsonChannelReportBufferLen(const uint32_t &channel) const;
    uint32_t GetJsonChannelDriverBufferLen(const uint32_t &channel) const;
    uint32_t GetJsonChannelPeroid(const uint32_t &channel) const;
    uint32_t GetJsonChannelThreshold(const uint32_t &channel) const;

    bool CheckJsonModuleId(const std::string &name) const;
    bool CheckJsonReporterId(const std::string &name) const;
    bool CheckJsonChannelId(int32_t id) const;
    void CheckModuleReportBufferLen(NanoJson::JsonValue entry, ProfJsonReporters &reporter) const;
    void CheckChannelReportBufferLen(NanoJson::JsonValue entry, ProfJsonChannels &channel) const;
    void CheckChannelThreshold(NanoJson::JsonValue entry, ProfJsonChannels &channel) const;
    void CheckChannelProfSwitch(NanoJson::JsonValue entry, ProfJsonChannels &channel) const;
    void CheckChannelReporterSwitch(NanoJson::JsonValue entry, ProfJsonChannels &channel) const;
    void ParseJsonModules(const ProfJsonRoot &root);
    void ParseJsonReporters(const ProfJsonRoot &root);
    void ParseJsonChannels(const ProfJsonRoot &root);

private:
    bool initialized = false;
    std::map<int32_t, ProfJsonChannels> channels;
    std::map<int32_t, ProfJsonModules> modules;
    std::map<int32_t, ProfJsonReporters> reporters;
};

}  // namespace Kyprofiler::Parser

#endif

/*
 * Loads the switch file into three tables and answers lookups from them. Init runs ParseJsonFile,
 * which has LoadConfigFlie read and parse the text and then passes the lists it finds to the
 * ParseJson methods. These turn each list entry into a record stored under its id, skipping
 * entries whose id is not valid and replacing out-of-range numbers by 0. The getters search the
 * tables and fall back to a default, so they work before a load or after a failed one. UnInit
 * empties the tables and allows another Init.
 */
#include "json_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "prof_log.h"
#include "seam/sysroot.h"
#include "utils.h"

namespace Kyprofiler::Parser {

using NanoJson::JsonArray;
using NanoJson::JsonValue;
using analysis::vtvp::common::utils::Utils;

// Names are matched exactly, so "qccl" is not found and its entry is skipped.
const std::map<std::string, uint32_t> g_parseJsonModulesMap = {
    {"DATA_PREPROCESS", PROF_JSON_DATA_PREPROCESS}, {"QCCL", PROF_JSON_QCCL},       {"ZCL", PROF_JSON_ZCL},
    {"FRAMEWORK", PROF_JSON_FRAMEWORK},             {"RUNTIME", PROF_JSON_RUNTIME}, {"KYPROF", PROF_JSON_KYPROF},
};

const std::map<std::string, uint32_t> g_parseJsonReportersMap = {
    {"API_EVENT", PROF_JSON_API_EVENT},
    {"COMPACT", PROF_JSON_COMPACT},
    {"ADDITIONAL", PROF_JSON_ADDITIONAL},
};

// Translates the module numbers that callers of GetJsonModuleProfSwitch use into the ids the
// modules table is keyed by: 48 becomes PROF_JSON_ZCL, which is 2.
const std::map<uint32_t, uint32_t> g_moduleIdMap = {
    {48, PROF_JSON_ZCL}, {45, PROF_JSON_FRAMEWORK}, {7, PROF_JSON_RUNTIME}, {3, PROF_JSON_QCCL},
    {36, PROF_JSON_DATA_PREPROCESS},
};

namespace {

// Both ends are valid ids. Since 0 lies outside, an entry whose channel number reads as 0 is
// refused.
constexpr int32_t kChannelIdMin = 1;
constexpr int32_t kChannelIdMax = 159;
// The two channels whose threshold is held to the MIN_HWTS_THRESHOLD to MAX_HWTS_THRESHOLD range.
constexpr int32_t kThresholdChannelA = 45;
constexpr int32_t kThresholdChannelB = 48;

// The member lookup of a list entry. An object gives its member (absent:
// JSON_INVALID); any other entry that holds a value gives itself, after the
// library's line, so a bare name or number configures that id; an entry
// without a value has no members.
JsonValue Member(JsonValue entry, const char *key)
{
    if (entry.type_ == NanoJson::JSON_OBJECT && entry.HoldsStorage()) {
        return entry[key];
    }
    if (entry.HoldsStorage()) {
        return entry[key];  // not an object: logs and yields the entry itself
    }
    return JsonValue();
}

bool Has(const JsonValue &entry, const char *key)
{
    // The storage test comes first, so Contains is not asked of a value that holds nothing.
    return entry.HoldsStorage() && entry.Contains(key);
}

// Returns the array by value; a range-for over the call keeps that array alive until the loop
// ends.
JsonArray List(const JsonValue &value)
{
    return value.GetValue<JsonArray>();
}

// "on" 1, "off" 0 with the event line, anything else 0; absent 1.
uint8_t ReadSwitch(const JsonValue &entry, const char *key, const char *offLine, int id)
{
    if (!Has(entry, key)) {
        // Agrees with the fallback of the switch getters: leaving out the key and leaving out the
        // whole entry both mean on.
        return 1;
    }
    const std::string text = Member(entry, key).GetValue<std::string>();
    if (text == "on") {
        return 1;
    }
    // Only the exact text "off" is reported. Other text, such as "OFF" or "On", also switches off
    // but without a line.
    if (text == "off") {
        PROF_EVENT(offLine, id);
    }
    return 0;
}

// A number in [min, max]; outside: the warning and 0; absent: 0.
int32_t ReadRanged(const JsonValue &entry, const char *key, int32_t min, int32_t max, const char *warning, int id)
{
    // 0 stands for "not configured", and an out-of-range number gives the same 0; the warning is
    // the difference.
    if (!Has(entry, key)) {
        return 0;
    }
    const int32_t value = Member(entry, key).GetValue<int>();
    // Both limits are allowed: with the period's range of 1 to 1000, 1000 is kept and 1001 becomes
    // 0.
    if (value < min || value > max) {
        PROF_LOGW(warning, id);
        return 0;
    }
    return value;
}

// The pointer to member picks which column of the record to return. V is deduced from both field
// and fallback, so the two types must agree exactly: that is why the switch getters pass
// uint8_t{1}, as a plain 1 would not compile.
template <typename Entry, typename V>
V Lookup(const std::map<int32_t, Entry> &table, int32_t id, V Entry::*field, V fallback)
{
    auto it = table.find(id);
    return it == table.end() ? fallback : it->second.*field;
}

// Keeps a negative number from turning into a huge unsigned one: -1 gives 0, not 4294967295. This
// matters for the values stored without a range check, the driver buffer size and the threshold of
// most channels.
uint32_t Positive(int32_t value)
{
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

// loaded tells whether a regular file could be opened, not whether its content was usable. A file
// that is too large or does not parse also gives true, with a warning; for the too large one doc
// is left untouched.
void LoadConfigFlie(const std::string &path, NanoJson::Json &doc, bool &loaded)
{
    const std::string resolved = Utils::CanonicalizePath(path);
    if (resolved.empty()) {
        PROF_LOGW("The configPathString path: %s does not exist or permission denied.", path.c_str());
        loaded = false;
        return;
    }
    // Opened without waiting (a FIFO would block until a writer came) and
    // without following a link; only a regular file is read, and its size
    // is taken from what was opened, since a device such as /dev/zero
    // reports none and never ends.
    const int fd = open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The order counts: fstat runs on a valid descriptor, and st_mode is looked at after fstat has
    // filled it.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        PROF_LOGW("Json file path cannot open, path: %s", resolved.c_str());
        // The descriptor is open here when the path led to something other than a regular file, so
        // it must be closed on this way out.
        if (fd >= 0) {
            (void)close(fd);
        }
        loaded = false;
        return;
    }
    // Larger files are refused before they are read: the reader would
    // refuse them anyway, after holding the whole file in memory.
    if (static_cast<uint64_t>(st.st_size) > NanoJson::helper::JSON_MAX_TEXT) {
        PROF_LOGW("Json file config load fail, path:%s", resolved.c_str());
        (void)close(fd);
        loaded = true;
        return;
    }
    try {
        // At most one byte past the limit is read, so a file that grew since
        // the size check still meets the reader's refusal.
        std::string text;
        // Just a size hint that saves reallocations; the loop reads until the end of the file, not
        // up to this size.
        text.reserve(static_cast<size_t>(st.st_size));
        char buf[16384];
        while (text.size() <= NanoJson::helper::JSON_MAX_TEXT) {
            // The loop condition keeps text.size() at or below the limit, so the subtraction can
            // not wrap and want is at least 1. With text exactly at the limit, want is 1: that
            // byte, if there is one, takes the text over the limit and ends the loop.
            const size_t want = std::min(sizeof(buf), NanoJson::helper::JSON_MAX_TEXT + 1 - text.size());
            const ssize_t n = read(fd, buf, want);
            // A read interrupted by a signal is repeated; treating it as the end would hand the
            // parser a cut-off text.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        // Inside the try so that an exception from the parser, or from growing the text, still
        // reaches the close below.
        doc.Parse(text);
    } catch (const std::exception &) {
        PROF_LOGW("Json file config load fail, path:%s", resolved.c_str());
    }
    (void)close(fd);
    loaded = true;
}

void JsonParser::Init(const std::string &path)
{
    if (initialized) {
        return;
    }
    // Set before the file is read and whatever comes of it: a missing or broken file is not tried
    // again until UnInit clears the flag.
    initialized = true;
    // The comparison is by content, so passing the default path explicitly is also mapped through
    // SysPath; other paths are used as given.
    ParseJsonFile(path == PROF_JSON_PATH ? zentra::SysPath(path) : path);
}

// Also run by the destructor. Without a preceding Init it does nothing, so calling it twice is
// harmless.
void JsonParser::UnInit()
{
    if (!initialized) {
        return;
    }
    channels.clear();
    modules.clear();
    reporters.clear();
    initialized = false;
}

void JsonParser::ParseJsonFile(const std::string &path)
{
    NanoJson::Json doc;
    ProfJsonRoot root;
    bool loaded = true;
    LoadConfigFlie(path, doc, loaded);
    if (!loaded) {
        // The tables stay empty, and the getters go on answering their defaults.
        return;
    }
    if (doc.Contains(KYPORF_CORVU_STRING)) {
        root.corvu = doc[KYPORF_CORVU_STRING];
        // The modules key opens the way to both lists: reporters are read when corvu has modules
        // too.
        if (Has(root.corvu, KYPORF_MODULES_STRING)) {
            root.modules = Member(root.corvu, KYPORF_MODULES_STRING);
            root.reporters = Member(root.corvu, KYPORF_REPORTERS_STRING);
            ParseJsonModules(root);
            ParseJsonReporters(root);
        }
    }
    // Handled apart from corvu, so a file with just a device section still configures its
    // channels.
    if (doc.Contains(KYPORF_DEVICE_STRING)) {
        root.device = doc[KYPORF_DEVICE_STRING];
        if (Has(root.device, KYPORF_CHANNELS_STRING)) {
            root.channels = Member(root.device, KYPORF_CHANNELS_STRING);
            ParseJsonChannels(root);
        }
    }
}

bool JsonParser::CheckJsonModuleId(const std::string &name) const
{
    return g_parseJsonModulesMap.count(name) != 0;
}

bool JsonParser::CheckJsonReporterId(const std::string &name) const
{
    return g_parseJsonReportersMap.count(name) != 0;
}

bool JsonParser::CheckJsonChannelId(int32_t id) const
{
    return id >= kChannelIdMin && id <= kChannelIdMax;
}

// reporterId must be set beforehand, as the warning names it. The channel checks below rely on
// channelId in the same way.
void JsonParser::CheckModuleReportBufferLen(JsonValue entry, ProfJsonReporters &reporter) const
{
    reporter.reportBufferLen =
        ReadRanged(entry, KYPORF_REPORT_BUFFER_LEN_STRING, MIN_REPORT_BUFFER_LEN, MAX_REPORT_BUFFER_LEN,
                   "The reporter buffer len of Repoter %d is out of range", static_cast<int>(reporter.reporterId));
}

void JsonParser::CheckChannelReportBufferLen(JsonValue entry, ProfJsonChannels &channel) const
{
    channel.channelBufferSize =
        ReadRanged(entry, KYPORF_CHANNEL_BUFFER_SIZE_STRING, MIN_CHANNEL_BUFFER_SIZE, MAX_CHANNEL_BUFFER_SIZE,
                   "The channel buffer size of Channel %d is out of range", channel.channelId);
}

// The channel id decides the rule: a threshold of 200 becomes 0 with a warning for channel 45, but
// is kept as 200 for channel 5.
void JsonParser::CheckChannelThreshold(JsonValue entry, ProfJsonChannels &channel) const
{
    if (channel.channelId == kThresholdChannelA || channel.channelId == kThresholdChannelB) {
        channel.threshold = ReadRanged(entry, KYPORF_THRESHOLD_STRING, MIN_HWTS_THRESHOLD, MAX_HWTS_THRESHOLD,
                                       "The threshold of Channel %d is out of range", channel.channelId);
    } else {
        channel.threshold = Has(entry, KYPORF_THRESHOLD_STRING) ? Member(entry, KYPORF_THRESHOLD_STRING).GetValue<int>() : 0;
    }
}

void JsonParser::CheckChannelProfSwitch(JsonValue entry, ProfJsonChannels &channel) const
{
    channel.profSwitch =
        ReadSwitch(entry, KYPORF_PROF_SWITCH_STRING, "Set channel switch of channel %d off", channel.channelId);
}

void JsonParser::CheckChannelReporterSwitch(JsonValue entry, ProfJsonChannels &channel) const
{
    channel.reporterSwitch =
        ReadSwitch(entry, KYPORF_REPORTER_SWITCH_STRING, "Set reporter switch of channel %d off", channel.channelId);
}

void JsonParser::ParseJsonModules(const ProfJsonRoot &root)
{
    for (const auto &entry : List(root.modules)) {
        ProfJsonModules module;
        const std::string name = Member(entry, KYPORF_MODULE_STRING).GetValue<std::string>();
        if (!CheckJsonModuleId(name)) {
            PROF_LOGE("Module Id is invalid.");
            continue;
        }
        // The check above guarantees the name is in the map, so at() does not throw.
        module.moduleId = g_parseJsonModulesMap.at(name);
        module.profSwitch = ReadSwitch(entry, KYPORF_PROF_SWITCH_STRING, "Set module switch of module %d off",
                                       static_cast<int>(module.moduleId));
        // emplace does not overwrite: when a module is listed twice, the first entry counts.
        // Reporters and channels behave the same.
        modules.emplace(static_cast<int32_t>(module.moduleId), module);
    }
}

void JsonParser::ParseJsonReporters(const ProfJsonRoot &root)
{
    for (const auto &entry : List(root.reporters)) {
        ProfJsonReporters reporter;
        const std::string name = Member(entry, KYPORF_REPORTER_STRING).GetValue<std::string>();
        if (!CheckJsonReporterId(name)) {
            PROF_LOGE("Reporter Id %s is invalid.", name.c_str());
            continue;
        }
        reporter.reporterId = g_parseJsonReportersMap.at(name);
        reporter.reporterSwitch = ReadSwitch(entry, KYPORF_REPORTER_SWITCH_STRING,
                                             "Set reporter switch of reporter %d off",
                                             static_cast<int>(reporter.reporterId));
        // Comes after the id is set and before the record is copied into the table; a later change
        // to reporter would not be stored.
        CheckModuleReportBufferLen(entry, reporter);
        reporters.emplace(static_cast<int32_t>(reporter.reporterId), reporter);
    }
}

void JsonParser::ParseJsonChannels(const ProfJsonRoot &root)
{
    for (const auto &entry : List(root.channels)) {
        ProfJsonChannels channel;
        // Read first, because the range check, the threshold rule and the log lines below all use
        // it.
        channel.channelId = Member(entry, KYPORF_CHANNEL_STRING).GetValue<int>();
        if (!CheckJsonChannelId(channel.channelId)) {
            PROF_LOGE("Channel Id %d is invalid.", channel.channelId);
            continue;
        }
        channel.period = ReadRanged(entry, KYPORF_PERIOD_STRING, MIN_CHANNEL_PEROID, MAX_CHANNEL_PEROID,
                                    "The peroid of Channel %d is out of range", channel.channelId);
        CheckChannelReportBufferLen(entry, channel);
        // Taken as written, without limits; a negative size is stored as is and
        // GetJsonChannelDriverBufferLen answers 0 for it.
        channel.driverBufferSize =
            Has(entry, KYPORF_DRIVER_BUFFER_SIZE_STRING) ? Member(entry, KYPORF_DRIVER_BUFFER_SIZE_STRING).GetValue<int>() : 0;
        CheckChannelThreshold(entry, channel);
        CheckChannelProfSwitch(entry, channel);
        CheckChannelReporterSwitch(entry, channel);
        channels.emplace(channel.channelId, channel);
    }
}

// moduleId uses the numbering on the left side of g_moduleIdMap, not KyprofReporterModuleId. For
// example, 45 maps to 3, and the switch comes from the FRAMEWORK entry, or is 1 if the file has
// none.
uint8_t JsonParser::GetJsonModuleProfSwitch(const uint32_t &moduleId) const
{
    auto mapped = g_moduleIdMap.find(moduleId);
    const int32_t id = mapped == g_moduleIdMap.end() ? 0 : static_cast<int32_t>(mapped->second);
    return Lookup(modules, id, &ProfJsonModules::profSwitch, uint8_t{1});
}

// Unlike the module getter, this takes the file's own id, a KyprofReporterId, with no translation.
uint8_t JsonParser::GetJsonModuleReporterSwitch(const uint32_t &reporterId) const
{
    return Lookup(reporters, static_cast<int32_t>(reporterId), &ProfJsonReporters::reporterSwitch, uint8_t{1});
}

// 0 covers several cases: reporter not listed, no length given, or a length outside 8192 to 32768.
// Callers need a size of their own for it.
uint32_t JsonParser::GetJsonModuleReporterBufferLen(const uint32_t &reporterId) const
{
    return Positive(Lookup(reporters, static_cast<int32_t>(reporterId), &ProfJsonReporters::reportBufferLen, 0));
}

// An id above INT32_MAX turns negative in the cast and finds nothing, since stored channel ids run
// from 1 to 159; the answer is then the default. This applies to the other channel getters too.
uint8_t JsonParser::GetJsonChannelReporterSwitch(const uint32_t &channel) const
{
    return Lookup(channels, static_cast<int32_t>(channel), &ProfJsonChannels::reporterSwitch, uint8_t{1});
}

uint8_t JsonParser::GetJsonChannelProfSwitch(const uint32_t &channel) const
{
    return Lookup(channels, static_cast<int32_t>(channel), &ProfJsonChannels::profSwitch, uint8_t{1});
}

uint32_t JsonParser::GetJsonChannelReportBufferLen(const uint32_t &channel) const
{
    return Positive(Lookup(channels, static_cast<int32_t>(channel), &ProfJsonChannels::channelBufferSize, 0));
}

uint32_t JsonParser::GetJsonChannelDriverBufferLen(const uint32_t &channel) const
{
    return Positive(Lookup(channels, static_cast<int32_t>(channel), &ProfJsonChannels::driverBufferSize, 0));
}

// A non-zero answer lies between 1 and 1000, as ParseJsonChannels stores 0 for anything else.
uint32_t JsonParser::GetJsonChannelPeroid(const uint32_t &channel) const
{
    return Positive(Lookup(channels, static_cast<int32_t>(channel), &ProfJsonChannels::period, 0));
}

// Only for channels 45 and 48 is a non-zero answer known to lie between 10 and 95; for others it
// is whatever positive number the file gave.
uint32_t JsonParser::GetJsonChannelThreshold(const uint32_t &channel) const
{
    return Positive(Lookup(channels, static_cast<int32_t>(channel), &ProfJsonChannels::threshold, 0));
}

}  // namespace Kyprofiler::Parser

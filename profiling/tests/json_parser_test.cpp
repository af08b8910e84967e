// The device switch file, through Init with files in a temporary tree.
#include "json_parser.h"

#include <string>

#include "prof_log_fixture.h"

namespace {

using Kyprofiler::Parser::JsonParser;

// Runs the shared JsonParser singleton over small JSON texts written to a temporary file, then
// compares its getters and the captured log lines with what each text should give. Load unloads
// the parser, writes the file and initialises again, in that order, and the tests read the getters
// afterwards by numeric id. A refused value shows as the default, switches 1 and numbers 0, often
// with a log line. Because the parser outlives each test, TearDown unloads it so that no setting
// reaches the next one.
class JsonParserTest : public devproftest::ProfLogTest {
protected:
    void TearDown() override { parser_.UnInit(); }
    // Loads `text` as the switch file.
    void Load(const std::string &text)
    {
        // Init is ignored while an earlier one is in force, even one that failed, so without this
        // call the new text would never be read.
        parser_.UnInit();
        tree_.WriteFile("/etc/prof.json", text);
        parser_.Init(tree_.Path("/etc/prof.json"));
    }
    static std::string Channels(const std::string &entries)
    {
        // Entries go in as raw text, several of them separated by commas. "12" gives
        // {"device":{"channels":[12]}}, which is valid JSON whose element is no object.
        return R"({"device":{"channels":[)" + entries + "]}}";
    }
    JsonParser &parser_ = *JsonParser::instance();
};

TEST_F(JsonParserTest, DefaultsWithoutInit)
{
    // The ids reach beyond the configurable channels 1 to 159 on purpose: 0 and 1000 must get the
    // same defaults as the others.
    for (uint32_t id : {0u, 7u, 45u, 159u, 1000u}) {
        EXPECT_EQ(parser_.GetJsonModuleProfSwitch(id), 1);
        EXPECT_EQ(parser_.GetJsonModuleReporterSwitch(id), 1);
        EXPECT_EQ(parser_.GetJsonChannelProfSwitch(id), 1);
        EXPECT_EQ(parser_.GetJsonChannelReporterSwitch(id), 1);
        EXPECT_EQ(parser_.GetJsonModuleReporterBufferLen(id), 0u);
        EXPECT_EQ(parser_.GetJsonChannelReportBufferLen(id), 0u);
        EXPECT_EQ(parser_.GetJsonChannelDriverBufferLen(id), 0u);
        EXPECT_EQ(parser_.GetJsonChannelPeroid(id), 0u);
        EXPECT_EQ(parser_.GetJsonChannelThreshold(id), 0u);
    }
}

// One row: a channel entry, the channel asked, what the getters answer and
// the line logged.
struct ChannelCase {
    std::string entries;
    // The channel asked may differ from the one configured: the second row sets channel 7 and asks
    // 8, to show that a period stays with its own channel.
    uint32_t channel;
    uint32_t period;
    uint32_t bufferSize;
    uint32_t threshold;
    uint8_t profSwitch;
    uint8_t reporterSwitch;
    // Null means that the log is not checked for this row, not that it must be empty.
    const char *line;
};

TEST_F(JsonParserTest, ChannelTable)
{
    // Neighbouring rows pin the limits: periods 1 and 1000 are kept while 0 and 1001 read back as
    // 0, and a threshold of 95 is kept on channel 48 while 96 is not. The threshold also depends
    // on the channel, since 5 is taken on 46 and refused on 45. Of two entries for one channel the
    // first wins, so 5 then 9 gives 5. A switch text such as "maybe" counts as off.
    const ChannelCase cases[] = {
        {R"({"channel":7,"peroid":50})", 7, 50, 0, 0, 1, 1, nullptr},
        {R"({"channel":7,"peroid":50})", 8, 0, 0, 0, 1, 1, nullptr},
        {R"({"channel":7,"peroid":0})", 7, 0, 0, 0, 1, 1, "The peroid of Channel 7 is out of range"},
        {R"({"channel":7,"peroid":1001})", 7, 0, 0, 0, 1, 1, "The peroid of Channel 7 is out of range"},
        {R"({"channel":7,"peroid":1})", 7, 1, 0, 0, 1, 1, nullptr},
        {R"({"channel":7,"peroid":1000})", 7, 1000, 0, 0, 1, 1, nullptr},
        {R"({"channel":7,"channel_buffer_size":1048575})", 7, 0, 0, 0, 1, 1,
         "The channel buffer size of Channel 7 is out of range"},
        {R"({"channel":7,"channel_buffer_size":1048576})", 7, 0, 1048576, 0, 1, 1, nullptr},
        {R"({"channel":7,"channel_buffer_size":4194304})", 7, 0, 4194304, 0, 1, 1, nullptr},
        {R"({"channel":45,"threshold":5})", 45, 0, 0, 0, 1, 1, "The threshold of Channel 45 is out of range"},
        {R"({"channel":46,"threshold":5})", 46, 0, 0, 5, 1, 1, nullptr},
        {R"({"channel":48,"threshold":95})", 48, 0, 0, 95, 1, 1, nullptr},
        {R"({"channel":48,"threshold":96})", 48, 0, 0, 0, 1, 1, "The threshold of Channel 48 is out of range"},
        {R"({"channel":0,"peroid":5})", 0, 0, 0, 0, 1, 1, "Channel Id 0 is invalid."},
        {R"({"channel":160,"peroid":5})", 160, 0, 0, 0, 1, 1, "Channel Id 160 is invalid."},
        {R"({"channel":1,"peroid":5})", 1, 5, 0, 0, 1, 1, nullptr},
        {R"({"channel":159,"peroid":5})", 159, 5, 0, 0, 1, 1, nullptr},
        {R"({"channel":7,"peroid":5},{"channel":7,"peroid":9})", 7, 5, 0, 0, 1, 1, nullptr},
        {R"({"channel":9,"prof_switch":"off","reporter_switch":"maybe"})", 9, 0, 0, 0, 0, 0,
         "Set channel switch of channel 9 off"},
        {R"({"channel":9,"peroid":"50"})", 9, 0, 0, 0, 1, 1, "Invalid data type for int variable"},
        {"12", 12, 0, 0, 0, 1, 1, nullptr},
    };
    for (const auto &c : cases) {
        // Each expected line must appear exactly once. The rows with periods 0 and 1001 log the
        // same text, so without clearing the second would count two.
        ClearLog();
        Load(Channels(c.entries));
        const std::string label = c.entries + " @" + std::to_string(c.channel);
        EXPECT_EQ(parser_.GetJsonChannelPeroid(c.channel), c.period) << label;
        EXPECT_EQ(parser_.GetJsonChannelReportBufferLen(c.channel), c.bufferSize) << label;
        EXPECT_EQ(parser_.GetJsonChannelThreshold(c.channel), c.threshold) << label;
        EXPECT_EQ(parser_.GetJsonChannelProfSwitch(c.channel), c.profSwitch) << label;
        EXPECT_EQ(parser_.GetJsonChannelReporterSwitch(c.channel), c.reporterSwitch) << label;
        if (c.line != nullptr) {
            EXPECT_EQ(LogWith(c.line).size(), 1u) << label;
        }
    }
    // The switch-off lines go to the event module.
    Load(Channels(R"({"channel":9,"prof_switch":"off"})"));
    // The log was last cleared before the final table row, so this count covers that row and the
    // load just above.
    EXPECT_EQ(LogWith("16777247 1 [json_parser.cpp:").size(), 1u);
}

TEST_F(JsonParserTest, ModulesAndReporters)
{
    // The unknown module NOPE stands before QCCL, so the check that QCCL is off also shows that a
    // bad entry does not end the reading of the list.
    Load(R"({"corvu":{"modules":[{"module":"RUNTIME","prof_switch":"maybe"},{"module":"ZCL"},
        {"module":"NOPE"},{"module":"QCCL","prof_switch":"off"}],
        "reporters":[{"reporter":"COMPACT","reporter_switch":"off","report_buffer_len":8191},
        {"reporter":"ADDITIONAL","report_buffer_len":32768},{"reporter":"X"}]}})");
    EXPECT_EQ(parser_.GetJsonModuleProfSwitch(7), 0);    // RUNTIME, "maybe"
    EXPECT_EQ(parser_.GetJsonModuleProfSwitch(48), 1);   // ZCL without a switch
    EXPECT_EQ(parser_.GetJsonModuleProfSwitch(3), 0);    // QCCL off
    EXPECT_EQ(parser_.GetJsonModuleProfSwitch(99), 1);   // DATA_PREPROCESS, not configured
    EXPECT_EQ(LogWith("Module Id is invalid.").size(), 1u);
    // The number in this line is not the id given to the getter: the modules switched off here
    // answer to ids 7 and 3, yet the line names module 1.
    EXPECT_EQ(LogWith("Set module switch of module 1 off").size(), 1u);
    EXPECT_EQ(parser_.GetJsonModuleReporterSwitch(1), 0);
    // The length 8191 is refused and reads back as 0, while the "off" in the same entry still
    // takes effect. Fields of one entry are judged separately.
    EXPECT_EQ(parser_.GetJsonModuleReporterBufferLen(1), 0u);
    EXPECT_EQ(LogWith("The reporter buffer len of Repoter 1 is out of range").size(), 1u);
    EXPECT_EQ(parser_.GetJsonModuleReporterBufferLen(2), 32768u);
    EXPECT_EQ(parser_.GetJsonModuleReporterSwitch(2), 1);
    EXPECT_EQ(LogWith("Reporter Id X is invalid.").size(), 1u);

    Load(R"({"corvu":{"modules":[{"module":"DATA_PREPROCESS","prof_switch":"off"}]}})");
    EXPECT_EQ(parser_.GetJsonModuleProfSwitch(99), 0) << "an unknown id asks DATA_PREPROCESS";

    // The same COMPACT switch gave 0 in the first load, where modules were present.
    Load(R"({"corvu":{"reporters":[{"reporter":"COMPACT","reporter_switch":"off"}]}})");
    EXPECT_EQ(parser_.GetJsonModuleReporterSwitch(1), 1) << "reporters without modules are not read";
}

TEST_F(JsonParserTest, BadFilesAndTheInitMark)
{
    // The broken text leaves the defaults in place but still marks the parser as initialised,
    // which the next step relies on.
    Load("{not json");
    EXPECT_EQ(LogWith("Json file config load fail, path:").size(), 1u);
    EXPECT_EQ(parser_.GetJsonChannelPeroid(7), 0u);
    // A second Init does nothing until UnInit.
    tree_.WriteFile("/etc/prof.json", Channels(R"({"channel":7,"peroid":50})"));
    parser_.Init(tree_.Path("/etc/prof.json"));
    // Still 0 although the file now holds a period of 50, so the failed load blocks a retry until
    // UnInit.
    EXPECT_EQ(parser_.GetJsonChannelPeroid(7), 0u);
    parser_.UnInit();
    parser_.Init(tree_.Path("/etc/prof.json"));
    EXPECT_EQ(parser_.GetJsonChannelPeroid(7), 50u);

    parser_.UnInit();
    parser_.Init(tree_.Path("/etc/none.json"));
    EXPECT_EQ(LogWith("The configPathString path: " + tree_.Path("/etc/none.json") +
                      " does not exist or permission denied.")
                  .size(),
              1u);

    // A file over the reader's limit is refused before it is read.
    Load(Channels(R"({"channel":7,"peroid":50})") + std::string(1048577, ' '));
    // The spaces after the JSON would be harmless to a parser, so the missing period comes from
    // the size of the file and not from its content.
    EXPECT_EQ(parser_.GetJsonChannelPeroid(7), 0u);
    // The log is not cleared in this test: one line is from the broken text at the start, the
    // other from the oversized file. The missing file logs a different line and adds none.
    EXPECT_EQ(LogWith("Json file config load fail").size(), 2u);

    // The fixed path is looked up in the sysroot.
    tree_.WriteFile("/etc/prof.json", Channels(R"({"channel":3,"peroid":30})"));
    // Load cannot be used here because it passes a path. The refused file before this still holds
    // the mark, so it must be dropped first.
    parser_.UnInit();
    parser_.Init();
    EXPECT_EQ(parser_.GetJsonChannelPeroid(3), 30u);
}

}  // namespace

// Driver profiling channels against the driver stand-in: the channel lists a
// machine description scripts, the start records the stand-in logs as hex,
// and the driver results forced per call.
#include "ai_drv_prof_api.h"

#include <fstream>

#include "driver_fixture.h"
#include "json_parser.h"

namespace {

using namespace analysis::vtvp::driver;
using analysis::vtvp::message::ProfileParams;

// Little-endian hex of 32-bit words, as the stand-in logs record bytes.
std::string Words(std::initializer_list<uint32_t> words)
{
    std::string out;
    char buf[9];
    for (uint32_t w : words) {
        // The lowest byte goes first, so the word 0x1234 comes out as "34120000".
        for (int i = 0; i < 4; ++i) {
            std::snprintf(buf, sizeof(buf), "%02x", (w >> (8 * i)) & 0xff);
            out += buf;
        }
    }
    return out;
}

// The constructor turns on call logging, which LastStart and Calls depend on, and begins with a
// machine that has no channels. Tests that need channels describe them through Channels.
class DrvChannelTest : public devproftest::DriverTest {
protected:
    DrvChannelTest()
    {
        LogCalls();
        Channels("");
    }

    // Each call replaces the whole machine, so keys from an earlier call do not carry over.
    void Channels(const std::string &keys) { UseMachine(ChipsOfType(0, 1, keys)); }


    // The one start the stand-in saw: "kind=.. period=.. realtime=.. cfg=..".
    std::string LastStart() const
    {
        auto calls = Calls("prof_drv_start");
        if (calls.empty()) {
            return "";
        }
        const std::string &line = calls.back();
        const size_t b = line.find("kind=");
        const size_t e = line.find(" => ");
        // The driver's result after " => " is cut off, so expectations hold only the inputs of the
        // start. A line without "kind=" is returned whole, which makes a mismatch readable.
        return b == std::string::npos ? line : line.substr(b, e - b);
    }

};

TEST_F(DrvChannelTest, ChannelListsAreCheckedAndInvalidEntriesSkipped)
{
    struct Case {
        const char *keys;
        int result;
        std::vector<uint32_t> ids;
        const char *logged;
    };
    // A bad entry is dropped while a bad count refuses the whole list. In the second row 0 and 161
    // are skipped and 160, the highest id accepted, stays. Counts of 0 and 161 give -1 and no
    // channels, and so does a machine that lists none.
    const Case cases[] = {
        {"prof_channels = 1 7 145\nprof_chip_type = 5\n", 0, {1, 7, 145}, "End to get channels[3], deviceId=0"},
        {"prof_channels = 0 7 161 160\n", 0, {7, 160}, "Channel id is invalid, channelId=161, i=2"},
        {"prof_channels = 7\nprof_channel_num = 0\n", -1, {}, "DrvGetChannels channel num is invalid, channelNum=0"},
        {"prof_channels = 7\nprof_channel_num = 161\n", -1, {}, "channel num is invalid, channelNum=161"},
        {"", -1, {}, "DrvGetChannels get channels failed, deviceId=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        ClearLog();
        Channels(c.keys);
        DrvProfChannelsInfo info;
        EXPECT_EQ(DrvGetChannels(info), c.result);
        std::vector<uint32_t> ids;
        for (const auto &ch : info.channels) {
            ids.push_back(ch.channelId);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_FALSE(LogWith(c.logged).empty());
    }
    DrvProfChannelsInfo bad;
    // This is one more than a signed 32-bit number can hold, and it is refused as a device id.
    bad.deviceId = 0x80000000U;
    EXPECT_EQ(DrvGetChannels(bad), -1);
    EXPECT_FALSE(LogWith("DrvGetChannels, devId is invalid").empty());
}

TEST_F(DrvChannelTest, ChannelFieldsComeFromTheDriver)
{
    // With its terminator the 31-character name takes 32 bytes, and it must come back without
    // losing its last character.
    Channels("prof_channels = 45\nprof_chip_type = 3\nprof_channel_type.45 = 2\n"
             "prof_channel_name.45 = name_of_exactly_thirty_one_char\n");
    DrvProfChannelsInfo info;
    ASSERT_EQ(DrvGetChannels(info), 0);
    EXPECT_EQ(info.chipType, 3u);
    ASSERT_EQ(info.channels.size(), 1u);
    EXPECT_EQ(info.channels[0].channelType, 2u);
    EXPECT_EQ(info.channels[0].channelName, "name_of_exactly_thirty_one_char");
}

TEST_F(DrvChannelTest, ChannelValidityFollowsListAndSwitch)
{
    auto *mgr = DrvChannelsMgr::instance();
    // No list is ever fetched for device 7, so there is no map to look in, and that counts as not
    // valid.
    EXPECT_FALSE(mgr->ChannelIsValid(7, CHANNEL_DDR));
    EXPECT_FALSE(LogWith("ChannelIsValid not find channel map, devId:7").empty());

    Channels("prof_channels = 7 45\n");
    ASSERT_EQ(mgr->GetAllChannels(0), 0);
    EXPECT_TRUE(mgr->ChannelIsValid(0, CHANNEL_DDR));
    EXPECT_FALSE(mgr->ChannelIsValid(0, CHANNEL_HBM));

    // A switch set to off overrules the driver's list. Channel 45 has no entry in the JSON and
    // stays valid, so only an explicit off disables a channel.
    tree_.WriteFile("/etc/prof.json", R"({"device":{"channels":[{"channel":7,"prof_switch":"off"}]}})");
    auto *parser = Kyprofiler::Parser::JsonParser::instance();
    parser->Init(tree_.Path("/etc/prof.json"));
    EXPECT_FALSE(mgr->ChannelIsValid(0, CHANNEL_DDR));
    EXPECT_FALSE(LogWith("devId:0, channelId:7 in Json file is configured to off").empty());
    EXPECT_TRUE(mgr->ChannelIsValid(0, 45));
    // The parser is a shared instance, so its settings are dropped here to keep them out of the
    // checks that follow.
    parser->UnInit();

    // A later list replaces the earlier one; a failed listing keeps it.
    Channels("prof_channels = 1\n");
    ASSERT_EQ(mgr->GetAllChannels(0), 0);
    EXPECT_FALSE(mgr->ChannelIsValid(0, CHANNEL_DDR));
    EXPECT_TRUE(mgr->ChannelIsValid(0, CHANNEL_HBM));
    // The failed fetch returns -1 but does not clear the map, so channel validity still follows
    // the last list that was read.
    Channels("");
    EXPECT_EQ(mgr->GetAllChannels(0), -1);
    EXPECT_TRUE(mgr->ChannelIsValid(0, CHANNEL_HBM));
}

TEST_F(DrvChannelTest, StartRecordsPerKind)
{
    DrvPeripheralProfileCfg cfg;
    cfg.profDeviceId = 0;
    cfg.profChannel = 9;
    cfg.profSamplePeriod = 20;
    cfg.profSecondSamplePeriod = 30;
    cfg.cfgMode = 2;
    cfg.pmuBlockHead = 0xAB;
    // Only the bytes from 84 on are set, to show how much of the tail each record takes. Read as
    // 16 bits they are 0x1234, which ends the ffts record as "3412"; read as 32 bits they are
    // 0x11234, the last word of the acc record.
    std::vector<uint8_t> block(88, 0);
    block[84] = 0x34;
    block[85] = 0x12;
    block[86] = 0x01;
    // The config holds a plain pointer into the vector, so the vector must outlive the starts and
    // must not be resized before them.
    cfg.configData = block.data();
    cfg.configDataSize = static_cast<uint32_t>(block.size());
    auto params = std::make_shared<ProfileParams>();
    params->ts_task_track = "on";
    params->ts_keypoint = "on";
    params->stars_acsq_task = "on";
    params->taskBlockShrink = "on";

    // FFTS blocks: head, period, mask, count, then 16-bit codes.
    const std::string fftsBlock0 = Words({0xAB, 20, 0x8, 2}) + "11002200" + std::string(24, '0');
    // The second block takes the second sample period, 30. Its mask counts from core 32, so core
    // 32 sets bit 0, while core 3 in the first block gives 0x8. With no events the count and all
    // eight code slots are zero.
    const std::string fftsBlock1 = Words({0xAB, 30, 0x1, 0}) + std::string(32, '0');
    // The acc blocks have the same head but ten code slots instead of eight, hence 40 hex digits
    // after the count.
    const std::string accBlock0 = Words({0xAB, 20, 0x8, 2}) + "11002200" + std::string(32, '0');
    const std::string accBlock1 = Words({0xAB, 30, 0x1, 0}) + std::string(40, '0');
    const uint8_t instr[] = {0xde, 0xad};

    struct Case {
        const char *name;
        std::function<int()> start;
        std::string seen;
    };
    // Event texts are read as hex, with or without 0x. For aicore "0x8", "1a" and "zz" give 8,
    // 0x1a and 0: the unreadable text becomes 0 but still counts, so the count is 3. Task-based
    // starts carry period 0, and starts without a config show as null/0.
    const Case cases[] = {
        {"aicore", [&] { return DrvAicoreStart(cfg, {3, 35}, {"0x8", "1a", "zz"}); },
         "kind=0 period=20 realtime=1 cfg=" + Words({1, 0x6666, 20, 0x8, 3, 8, 0x1a, 0, 0, 0, 0, 0, 0, 0})},
        {"aicore task", [&] { return DrvAicoreTaskBasedStart(0, 9, {"ff"}); },
         "kind=0 period=0 realtime=1 cfg=" + Words({0, 0, 0, 0, 1, 0xff, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"tscpu", [&] { return DrvTscpuStart(cfg, {"1", "2"}); },
         "kind=0 period=20 realtime=1 cfg=" + Words({20, 2, 1, 2})},
        {"l2", [&] { return DrvL2CacheTaskStart(0, 9, {"5"}); }, "kind=0 period=0 realtime=1 cfg=" + Words({1, 5})},
        {"tsfw", [&] { return DrvTsFwStart(cfg, params); },
         "kind=0 period=20 realtime=1 cfg=" + Words({20, 1, 0, 0, 0, 0, 1, 0, 1})},
        {"soc log", [&] { return DrvStarsSocLogStart(cfg, params); },
         "kind=0 period=20 realtime=1 cfg=" + Words({1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1})},
        {"ffts", [&] { return DrvFftsProfileStart(cfg, {3}, {"11", "22"}, {32}, {}); },
         "kind=0 period=0 realtime=1 cfg=" + Words({2}) + fftsBlock0 + fftsBlock1 + "0000" + "3412"},
        {"acc", [&] { return DrvAccProfileStart(cfg, {3}, {"11", "22"}, {32}, {}); },
         "kind=0 period=20 realtime=1 cfg=" + Words({2}) + accBlock0 + accBlock1 + Words({0, 0, 0x11234})},
        {"hwts", [&] { return DrvHwtsLogStart(0, 9); }, "kind=0 period=0 realtime=1 cfg=" + Words({0})},
        {"fmk", [&] { return DrvFmkDataStart(0, 9); }, "kind=0 period=0 realtime=1 cfg=" + Words({0})},
        {"instr", [&] { return DrvInstrProfileStart(0, 9, instr, 2); }, "kind=0 period=0 realtime=1 cfg=dead"},
        {"ccu", [&] { return DrvCcuStart(0, 9); }, "kind=0 period=0 realtime=1 cfg=null/0"},
        {"aicpu", [&] { return DrvAicpuStart(0, CHANNEL_AICPU); }, "kind=1 period=10 realtime=1 cfg=null/0"},
        {"zdprof", [&] { return DrvZdprofStart(0, CHANNEL_ZDPROF); }, "kind=1 period=40 realtime=1 cfg=null/0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.start(), 0);
        // The record is compared right after its own start, since LastStart sees only the latest
        // call.
        EXPECT_EQ(LastStart(), c.seen);
    }
    EXPECT_FALSE(LogWith("Succeeded to start profiling DrvAicoreTaskBasedStart, profDeviceId=0, profChannel=9").empty());
    EXPECT_FALSE(LogWith("DrvPackPmuParam, mode:0, period=20, event_num=2, events=11,22").empty());
    EXPECT_FALSE(LogWith("Receive DrvL2CacheTaskEvent EventId=0, EventCode=0x5").empty());
}

TEST_F(DrvChannelTest, TaskSchedulerCopyBits)
{
    DrvPeripheralProfileCfg cfg;
    cfg.profDeviceId = 0;
    struct Case {
        const char *memcpy;
        const char *tsfw;
        uint32_t word;
    };
    // The two switches add their bits independently: 0x86000001 for copies and 0x81000001 for the
    // firmware switch combine to 0x87000001. With both off the word is 0.
    for (const Case &c : {Case{"on", "off", 0x86000001U}, Case{"on", "on", 0x87000001U},
                          Case{"off", "on", 0x81000001U}, Case{"off", "off", 0}}) {
        auto params = std::make_shared<ProfileParams>();
        params->ts_memcpy = c.memcpy;
        params->taskTsfw = c.tsfw;
        ASSERT_EQ(DrvTsFwStart(cfg, params), 0);
        // The last 16 hex digits are the final two words of the record, and the first 8 of them
        // are the word under test.
        EXPECT_EQ(LastStart().substr(LastStart().size() - 16, 8), Words({c.word}));
    }
}

TEST_F(DrvChannelTest, RefusedStartsReachNoDriver)
{
    DrvPeripheralProfileCfg cfg;
    cfg.profDeviceId = 0;
    // Nine events are one over the limit. The refusal must come before the driver is called, which
    // the empty call list below proves for the null parameters too.
    const std::vector<std::string> nine(9, "1");
    EXPECT_EQ(DrvAicoreStart(cfg, {}, nine), -1);
    EXPECT_EQ(DrvAicoreTaskBasedStart(0, 9, nine), -1);
    EXPECT_EQ(DrvTsFwStart(cfg, nullptr), -1);
    EXPECT_EQ(DrvStarsSocLogStart(cfg, nullptr), -1);
    EXPECT_EQ(LogWith("profiling events size over 8, event_num=9").size(), 2u);
    EXPECT_TRUE(Calls("prof_drv_start").empty());
    // Eight events still pass, so the limit itself is allowed.
    EXPECT_EQ(DrvAicoreStart(cfg, {}, std::vector<std::string>(8, "1")), 0);
}

TEST_F(DrvChannelTest, PeripheralStartMarksStartedOnlyOnSuccess)
{
    uint8_t blob[3] = {1, 2, 3};
    DrvPeripheralProfileCfg cfg;
    cfg.profDeviceId = 0;
    cfg.profChannel = CHANNEL_DDR;
    cfg.profSamplePeriod = 100;
    cfg.configData = blob;
    cfg.configDataSize = sizeof(blob);
    struct Case {
        const char *force;
        bool started;
        const char *logged;
    };
    // Codes -10 and -11 get their own messages and 5 falls to the general one, but the caller sees
    // -1 for all three. The empty force in the last row lets the start succeed.
    for (const Case &c : {Case{"prof_drv_start=-10", false, "Prof channel[7] of device[0] is occupied"},
                          Case{"prof_drv_start=-11", false, "Prof channel[7] of device[0] has not enough resource"},
                          Case{"prof_drv_start=5", false,
                               "Failed to start profiling DrvPeripheralStart, profDeviceId=0, profChannel=7, ret=5"},
                          Case{"", true, "Succeeded to start profiling DrvPeripheralStart"}}) {
        SCOPED_TRACE(c.force);
        Force(c.force);
        // The flag is reset on each round so that a value left from an earlier row can't satisfy
        // the check.
        cfg.isStarted = false;
        EXPECT_EQ(DrvPeripheralStart(cfg), c.started ? 0 : -1);
        EXPECT_EQ(cfg.isStarted, c.started);
        EXPECT_FALSE(LogWith(c.logged).empty());
    }
    EXPECT_EQ(LastStart(), "kind=1 period=100 realtime=1 cfg=010203");
    Force("prof_drv_start=-10");
    prof_start_para para{};
    // DrvStart hands the driver's own code back, whereas DrvPeripheralStart turned the same -10
    // into -1.
    EXPECT_EQ(DrvStart(0, 7, &para), -10);
}

TEST_F(DrvChannelTest, StopReadPollFlushResults)
{
    Channels("prof_channels = 7\nprof_channel_data.7 = 01 02 03 04 05\n");
    EXPECT_EQ(DrvStop(0, 7), 0);
    Force("prof_stop=3");
    EXPECT_EQ(DrvStop(0, 7), -1);
    EXPECT_FALSE(LogWith("Failed to stop profiling prof_stop DrvStop, profDeviceId=0, profChannel=7, ret=3").empty());

    uint8_t buf[4] = {};
    Force("");
    // The channel holds five bytes but the buffer takes four, so four are returned and the last
    // one copied is 04.
    EXPECT_EQ(DrvChannelRead(0, 7, buf, sizeof(buf)), 4);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(DrvChannelRead(0, 7, nullptr, 4), -1);
    EXPECT_FALSE(LogWith("outBuf is nullptr").empty());

    struct ReadCase {
        const char *force;
        int result;
    };
    // A driver answer of -4 is read as zero bytes and not as an error. The answer 5, more than the
    // 4-byte buffer, gives -1.
    for (const ReadCase &c : {ReadCase{"prof_channel_read=-4", 0}, ReadCase{"prof_channel_read=-1", -1},
                              ReadCase{"prof_channel_read=5", -1}}) {
        SCOPED_TRACE(c.force);
        Force(c.force);
        EXPECT_EQ(DrvChannelRead(0, 7, buf, sizeof(buf)), c.result);
    }

    // Each entry is a device and a channel. Only channel 7 has data, and it sits second.
    prof_poll_info entries[6] = {{0, 1}, {0, 7}, {0, 2}, {0, 3}, {0, 4}, {0, 5}};
    Force("");
    EXPECT_EQ(DrvChannelPoll(entries, 6, 1), 1);
    // The poll writes its results over the input from the front, so the array has to be filled
    // again before it is used for another poll.
    EXPECT_EQ(entries[0].channel_id, 7u);
    struct PollCase {
        const char *force;
        int result;
    };
    // Here -4 is passed on unchanged, unlike in a read. A count of 6 fills the six entries and is
    // accepted, while 7 is more than were given and becomes -1.
    for (const PollCase &c : {PollCase{"prof_channel_poll=-4", -4}, PollCase{"prof_channel_poll=7", -1},
                              PollCase{"prof_channel_poll=-1", -1}, PollCase{"prof_channel_poll=6", 6}}) {
        SCOPED_TRACE(c.force);
        Force(c.force);
        EXPECT_EQ(DrvChannelPoll(entries, 6, 1), c.result);
    }
    EXPECT_EQ(DrvChannelPoll(nullptr, 6, 1), -1);

    uint32_t left = 99;
    Force("");
    EXPECT_EQ(DrvProfFlush(0, 7, left), 0);
    // The preset 99 is overwritten with all five bytes of the channel; the four read above are not
    // subtracted.
    EXPECT_EQ(left, 5u);
    // For a flush -4 means that the channel is already closed. It has its own message, but the
    // result is -1 as for other failures.
    Force("halProfDataFlush=-4");
    EXPECT_EQ(DrvProfFlush(0, 7, left), -1);
    EXPECT_FALSE(LogWith("Failed to halProfDataFlush, channel already closed.deviceId=0, channelId=7").empty());
    Force("halProfDataFlush=9");
    EXPECT_EQ(DrvProfFlush(0, 7, left), -1);
    EXPECT_FALSE(LogWith("Failed to halProfDataFlush.deviceId=0, channelId=7, ret=9").empty());
}

}  // namespace

// Configuration and log-level requests: the bytes a device receives and what
// the tool makes of each reply, through the real binary against the
// simulated device end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kyn_config.h"
#include "kyn_fixture.h"
#include "kyn_table.h"

namespace {

using kyn_test::Host;
using kyn_test::Words;

// A ConfigInfo reply: length, error flag, text and its terminator.
std::string ConfigInfo(uint32_t len, bool isError, const std::string &text)
{
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: a length of 258 (0x102) becomes the bytes 02 01 00 00.
        out += static_cast<char>(len >> (8 * i));
    }
    out += static_cast<char>(isError ? 1 : 0);
    // The terminator counts towards a matching length, so "abc" goes with 4. Callers pass other
    // lengths to build replies that disagree with their text.
    return out + text + std::string(1, '\0');
}

// Starts each test with a running device end whose device 0 holds a known configuration text. The
// file is written before the start, and ASSERT stops a test whose device end did not come up.
class KynConfigRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.DeviceFile(0, "config.txt", "a:1,b:2|Global:INFO,Event:ENABLE,FMK:DEBUG");
        ASSERT_TRUE(host.StartDevices());
    }

    Host host;
};

// The request is compared whole, while `out` only has to occur somewhere in the output.
struct RequestCase {
    const char *args;
    const char *request;  // component, device, KynReq bytes in hex
    const char *out;      // a line standard output holds
};

// The bytes are three little-endian 32-bit numbers (cmdType, subCmd, valueLen) and then the value.
// For "--singlecommit 1" they are 1, 5 and 3, followed by 31 00 00: the digit, its terminator and
// one more zero. So valueLen is the text length plus 2, and "256" gives 5. The plain get has
// valueLen 1 and a single zero byte, and goes to device 0 when -d is missing.
TEST_F(KynConfigRequest, DeviceReceivesTheRequestBytes)
{
    const RequestCase cases[] = {
        {"config --get", "12 0 00000000060000000100000000", "| Device ID: 0                   | Current Configuration"},
        {"config --set --singlecommit 1 -d 2", "12 2 010000000500000003000000310000",
         "Set configuration success, device id:2."},
        {"config --set --icachecheck 256 -d 1", "12 1 0100000001000000050000003235360000",
         "Set configuration success, device id:1."},
    };
    for (const auto &c : cases) {
        // Empties the request record, so the comparison below sees this run's request alone.
        host.root.WriteFile("/device/requests", "");
        auto r = host.Run(Words(c.args));
        EXPECT_EQ(r.exitStatus, 0) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(host.Requests(), std::vector<std::string>{c.request}) << c.args;
    }
}

// Pins that a get combined with a level succeeds although the level text itself is not sent: the
// device sees only how long it was.
TEST_F(KynConfigRequest, GetWithLevelSendsItsLengthButNoValue)
{
    auto r = host.Run(Words("config --get --log -g info -d 3"));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // SetLogLevel(0)[INFO] is 20 characters: valueLen 22, every value byte 0.
    EXPECT_EQ(host.Requests(), std::vector<std::string>{"12 3 000000000000000016000000" + std::string(44, '0')});
}

// The user types fmk:debug, and the device must receive FMK:DEBUG inside the SetLogLevel(1) form.
TEST_F(KynConfigRequest, ModuleLevelTravelsUpperCased)
{
    auto r = host.Run({"config", "--set", "--log", "--module", "fmk:debug", "-d", "1"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::string hex = kyn_test::Hex("SetLogLevel(1)[FMK:DEBUG]");
    // cmdType 1, subCmd 0, valueLen 27, the text, its terminator, one zero.
    EXPECT_EQ(host.Requests(), std::vector<std::string>{"12 1 01000000000000001b000000" + hex + "0000"});
}

// Compares the binary's output with KynPrintInfo run in this process on the same text, so the
// layout is not repeated here. The text must stay equal to the one in SetUp, and it is held in a
// std::string because KynPrintInfo cuts it in place.
TEST_F(KynConfigRequest, GetPrintsTheDeviceTable)
{
    auto r = host.Run({"config", "--get"});
    ASSERT_EQ(r.exitStatus, 0);
    testing::internal::CaptureStdout();
    std::string reply = "a:1,b:2|Global:INFO,Event:ENABLE,FMK:DEBUG";
    KynPrintInfo(0, reply.data());
    EXPECT_EQ(r.out, testing::internal::GetCapturedStdout());
}

// Describes one device answer and the verdict expected from the tool. A row sets either raw or
// error, and an empty text means that file is not created.
struct ReplyCase {
    const char *name;
    std::string raw;       // config.raw of device 0, or empty
    std::string error;     // config.error of device 0, or empty
    const char *args;
    int exitStatus;
    const char *out;       // expected in standard output
    const char *syslog;    // expected in the system log, or null
};

TEST_F(KynConfigRequest, RepliesAreJudged)
{
    // The head says length 16 and no error, then 1019 letters fill the reply to 1024 bytes without
    // any zero to end the text. The explicit 5 is needed, as the literal contains zero bytes.
    std::string unterminated = std::string("\x10\0\0\0\0", 5) + std::string(1019, 'x');
    // The second row claims 9 where "abc" with its terminator makes 4. A device's own error text
    // is shown to the user, whereas a malformed reply gives only the general message and its
    // reason goes to the system log.
    const ReplyCase cases[] = {
        {"device error text", "", "icache range not supported", "config --set --icachecheck 5", 255,
         "ERROR: icache range not supported, device id:0.\nERROR: Process failed, check syslog for more information.\n",
         nullptr},
        {"length disagrees with the text", ConfigInfo(9, false, "abc"), "", "config --get", 255,
         "ERROR: Process failed", "check value length failed, device id:0."},
        {"text without terminator", unterminated, "", "config --get", 255, "ERROR: Process failed",
         "check value length failed, device id:0."},
        {"length 0 on a get prints an empty table", ConfigInfo(0, false, ""), "", "config --get", 0,
         "| Device ID: 0                   | Current Configuration          |\n"
         "+================================+================================+\n"
         "+--------------------------------+--------------------------------+\n",
         nullptr},
    };
    for (const auto &c : cases) {
        // Both files are removed first, or the answer of the previous row would still be in force.
        host.root.Remove("/device/dev0/config.raw");
        host.root.Remove("/device/dev0/config.error");
        if (!c.raw.empty()) {
            host.DeviceFile(0, "config.raw", c.raw);
        }
        if (!c.error.empty()) {
            host.DeviceFile(0, "config.error", c.error);
        }
        auto r = host.Run(Words(c.args));
        EXPECT_EQ(r.exitStatus, c.exitStatus) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.name << "\n" << r.out;
        if (c.syslog != nullptr) {
            EXPECT_NE(host.Syslog().find(c.syslog), std::string::npos) << c.name;
        }
    }
}

// Uses no fixture, so no device end is running. The user sees just the general message; the device
// id and the return code are found in the system log.
TEST(KynConfigRequestNoDevice, UnreachableDeviceFails)
{
    Host host;
    auto r = host.Run({"config", "--get", "-d", "1"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "ERROR: Process failed, check syslog for more information.\n");
    EXPECT_NE(host.Syslog().find("call ZdxSendMsgAndGetResultByType error, device id: 1, ret: -1."),
              std::string::npos);
}

// Feeds replies straight to the parser. Length 4 fits "abc" and its terminator, 3 does not, and 0
// is accepted whatever the text is. The refused length 3 still fills in the fields. The last two
// rows lack the terminator or end inside the head; their null value skips the field checks.
TEST(KynConfigReply, ParsesOnlyWholeReplies)
{
    struct Row {
        std::string bytes;
        bool ok;
        uint32_t len;
        bool isError;
        const char *value;
    } rows[] = {
        {ConfigInfo(4, false, "abc"), true, 4, false, "abc"},
        {ConfigInfo(0, true, "anything"), true, 0, true, "anything"},
        {ConfigInfo(3, false, "abc"), false, 3, false, "abc"},
        {std::string("\x04\0\0\0\0abc", 8), false, 4, false, nullptr},
        {std::string("\x01\0\0", 3), false, 0, false, nullptr},
    };
    for (const auto &row : rows) {
        KynConfigReply reply{};
        EXPECT_EQ(KynParseConfigReply(row.bytes.data(), row.bytes.size(), &reply), row.ok) << row.bytes;
        if (row.value != nullptr) {
            EXPECT_EQ(reply.len, row.len);
            EXPECT_EQ(reply.isError, row.isError);
            EXPECT_STREQ(reply.value, row.value);
        }
    }
}

// The log-level request in the test process against the device end.
class KynLevelRequest : public KynConfigRequest {
protected:
    void SetUp() override
    {
        // The base part comes first because it sets up the host and its device end. The variable
        // then points calls made in this process at that host's machine, and as a member it lasts
        // through the test body.
        KynConfigRequest::SetUp();
        machine_ = std::make_unique<testsupport::ScopedEnv>("ZENTRA_SIM_MACHINE", host.MachinePath());
    }

    // Sends the text to device 2, keeps what was printed in `printed` and copies the result buffer
    // to `answer`. The buffer starts zeroed, so it can be read as text even if nothing was written
    // to it.
    int32_t Operate(const char *text, int32_t type, std::string *answer)
    {
        char result[1025] = {0};
        testing::internal::CaptureStdout();
        int32_t ret = KynOperateDeviceLogLevel(2, text, result, sizeof(result), type);
        printed = testing::internal::GetCapturedStdout();
        *answer = result;
        return ret;
    }

    std::string printed;
    std::unique_ptr<testsupport::ScopedEnv> machine_;
};

// A set fails on "++OK++ ", and a get accepts "[global]" but not the cut-off "[globa". The
// multiple-hosts reply also returns -1, with its own warning. An empty `printed` matches any
// output, so the two successful rows check only the result and the request.
TEST_F(KynLevelRequest, AnswersAreJudgedByOperation)
{
    struct Row {
        const char *reply;  // level.reply of device 2, or null for the default
        const char *text;
        int32_t type;
        int32_t ret;
        const char *printed;
    } rows[] = {
        {nullptr, "SetLogLevel(0)[INFO]", KYN_LEVEL_OP_SET, 0, ""},
        {"++OK++ ", "SetLogLevel(0)[INFO]", KYN_LEVEL_OP_SET, -1, "Set device log level exception! device id = 2."},
        {"[global]", "GetLogLevel", KYN_LEVEL_OP_GET, 0, ""},
        {"[globa", "GetLogLevel", KYN_LEVEL_OP_GET, -1, "Get device log level exception! device id = 2."},
        {KYN_LEVEL_MULTI_HOST, "GetLogLevel", KYN_LEVEL_OP_GET, -1,
         "[KYNPUREPORT][WARNING] Multiple hosts use one device, prohibit operating log level"},
    };
    for (const auto &row : rows) {
        host.root.Remove("/device/dev2/level.reply");
        if (row.reply != nullptr) {
            host.DeviceFile(2, "level.reply", row.reply);
        }
        host.root.WriteFile("/device/requests", "");
        std::string answer;
        EXPECT_EQ(Operate(row.text, row.type, &answer), row.ret) << row.text << " " << (row.reply ? row.reply : "");
        EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
        // ASSERT rather than EXPECT, as the next check reads the first request and there must be
        // one.
        ASSERT_EQ(host.Requests().size(), 1U);
        // The text without its terminator, the request type's component 8.
        EXPECT_EQ(host.Requests()[0], "8 2 " + kyn_test::Hex(row.text));
    }
}

// The 12-byte head and 11 characters make 23. EXPECT_STREQ also needs a zero after the text, which
// neither length counts.
TEST(KynLevelPacket, HoldsTheTextAfterTheHead)
{
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(KynCreatePacket(7, "GetLogLevel", 11, &buf, &len), 0);
    EXPECT_EQ(len, 23U);
    const auto *req = static_cast<const tlv_req *>(buf);
    EXPECT_EQ(req->type, IDE_LOG_LEVEL_REQ);
    EXPECT_EQ(req->dev_id, 7);
    EXPECT_EQ(req->len, 11);
    EXPECT_STREQ(req->value, "GetLogLevel");
    // The packet belongs to the caller, who frees it.
    free(buf);
    testing::internal::CaptureStdout();
    // 2147483635 plus the head of 12 is exactly INT32_MAX, and that is already refused. The length
    // has to be judged before any copying, since "x" is far shorter than it claims.
    EXPECT_EQ(KynCreatePacket(0, "x", 0x7FFFFFFFU - 12U, &buf, &len), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("bigger than INT32_MAX, value_len: 2147483635, tlv_len: 12"),
              std::string::npos);
}

}  // namespace

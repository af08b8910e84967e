// SM3/SM4 requests through the device-information channel and the QCCS and
// PCIe link bandwidth queries, against the driver stand-in's recorded
// requests and scripted answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "npu_machine.h"
#include "vcmi_link.h"

namespace {

using card_test::CardDescription;
using testsupport::ScopedEnv;

class SmTest : public card_test::NpuMachineTest {
protected:
    // The base class goes first, because Start and root come from it. Input, key and iv get
    // different patterns (1, 8, 15 and so on for the input, from 0xA0 for the key, from 0xC0 for
    // the iv), so a field packed at the wrong offset shows up. The 0xEE fill makes untouched
    // output bytes recognisable.
    void SetUp() override
    {
        NpuMachineTest::SetUp();
        Start(card_test::Finch());
        for (unsigned int i = 0; i < sizeof(in); ++i) {
            in[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        for (unsigned int i = 0; i < 16; ++i) {
            key.key[i] = static_cast<unsigned char>(0xA0 + i);
            key.iv[i] = static_cast<unsigned char>(0xC0 + i);
        }
        std::memset(out, 0xEE, sizeof(out));
        // A file inside it makes the request directory exist before the first request is saved
        // there.
        root.WriteFile("/sim/req/.keep", "");
    }

    // The key and iv bytes stay filled in even when both lengths are 0, so an SM3 request that
    // copied them regardless of length would be noticed.
    vcmi_sm_key_info Key(unsigned int type, unsigned int keyLen, unsigned int ivLen) const
    {
        vcmi_sm_key_info k = key;
        k.key_type = type;
        k.key_len = keyLen;
        k.iv_len = ivLen;
        return k;
    }

    // `capacity` works both ways: before the call it is the room in `out`, after a success the
    // length of the result. It must outlive the returned struct and be set again before another
    // call.
    vcmi_sm_data_info Data(unsigned int inLen, unsigned int *capacity)
    {
        return vcmi_sm_data_info{in, inLen, out, capacity};
    }

    // Sub-command 0 holds what vcmi_sm_encrypt sent, SM3 included, and 1 what vcmi_sm_decrypt
    // sent.
    std::string Request(unsigned int sub) const
    {
        return root.ReadFile("/sim/req/device_info.32773." + std::to_string(sub));
    }

    // Reads four bytes as a little-endian number, highest byte first: 28 00 00 00 in hex gives 40.
    // The cast keeps bytes from 0x80 up from being sign-extended. The caller checks the size of
    // `buf` beforehand, as operator[] does not.
    static unsigned int Word(const std::string &buf, size_t at)
    {
        unsigned int v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | static_cast<unsigned char>(buf[at + i]);
        }
        return v;
    }

    // One byte more than the largest accepted input, so the request refused for its length still
    // points at real memory.
    unsigned char in[VCMI_SM_DATA_MAX + 1] = {};
    unsigned char out[VCMI_SM_DATA_MAX + 64] = {};
    vcmi_sm_key_info key{};
    ScopedEnv requests{"ZENTRA_SIM_REQUEST_DIR", root.Path("/sim/req")};
};

TEST_F(SmTest, ParametersAreCheckedBeforeTheDevice)
{
    // Most refusals sit next to an accepted neighbour: 3072 bytes pass and 3073 do not, an SM3
    // result needs 32 bytes of room and 31 are too few. A key type that belongs to the other
    // direction gives VCMI_ERR_NOT_SUPPORT, while wrong lengths give VCMI_ERR_INVALID_PARA.
    const struct {
        const char *name;
        bool encrypt;
        unsigned int type, keyLen, ivLen, inLen, capacity;
        int result;
    } rows[] = {
        {"3072 bytes", true, 1, 16, 16, 3072, 3072, VCMI_OK},
        {"3073 bytes", true, 1, 16, 16, 3073, 4000, VCMI_ERR_INVALID_PARA},
        {"SM3 into 31 bytes", true, 0, 0, 0, 100, 31, VCMI_ERR_INVALID_PARA},
        {"SM3 into 32 bytes", true, 0, 0, 0, 100, 32, VCMI_OK},
        {"SM3 with a key", true, 0, 16, 0, 100, 32, VCMI_ERR_INVALID_PARA},
        {"SM4 key of 32", true, 1, 32, 16, 64, 64, VCMI_ERR_INVALID_PARA},
        {"SM4 output too small", true, 1, 16, 16, 64, 63, VCMI_ERR_INVALID_PARA},
        {"decrypt type to encrypt", true, 2, 16, 16, 64, 64, VCMI_ERR_NOT_SUPPORT},
        {"encrypt type to decrypt", false, 1, 16, 16, 64, 64, VCMI_ERR_NOT_SUPPORT},
        {"decrypt with iv 8", false, 2, 16, 8, 64, 64, VCMI_ERR_INVALID_PARA},
        {"decrypt", false, 2, 16, 16, 64, 64, VCMI_OK},
    };
    // Both sub-commands answer with a result length of 0 at offset 12, so the accepted rows
    // succeed without any result bytes being scripted.
    Redescribe([] {
        CardDescription d = card_test::Finch();
        d.cardKeys = "device_info.32773.0@12 = u32 0\ndevice_info.32773.1@12 = u32 0\n";
        return d;
    }());
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // With the call log cleared, Called() speaks for this row alone and not for an accepted
        // row before it.
        root.Remove("/sim/calls");
        unsigned int capacity = r.capacity;
        vcmi_sm_key_info k = Key(r.type, r.keyLen, r.ivLen);
        vcmi_sm_data_info d = Data(r.inLen, &capacity);
        int ret = r.encrypt ? vcmi_sm_encrypt(0, 0, &k, &d) : vcmi_sm_decrypt(0, 0, &k, &d);
        EXPECT_EQ(ret, r.result);
        EXPECT_EQ(Called("vsmi_get_device_info"), r.result == VCMI_OK) << "refusals never reach the device";
    }
    unsigned int capacity = 64;
    vcmi_sm_key_info k = Key(1, 16, 16);
    vcmi_sm_data_info d = Data(64, &capacity);
    EXPECT_EQ(vcmi_sm_encrypt(0, 0, nullptr, &d), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vcmi_encrypt_param_valid failed. err is -8001."));
    d.out_len = nullptr;
    EXPECT_EQ(vcmi_sm_decrypt(0, 0, &k, &d), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "para or in_data in is NULL."));
    d.out_len = &capacity;
    // The parameters are valid again at this point, so the missing root right is what gets
    // refused. The flag is global and has to go back to 0 before the next expectation.
    g_vcmiEnv.nonroot = 1;
    EXPECT_EQ(vcmi_sm_encrypt(0, 0, &k, &d), VCMI_ERR_NO_PERMISSION);
    g_vcmiEnv.nonroot = 0;
    Start(card_test::Egret());
    EXPECT_EQ(vcmi_sm_encrypt(0, 0, &k, &d), VCMI_ERR_NOT_SUPPORT);
    // The type has to match the direction here: type 1 would get the same VCMI_ERR_NOT_SUPPORT
    // from a decrypt on a card that does have the function, and the check would prove nothing
    // about the egret card.
    k.key_type = 2;
    EXPECT_EQ(vcmi_sm_decrypt(0, 0, &k, &d), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_OP", "The device does not support this api."));
}

// A request has a fixed length whatever the data size. Four words lead it: key type at 0, key
// length at 4, iv length at 8 and data length at 12. The payload starts at 96; for SM4 it is the
// key, the iv at 112 and the data at 128, for SM3 the data alone.
TEST_F(SmTest, RequestsArePackedByteForByte)
{
    CardDescription desc = card_test::Finch();
    desc.cardKeys = "device_info.32773.0@12 = u32 0\ndevice_info.32773.1@12 = u32 0\n";
    Redescribe(desc);
    unsigned int capacity = sizeof(out);
    vcmi_sm_key_info sm3 = Key(0, 0, 0);
    vcmi_sm_data_info d = Data(40, &capacity);
    ASSERT_EQ(vcmi_sm_encrypt(0, 0, &sm3, &d), VCMI_OK);
    std::string req = Request(0);
    ASSERT_EQ(req.size(), static_cast<size_t>(VCMI_SM_REQUEST_LEN));
    EXPECT_EQ(Word(req, 0), 0u);
    EXPECT_EQ(Word(req, 12), 40u);
    // These bytes are zero in the SM3 request, and the data follows directly at 96, so neither the
    // key nor the iv pattern of the fixture got in.
    EXPECT_EQ(req.substr(16, 80), std::string(80, '\0'));
    EXPECT_EQ(req.substr(96, 40), std::string(reinterpret_cast<const char *>(in), 40)) << "SM3 data at 96";
    // 96 plus 40 bytes of data ends at 136; the rest must be zero rather than leftover memory.
    EXPECT_EQ(req.substr(136), std::string(VCMI_SM_REQUEST_LEN - 136, '\0'));

    // The first call may have replaced the capacity with its result length, so it is set again.
    capacity = sizeof(out);
    vcmi_sm_key_info sm4 = Key(2, 16, 16);
    d = Data(32, &capacity);
    ASSERT_EQ(vcmi_sm_decrypt(0, 0, &sm4, &d), VCMI_OK);
    req = Request(1);
    ASSERT_EQ(req.size(), static_cast<size_t>(VCMI_SM_REQUEST_LEN));
    EXPECT_EQ(Word(req, 0), 2u);
    EXPECT_EQ(Word(req, 4), 16u);
    EXPECT_EQ(Word(req, 8), 16u);
    EXPECT_EQ(Word(req, 12), 32u);
    EXPECT_EQ(req.substr(96, 16), std::string(reinterpret_cast<const char *>(sm4.key), 16)) << "key at 96";
    EXPECT_EQ(req.substr(112, 16), std::string(reinterpret_cast<const char *>(sm4.iv), 16)) << "iv at 112";
    EXPECT_EQ(req.substr(128, 32), std::string(reinterpret_cast<const char *>(in), 32)) << "data at 128";
    EXPECT_EQ(req.substr(160), std::string(VCMI_SM_REQUEST_LEN - 160, '\0'));
}

TEST_F(SmTest, AnswersAreCopiedOnlyWhenWhole)
{
    // The first two rows script the same five result bytes, and the second differs in the total
    // size of the answer alone: 3295 bytes is refused although the result itself is there. The
    // third announces 3201 result bytes, more than the payload holds.
    const struct {
        const char *name;
        std::string keys;
        int result;
    } rows[] = {
        {"result of 5 bytes", "device_info.32773.0@12 = u32 5\ndevice_info.32773.0@96 = bytes 1 2 3 4 5\n", VCMI_OK},
        {"answer of 3295 bytes",
         "device_info.32773.0@12 = u32 5\ndevice_info.32773.0@96 = bytes 1 2 3 4 5\ndevice_info.32773.0.size = 3295\n",
         VCMI_ERR_INTERNAL},
        {"result past the payload", "device_info.32773.0@12 = u32 3201\n", VCMI_ERR_INTERNAL},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        CardDescription desc = card_test::Finch();
        desc.cardKeys = r.keys;
        Redescribe(desc);
        // Without a new fill, the bytes copied by the first row would still be there when the
        // later rows check that nothing was copied.
        std::memset(out, 0xEE, sizeof(out));
        unsigned int capacity = 64;
        vcmi_sm_key_info k = Key(1, 16, 16);
        vcmi_sm_data_info d = Data(48, &capacity);
        ASSERT_EQ(vcmi_sm_encrypt(0, 0, &k, &d), r.result);
        if (r.result == VCMI_OK) {
            EXPECT_EQ(capacity, 5u);
            // Six bytes are compared for a result of five: the sixth must still be the fill, which
            // shows that the copy stops at the announced length and not at the capacity of 64.
            EXPECT_EQ(std::vector<unsigned char>(out, out + 6), (std::vector<unsigned char>{1, 2, 3, 4, 5, 0xEE}));
        } else {
            EXPECT_EQ(capacity, 64u);
            EXPECT_EQ(out[0], 0xEE) << "nothing copied";
        }
    }
    // Makes the driver call itself return 65534, which the library reports as not supported, with
    // a line in the operation log.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_info=65534"));
    unsigned int capacity = 64;
    vcmi_sm_key_info k = Key(1, 16, 16);
    vcmi_sm_data_info d = Data(48, &capacity);
    EXPECT_EQ(vcmi_sm_encrypt(0, 0, &k, &d), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(LastLineHas("LOG_OP", "The device does not support this api."));
}

class BandwidthTest : public card_test::NpuMachineTest {
protected:
    // Starts an egret card with the scripted answers and then turns the board into a server, the
    // mode in which the QCCS query is accepted. The board details are set after Start, so nothing
    // done during the start can replace them.
    void Server(const std::string &cardKeys)
    {
        CardDescription desc = card_test::Egret();
        desc.cardKeys = cardKeys;
        Start(desc);
        g_board_details.board_type = VCMI_INIT_MODE_SERVER;
        g_board_details.sub_board_type = 3;
    }
};

// The answer is a row of words: the period in milliseconds at 0, 16 transmit counters from 4 and
// the receive counters from 68. Offset 16 is therefore transmit link 3 (4 + 3 x 4) and offset 76
// receive link 2 (68 + 2 x 4). For the latter, 107374182 x 20 bytes in one second is 2 GB/s.
TEST_F(BandwidthTest, CountersBecomeRatesAddedToTheTotals)
{
    // 2^30 / 20 x 10 units of 20 bytes in one second: 10 GB/s on link 3.
    Server("device_info.32775.0@0 = u32 1000\ndevice_info.32775.0@16 = u32 536870910\n"
           "device_info.32775.0@76 = u32 107374182\n");
    vcmi_qccs_bandwidth_info info{};
    info.profiling_time = 1000;
    info.total_tx_bw = 1.5;
    ASSERT_EQ(vcmi_get_qccs_link_bandwidth_info(0, 0, &info), VCMI_OK);
    // 2^30 / 20 is not a whole number, so the scripted counter falls 40 bytes short of 10 GB; the
    // tolerance covers that.
    EXPECT_NEAR(info.tx_bw[3], 10.0, 1e-6);
    EXPECT_NEAR(info.total_tx_bw, 11.5, 1e-6) << "added to what the caller left";
    EXPECT_NEAR(info.rx_bw[2], 2.0, 1e-6) << "receive counters follow the 16 transmit ones";
    EXPECT_NEAR(info.total_rx_bw, 2.0, 1e-6);
    EXPECT_EQ(info.tx_bw[0], 0.0);
}

TEST_F(BandwidthTest, QccsRefusals)
{
    // The driver answers with a period of 0, by which no rate can be computed. The 100 asked for
    // by the caller is not used in its place, and the totals stay as they were.
    Server("device_info.32775.0@0 = u32 0\n");
    vcmi_qccs_bandwidth_info info{};
    info.profiling_time = 100;
    EXPECT_EQ(vcmi_get_qccs_link_bandwidth_info(0, 0, &info), VCMI_ERR_INTERNAL) << "a period of 0";
    EXPECT_EQ(info.total_tx_bw, 0.0);
    EXPECT_EQ(vcmi_get_qccs_link_bandwidth_info(0, 0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_get_qccs_link_bandwidth_info(0, 2, &info), VCMI_ERR_NOT_SUPPORT) << "the MCU";
    // The board type is the one thing changed since the server-mode calls, so this refusal comes
    // from the mode.
    g_board_details.board_type = VCMI_INIT_MODE_CARD;
    EXPECT_EQ(vcmi_get_qccs_link_bandwidth_info(0, 0, &info), VCMI_ERR_NOT_SUPPORT) << "card mode";
    EXPECT_TRUE(LastLineHas("LOG_OP", "This device does not support get qccs link bandwidth info."));
}

// The two flags combine: host_flag = 0 alone is a virtual machine and still allowed, while
// container_flag = 1 is refused with or without it.
TEST_F(BandwidthTest, PcieRecordPassesThroughOutsideDriverContainers)
{
    const struct {
        const char *name;
        std::string machineKeys;
        int result;
    } rows[] = {
        {"physical machine", "", VCMI_OK},
        {"virtual machine", "host_flag = 0\n", VCMI_OK},
        {"driver container (3)", "container_flag = 1\n", VCMI_ERR_NO_PERMISSION},
        {"driver container in a VM (6)", "container_flag = 1\nhost_flag = 0\n", VCMI_ERR_NO_PERMISSION},
    };
    Start(card_test::Egret());
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        CardDescription desc = card_test::Egret();
        desc.machineKeys = r.machineKeys;
        desc.cardKeys = "device_info.32774.0@0 = bytes 9 8 7\n";
        Redescribe(desc);
        // A new zeroed record for each row, so a refused row must leave byte 1 at 0, where an
        // accepted one shows the 8 of the scripted 9 8 7.
        vcmi_pcie_bandwidth_info info{};
        EXPECT_EQ(vcmi_get_pcie_link_bandwidth_info(0, 0, &info), r.result);
        EXPECT_EQ(info.bytes[1], r.result == VCMI_OK ? 8 : 0);
    }
    // Drops the container flags of the last row, which would otherwise refuse the query before the
    // forced driver result is seen.
    Redescribe(card_test::Egret());
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_info=65534"));
    vcmi_pcie_bandwidth_info info{};
    EXPECT_EQ(vcmi_get_pcie_link_bandwidth_info(0, 0, &info), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(LogText("LOG_ERR").find("call vsmi_get_device_info failed"), std::string::npos)
        << "not supported is not a failure line";
    Start(card_test::Finch());
    EXPECT_EQ(vcmi_get_pcie_link_bandwidth_info(0, 0, &info), VCMI_ERR_NOT_SUPPORT);
}

}  // namespace

namespace {

class PrbsTest : public card_test::NpuMachineTest {
protected:
    void SetUp() override
    {
        NpuMachineTest::SetUp();
        Board(24, 0);
    }

    // An egret card whose chips report `mainboardId`; a board id other than
    // 0 is what the driver reports of chip 0 once the library has started.
    void Board(unsigned int mainboardId, unsigned int boardId)
    {
        CardDescription desc = card_test::Egret();
        desc.chip0Keys = "mainboard_id = " + std::to_string(mainboardId) + "\nserdes_info = 7 8\n";
        Start(desc);
        // The board id is appended to the keys already given, so the main board id and the SerDes
        // answer stay the same in the second description.
        if (boardId != 0) {
            desc.chip0Keys += "board_id = " + std::to_string(boardId) + "\n";
            Redescribe(desc);
        }
    }

    // The SerDes steps of the call log: "<function> <first argument after the logic id>".
    std::vector<std::string> Steps() const
    {
        // Walks the log from its start, so the steps come out in call order. Board-info queries
        // are listed too, which lets a test show that none was made. For the flag call the
        // argument starts one past `lead`; if it is the last on the line, find gives npos and
        // substr simply stops at the end.
        std::vector<std::string> out;
        for (const std::string &l : Calls()) {
            for (const char *fn : {"vsmi_set_prbs_flag", "vsmi_set_cdr_mode_cmd", "vsmi_set_serdes_info",
                                   "vsmi_get_serdes_info", "vsmi_get_board_info"}) {
                std::string lead = std::string(fn) + " 0";
                if (l.rfind(lead, 0) != 0) {
                    continue;
                }
                std::string step = fn;
                if (step == "vsmi_set_prbs_flag") {
                    step += " " + l.substr(lead.size() + 1, l.find(' ', lead.size() + 1) - lead.size() - 1);
                } else if (step == "vsmi_set_cdr_mode_cmd") {
                    size_t mode = l.find(' ', lead.size() + 1);  // after the port
                    step += " " + l.substr(mode + 1, l.find(' ', mode + 1) - mode - 1);
                }
                out.push_back(step);
            }
        }
        return out;
    }

    // Starts, stops or reads a test on four entries from 0: sub-command 0 with a type other than 0
    // starts, with type 0 stops, and sub-command 1 reads. Clearing the call log first limits
    // Steps() to this operation.
    int Operate(unsigned int sub, unsigned int type, unsigned int direction)
    {
        vcmi_prbs_operate_para p{0, sub, 0, 0, 4, type, direction};
        root.Remove("/sim/calls");
        return vcmi_prbs_operate(0, 0, &p, result);
    }

    unsigned char result[VCMI_PRBS_RESULT_LEN] = {};
    ScopedEnv noWaits{"ZENTRA_SLEEP_SCALE", std::string("0")};
};

TEST_F(PrbsTest, ParameterRules)
{
    // The fields are main command, sub-command, macro, start, count, type and direction. Start
    // plus count may reach 4 but not pass it: 3 + 1 is accepted, 2 + 3 is not, and a count of 0 is
    // refused wherever it starts.
    const struct {
        vcmi_prbs_operate_para p;
        int result;
    } rows[] = {
        {{0, 0, 0, 3, 1, 1, 0}, VCMI_OK},
        {{0, 0, 0, 2, 3, 1, 0}, VCMI_ERR_INVALID_PARA},
        {{0, 0, 0, 0, 0, 1, 0}, VCMI_ERR_INVALID_PARA},
        {{0, 0, 0, 4, 0, 1, 0}, VCMI_ERR_INVALID_PARA},
        {{0, 1, 0, 0, 4, 50, 9}, VCMI_OK},  // a read does not look at type and direction
        {{0, 0, 0, 0, 4, 11, 0}, VCMI_ERR_INVALID_PARA},
        {{0, 0, 0, 0, 4, 1, 3}, VCMI_ERR_INVALID_PARA},
        {{1, 1, 0, 0, 4, 0, 0}, VCMI_ERR_INVALID_PARA},
        {{0, 3, 0, 0, 4, 0, 0}, VCMI_ERR_INVALID_PARA},
        {{0, 1, 2, 0, 4, 0, 0}, VCMI_ERR_INVALID_PARA},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::vector<unsigned int>{r.p.main_cmd, r.p.sub_cmd, r.p.macro_id,
                                                                      r.p.start_id, r.p.count, r.p.type,
                                                                      r.p.direction}));
        EXPECT_EQ(check_prbs_operate_para(&r.p), r.result);
    }
    g_vcmiEnv.nonroot = 1;
    EXPECT_EQ(check_prbs_operate_para(&rows[0].p), VCMI_ERR_NO_PERMISSION);
    g_vcmiEnv.nonroot = 0;
    // After the log is cleared, one call with a bad range and one without a result buffer must
    // both end before any of the steps that Steps() looks for.
    root.Remove("/sim/calls");
    EXPECT_EQ(vcmi_prbs_operate(0, 0, &rows[1].p, result), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_prbs_operate(0, 0, &rows[0].p, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Steps().empty());
}

// A start sets the CDR mode to 0 and the flag to 1 before it writes the SerDes command; a stop
// writes first and then undoes the two in reverse order. The leading flag 2 belongs to this start
// with type 5 and direction 1; starts with type 1 and direction 0 do without it.
TEST_F(PrbsTest, StartAndStopSwitchAdaptationInOrder)
{
    ASSERT_EQ(Operate(0, 5, 1), VCMI_OK);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"vsmi_set_prbs_flag 2", "vsmi_set_cdr_mode_cmd 0",
                                                 "vsmi_set_prbs_flag 1", "vsmi_set_serdes_info"}))
        << "main board 24 has a CDR chip without asking the driver";
    // Five little-endian words, 0, 0, 4, 5 and 1, taken from the parameters of the call. They fill
    // 20 bytes, which is why the driver's own answer of 7 8 begins at result[20] in the read
    // below.
    const unsigned char block[20] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(result, block, sizeof(block)), 0) << "macro, start, count, type, direction";
    ASSERT_EQ(Operate(0, 0, 0), VCMI_OK);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"vsmi_set_serdes_info", "vsmi_set_prbs_flag 0",
                                                 "vsmi_set_cdr_mode_cmd 1"}));
    ASSERT_EQ(Operate(1, 0, 0), VCMI_OK);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"vsmi_get_serdes_info"}));
    EXPECT_EQ(result[20], 7) << "the answer after the parameter block";
}

TEST_F(PrbsTest, CdrPresenceByBoard)
{
    // Both numbers count: board id 0x31 gives no CDR with main board 4 but one with main board 1,
    // and main board 7 has one with 0x52 and none with 0x12. Main board 25 has one without any
    // board id.
    const struct {
        unsigned int mainboard, boardId;
        unsigned char flag;
    } rows[] = {
        {4, 0x31, 0}, {1, 0x31, 1}, {0, 0x35, 0}, {7, 0x52, 1}, {7, 0x12, 0}, {25, 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.mainboard) + "/" + std::to_string(r.boardId));
        Board(r.mainboard, r.boardId);
        unsigned char flag = 0;
        ASSERT_EQ(check_cdr_exist(0, r.mainboard, &flag), VCMI_OK);
        EXPECT_EQ(flag, r.flag);
    }
    // Main board 1 cannot be decided without the board info, so a failed query ends the check;
    // driver code 7 comes back as VCMI_ERR_INVALID_PARA.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_board_info=7"));
    unsigned char flag = 0;
    EXPECT_EQ(check_cdr_exist(0, 1, &flag), VCMI_ERR_INVALID_PARA);
}

TEST_F(PrbsTest, FailuresLeaveAdaptationOn)
{
    {
        // The CDR command keeps answering 16, so the start gives up after its tries, returns the
        // converted code and does not go on to set the flag to 1.
        ScopedEnv busy("ZENTRA_SIM_FORCE", std::string("vsmi_set_cdr_mode_cmd=16"));
        EXPECT_EQ(Operate(0, 1, 0), vcmi_vsmi_errcode_convert(16));
        auto steps = Steps();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "vsmi_set_cdr_mode_cmd 0"), 50) << "asked exactly 50 times";
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "vsmi_set_prbs_flag 1"), 0);
    }
    {
        // The flag call fails after the CDR mode was already changed, so just that change is
        // undone. The failed call still appears among the steps, as the log records calls and not
        // successes.
        ScopedEnv npuFails("ZENTRA_SIM_FORCE", std::string("vsmi_set_prbs_flag=7"));
        EXPECT_NE(Operate(0, 1, 0), VCMI_OK);
        EXPECT_EQ(Steps(), (std::vector<std::string>{"vsmi_set_cdr_mode_cmd 0", "vsmi_set_prbs_flag 1",
                                                     "vsmi_set_cdr_mode_cmd 1"}));
    }
    {
        // The failure comes one step later, with both settings changed, so both are undone in
        // reverse order, the same way a stop does it.
        ScopedEnv writeFails("ZENTRA_SIM_FORCE", std::string("vsmi_set_serdes_info=7"));
        EXPECT_NE(Operate(0, 1, 0), VCMI_OK);
        EXPECT_EQ(Steps(), (std::vector<std::string>{"vsmi_set_cdr_mode_cmd 0", "vsmi_set_prbs_flag 1",
                                                     "vsmi_set_serdes_info", "vsmi_set_prbs_flag 0",
                                                     "vsmi_set_cdr_mode_cmd 1"}))
            << "adaptation back on after a test that never started";
    }
}

}  // namespace

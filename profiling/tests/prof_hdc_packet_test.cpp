// Profiling request packets and the conversion of read time-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "prof_hdc.h"
#include "prof_log_fixture.h"
#include "zdx_types.h"

namespace {

using namespace Analysis::Vtvp::Zdx;

class ProfHdcPacketTest : public devproftest::ProfLogTest {};

TEST_F(ProfHdcPacketTest, PacketBytes)
{
    std::string frame(100, '\0');
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<char>(i + 1);
    }
    void *packet = nullptr;
    int packetLen = 0;
    ASSERT_EQ(ZdxIdeCreatePacket(frame.data(), 100, packet, packetLen), 0);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packetLen, 112);
    const auto *p = static_cast<const uint8_t *>(packet);
    const uint8_t head[12] = {5, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};
    EXPECT_EQ(std::memcmp(p, head, 12), 0);
    EXPECT_EQ(std::memcmp(p + 12, frame.data(), 100), 0);
    EXPECT_EQ(p[112], 0);  // the terminator, allocated but not counted
    ZdxIdeFreePacket(packet);
    EXPECT_EQ(packet, nullptr);

    // The session layer's builder makes the same packet for any type.
    int len = 0;
    ASSERT_EQ(IdeCreatePacket(IDE_DUMP_REQ, frame.data(), 3, &packet, &len), 0);
    EXPECT_EQ(len, 15);
    EXPECT_EQ(static_cast<const uint8_t *>(packet)[0], 13);
    IdeFreePacket(packet);
}

TEST_F(ProfHdcPacketTest, RefusedPackets)
{
    char value[4] = {};
    void *packet = nullptr;
    int len = -7;
    // Refusals leave the outputs of the plain builder untouched.
    EXPECT_EQ(DoZdxIdeCreatePacket(IDE_PROFILING_REQ, value, PACKET_VALUE_LIMIT, &packet, &len), -1);
    EXPECT_EQ(len, -7);
    EXPECT_FALSE(LogWith("bigger than UINT32_MAX, value_len: 4294967283, tlv_len: 12").empty());
    EXPECT_EQ(DoZdxIdeCreatePacket(IDE_PROFILING_REQ, nullptr, 1, &packet, &len), -1);
    EXPECT_EQ(DoZdxIdeCreatePacket(IDE_PROFILING_REQ, value, 1, nullptr, &len), -1);
    EXPECT_FALSE(LogWith("input invalid parameter").empty());
    EXPECT_EQ(IdeCreatePacket(IDE_PROFILING_REQ, nullptr, 1, &packet, &len), -1);
    EXPECT_FALSE(LogWith("[IdeCreatePacket]input invalid parameter").empty());

    // The profiling builder always writes its outputs; a negative length or
    // one whose packet length would not fit an int is refused.
    for (int bad : {-1, -100, INT32_MAX - 11}) {
        packet = value;
        len = 5;
        EXPECT_EQ(ZdxIdeCreatePacket(value, bad, packet, len), -1) << bad;
        EXPECT_EQ(packet, nullptr);
        EXPECT_EQ(len, 0);
        ZdxIdeFreePacket(packet);  // nothing for null
    }
    packet = value;
    EXPECT_EQ(ZdxIdeCreatePacket(nullptr, 4, packet, len), -1);
    EXPECT_EQ(packet, nullptr);
}

TEST(ProfHdcReadTimeTest, TimeoutInSeconds)
{
    struct Case {
        uint32_t timeout;
        int flag;
        uint32_t ms;
    } cases[] = {
        {0, 0, 0},
        {2, 2, 5000},
        {1, 2, 4000},
        {4294967, 2, UINT32_MAX},  // would wrap in 32 bits: held at the largest wait
    };
    for (const auto &c : cases) {
        int flag = 0;
        uint32_t timeout = c.timeout;
        ModifyTimeInfo(flag, timeout);
        EXPECT_EQ(flag, c.flag) << c.timeout;
        EXPECT_EQ(timeout, c.ms) << c.timeout;
    }
}

}  // namespace

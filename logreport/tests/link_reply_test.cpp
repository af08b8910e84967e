// The opening replies of the continuous export's links and the fault events
// of the management library, read from raw bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kyn_link_reply.h"
#include "zdx_msg_proto.h"

namespace {

TEST(KynLinkReply, LogDaemonRepliesAreTextsWithinTheirBuffer)
{
    struct Row {
        std::string text;
        KynLinkReply expect;
    };
    const Row rows[] = {
        {FRAMEWORK_END_MSG, KynLinkReply::ACCEPTED},
        {"The connection is occupied", KynLinkReply::OCCUPIED},
        {"not support container environment", KynLinkReply::CONTAINER},
        {"The connection is occupied!", KynLinkReply::OTHER},
        {"", KynLinkReply::OTHER},
        // Fills the whole buffer: no end, so it matches nothing.
        {std::string(KYN_LINK_REPLY_LEN, 'a'), KynLinkReply::OTHER},
    };
    for (const auto &row : rows) {
        char buf[KYN_LINK_REPLY_LEN] = {0};
        std::memcpy(buf, row.text.data(), row.text.size());
        EXPECT_EQ(KynClassifyLinkReply(buf, sizeof(buf)), row.expect) << row.text;
    }
    char accepted[KYN_LINK_REPLY_LEN] = {0};
    std::memcpy(accepted, FRAMEWORK_END_MSG, std::strlen(FRAMEWORK_END_MSG));
    EXPECT_EQ(KynClassifyLinkReply(accepted, 10), KynLinkReply::OTHER) << "end past the bytes looked at";
}

std::string ResultRecord(uint32_t code, const std::string &reason, size_t size = KYN_SERVER_RESULT_LEN)
{
    std::string out(KYN_SERVER_RESULT_LEN, '\0');
    for (int i = 0; i < 4; ++i) {
        out[8 + i] = static_cast<char>(code >> (8 * i));
    }
    out.replace(128, reason.size(), reason);
    return out.substr(0, size);
}

TEST(KynLinkReply, FileReporterResultCarriesVerdictAndReason)
{
    struct Row {
        std::string bytes;
        bool ok;
        int32_t code;
        std::string reason;
    };
    const Row rows[] = {
        {ResultRecord(0, ""), true, 0, ""},
        {ResultRecord(5, "busy now"), true, 5, "busy now"},
        {ResultRecord(0xFFFFFFFF, "no"), true, -1, "no"},
        // A reason without its end is cut at the field's end.
        {ResultRecord(1, std::string(128, 'r')), true, 1, std::string(128, 'r')},
        // Cut inside the reason, or before it: the verdict still counts.
        {ResultRecord(2, "partial", 132), true, 2, "part"},
        {ResultRecord(3, "", 12), true, 3, ""},
        // Cut before the verdict.
        {ResultRecord(0, "", 11), false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto &row : rows) {
        KynServerResult r{};
        EXPECT_EQ(KynReadServerResult(row.bytes.data(), static_cast<uint32_t>(row.bytes.size()), &r), row.ok)
            << row.bytes.size();
        if (row.ok) {
            EXPECT_EQ(r.retCode, row.code);
            EXPECT_EQ(r.retMsg, row.reason);
        }
    }
}

TEST(KynLinkReply, FaultEventFieldsAtTheirOffsets)
{
    unsigned char event[KYN_FAULT_EVENT_LEN] = {0};
    event[0] = 0;                       // a fault event
    event[8] = 0x78;                    // event id 0x12345678
    event[9] = 0x56;
    event[10] = 0x34;
    event[11] = 0x12;
    event[12] = 3;                      // device 3
    event[19] = 1;                      // raised
    KynFaultEvent e{};
    ASSERT_TRUE(KynReadFaultEvent(event, sizeof(event), &e));
    EXPECT_EQ(e.type, 0U);
    EXPECT_EQ(e.eventId, 0x12345678U);
    EXPECT_EQ(e.deviceId, 3U);
    EXPECT_EQ(e.assertion, 1U);
    EXPECT_FALSE(KynReadFaultEvent(event, 19, &e));
    EXPECT_TRUE(KynReadFaultEvent(event, 20, &e));
    EXPECT_FALSE(KynReadFaultEvent(nullptr, sizeof(event), &e));
}

}  // namespace

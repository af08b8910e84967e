// Message frames: the exact head bytes, decoding back into the named type,
// and every way a frame from outside is refused.
#include <gtest/gtest.h>

#include <string>

#include "message_codec.h"
#include "prof_log_fixture.h"
#include "profiler.pb.h"

namespace {

using namespace analysis::vtvp::message;
namespace proto = analysis::vtvp::proto;

// Builds frames with the encoder and by hand, decodes them, and checks either the message that
// comes back or a null result with its log line. A frame is a four-byte name length, the type name
// and the serialized body. SampleChunk supplies a filled message for the body, and Head writes the
// first two parts with a length that need not match the name, which is how the malformed frames
// are made. The name here has 32 characters, or 33 with its closing NUL, and the lengths in the
// tests follow from that.
const std::string kChunkName = "analysis.vtvp.proto.FileChunkReq";

// Writes the length with its highest byte first, each cast keeping the low eight bits: 1026
// becomes 00 00 04 02. The length is not checked against the name, so a caller can make the two
// disagree.
std::string Head(uint32_t nameLen, const std::string &name)
{
    std::string h;
    h.push_back(static_cast<char>(nameLen >> 24));
    h.push_back(static_cast<char>(nameLen >> 16));
    h.push_back(static_cast<char>(nameLen >> 8));
    h.push_back(static_cast<char>(nameLen));
    return h + name;
}

std::shared_ptr<proto::FileChunkReq> SampleChunk()
{
    auto req = std::make_shared<proto::FileChunkReq>();
    req->mutable_hdr()->set_job_ctx("{\"module\":\"m\"}");
    req->set_filename("DATA_PREPROCESS");
    req->set_offset(-1);
    // The explicit size is needed because the bytes start with a NUL: three control bytes and the
    // seven of "payload" make 10, where a plain literal would give an empty string.
    req->set_chunk(std::string("\0\1\2payload", 10));
    req->set_chunksizeinbytes(10);
    req->set_tag("t1");
    req->set_tagsuffix("64");
    req->set_datamodule(1);
    return req;
}

class MessageCodecTest : public devproftest::ProfLogTest {};

TEST_F(MessageCodecTest, FrameHeadAndRoundTrip)
{
    auto req = SampleChunk();
    std::string frame = EncodeMessage(req);
    // The head takes 37 bytes, 4 for the length and 33 (hex 21) for the name with its NUL, so the
    // body starts at offset 37.
    ASSERT_GT(frame.size(), 37u);
    EXPECT_EQ(frame.substr(0, 4), std::string("\x00\x00\x00\x21", 4));
    EXPECT_EQ(frame.substr(4, 33), kChunkName + std::string(1, '\0'));
    EXPECT_EQ(frame.substr(37), req->SerializeAsString());

    auto decoded = std::dynamic_pointer_cast<proto::FileChunkReq>(DecodeMessage(frame));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->SerializeAsString(), req->SerializeAsString());
    // The pointer form reads the same bytes in place.
    auto inPlace = DecodeMessage(frame.data(), static_cast<uint32_t>(frame.size()));
    ASSERT_NE(inPlace, nullptr);
    EXPECT_EQ(inPlace->SerializeAsString(), req->SerializeAsString());

    auto shared = EncodeMessageShared(req);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(*shared, frame);
}

TEST_F(MessageCodecTest, AcceptedFrameShapes)
{
    auto req = SampleChunk();
    const std::string body = req->SerializeAsString();
    // A name length that leaves out the NUL, and a frame without a body.
    auto noNul = std::dynamic_pointer_cast<proto::FileChunkReq>(DecodeMessage(Head(32, kChunkName) + body));
    ASSERT_NE(noNul, nullptr);
    EXPECT_EQ(noNul->tag(), "t1");
    // With no body bytes the parse succeeds and gives a message with no field set, hence a size of
    // 0.
    auto empty = std::dynamic_pointer_cast<proto::FileChunkReq>(DecodeMessage(Head(33, kChunkName + '\0')));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->ByteSizeLong(), 0u);
    // The name ends at its first NUL within the name bytes.
    auto padded = DecodeMessage(Head(40, kChunkName + std::string(8, '\0')) + body);
    // The stated 40 bytes are the 32 of the name and 8 NULs. The body is found after all 40, while
    // the type is looked up by the first 32 alone.
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(padded->GetTypeName(), kChunkName);
}

TEST_F(MessageCodecTest, RefusedFrames)
{
    const std::string body = SampleChunk()->SerializeAsString();
    struct Case {
        const char *what;
        std::string frame;
        const char *line;
    };
    // Each frame is meant to fail at one step. The 1026-byte name is fully present, so its length
    // alone is at fault. The name past the end has 4 + 32 = 36 bytes but claims 4 + 40 = 44. The
    // unknown type has a correct length, 11 characters and a NUL, so only the lookup fails.
    const Case cases[] = {
        {"three bytes", std::string("\0\0\0", 3), "bufLen less than name len, bufLen=3, expected_len=4"},
        {"empty", std::string(), "bufLen less than name len, bufLen=0, expected_len=4"},
        {"name length 1026", Head(1026, std::string(1026, 'a')), "[DecodeMessage] buf size(1026) is too big."},
        {"name past the end", Head(40, kChunkName), "bufLen less than name, bufLen=36, expected_len=44"},
        {"unknown type", Head(12, "no.such.Msg") + std::string(1, '\0'), "Failed to CreateMessage from name:no.such.Msg"},
        {"body not of the type", Head(33, kChunkName + '\0') + "\xff\xff\xff", "Failed to ParseFromArray, dataLen=3"},
    };
    for (const auto &c : cases) {
        // Without this, a line left by an earlier case could satisfy the check.
        ClearLog();
        EXPECT_EQ(DecodeMessage(c.frame), nullptr) << c.what;
        EXPECT_FALSE(LogWith(c.line).empty()) << c.what;
    }
    EXPECT_EQ(DecodeMessage(nullptr, 10), nullptr);
}

TEST_F(MessageCodecTest, SizeCapOfAFrame)
{
    // At the cap the frame is examined (and fails on its body); one byte
    // more is refused before anything is read.
    std::string frame = Head(33, kChunkName + '\0');
    // The 0xff filler cannot be parsed as a body, so the parse error shows that a frame of exactly
    // the cap, 134217728 bytes, got past the size check.
    frame.resize(MESSAGE_FRAME_MAX_LEN, '\xff');
    EXPECT_EQ(DecodeMessage(frame), nullptr);
    EXPECT_FALSE(LogWith("Failed to ParseFromArray").empty());
    frame.push_back('\0');
    ClearLog();
    EXPECT_EQ(DecodeMessage(frame), nullptr);
    EXPECT_FALSE(LogWith("[DecodeMessage] buf size(134217729) is too big.").empty());
}

TEST_F(MessageCodecTest, EncodeFailures)
{
    // A null message gives an empty string here but a null pointer from the shared form, so
    // callers must test for different results.
    EXPECT_EQ(EncodeMessage(nullptr), "");
    EXPECT_EQ(EncodeMessageShared(nullptr), nullptr);
    EXPECT_FALSE(LogWith("Message is null").empty());
    // The temporary string lives until the end of the whole expression, long enough for the call
    // to have a destination.
    EXPECT_FALSE(AppendMessage(*std::make_unique<std::string>(), nullptr));
}

TEST_F(MessageCodecTest, TypesByNameAndJson)
{
    EXPECT_NE(FindMessageTypeByName(kChunkName), nullptr);
    EXPECT_EQ(FindMessageTypeByName("analysis.vtvp.proto.Nothing"), nullptr);
    auto req = std::make_shared<proto::FileChunkReq>();
    req->set_filename("f");
    // With the first flag false, fields that were never set are left out. With it true, as below,
    // IsLastChunk appears with its default value.
    EXPECT_EQ(EncodeJson(req, false, false), "{\"FileName\":\"f\"}");
    std::string all = EncodeJson(req, true, false);
    EXPECT_NE(all.find("\"IsLastChunk\":false"), std::string::npos) << all;
    EXPECT_EQ(EncodeJson(nullptr, true, true), "");
}

}  // namespace

// The protobuf message schema: exact bytes of an end marker, decoding by the
// schema compiler, creation by full name, UTF-8 rules and packed lists.
#include <gtest/gtest.h>

#include <string>

#include "message_factory.h"
#include "profiler.pb.h"
#include "testsupport/run_program.h"

namespace {

using analysis::vtvp::message::CreateMessage;
namespace proto = analysis::vtvp::proto;

// Pins down the wire format of the profiler messages, so that a change to the schema which would
// break an existing peer fails here. Messages are built through the generated classes or from
// hand-written bytes, then serialised, parsed, or handed to the schema compiler as an independent
// decoder. The tests cover fields left out at their default value, creation by full name, text
// against binary fields, and both encodings of repeated numbers.
TEST(ProtoSchemaTest, EndMarkerBytes)
{
    proto::FileChunkReq req;
    req.set_filename("f");
    // A negative varint is sign-extended to 64 bits, and at seven bits a byte that takes ten
    // bytes, the longest a varint can be.
    req.set_offset(-1);
    req.set_islastchunk(true);
    // False and 0 are the defaults of these fields, so setting them writes no bytes; a reader
    // cannot tell them from fields never set.
    req.set_needack(false);
    req.set_chunksizeinbytes(0);
    req.set_datamodule(1);
    std::string bytes;
    ASSERT_TRUE(req.SerializeToString(&bytes));
    // FileName (2), Offset (3) as a ten-byte varint, IsLastChunk (6),
    // DataModule (12); no Chunk (4), no ChunkSizeInBytes (5), no NeedAck (7).
    const std::string expected("\x12\x01" "f"
                               "\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"
                               "\x30\x01"
                               "\x60\x01",
                               18);
    // The parts are 3 + 11 + 2 + 2 = 18 bytes. The literal is split before "f" because that letter
    // is a hex digit and would otherwise become part of the escape.
    EXPECT_EQ(bytes, expected);

    testsupport::ProgramOptions input;
    input.stdinText = bytes;
    auto decoded = testsupport::RunProgram(
        {DEVPROF_PROTOC, "--decode=analysis.vtvp.proto.FileChunkReq", "-I",
         testsupport::SourcePath("profiling/message/proto"), "profiler.proto"},
        input);
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("Offset: -1"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("IsLastChunk: true"), std::string::npos) << decoded.out;

    proto::FileChunkReq zero;
    zero.set_filename("f");
    std::string plain;
    ASSERT_TRUE(zero.SerializeToString(&plain));
    // Setting only the file name leaves three bytes, so no other field is written unasked.
    EXPECT_EQ(plain, std::string("\x12\x01" "f", 3));
}

TEST(ProtoSchemaTest, ThirteenMessagesByFullName)
{
    const char *names[] = {"Header", "FileChunkReq", "FileChunkFlushReq", "Response", "JobStartReq", "JobStopReq",
                           "ReplayStartReq", "ReplayStopReq", "FinishJobRsp", "CtrlChannelHandshake",
                           "DataChannelHandshake", "DeviceInfo", "DataChannelFinish"};
    for (const char *n : names) {
        const std::string full = std::string("analysis.vtvp.proto.") + n;
        auto m = CreateMessage(full);
        ASSERT_NE(m, nullptr) << full;
        EXPECT_EQ(m->GetTypeName(), full);
    }
    EXPECT_EQ(CreateMessage("analysis.vtvp.proto.Nothing"), nullptr);
    // EumStatus exists in the schema but is an enum, so it cannot be created as a message.
    EXPECT_EQ(CreateMessage("analysis.vtvp.proto.EumStatus"), nullptr);
    auto info = CreateMessage("analysis.vtvp.proto.DeviceInfo");
    // Empty input is a valid message with every field at its default.
    EXPECT_TRUE(info->ParseFromString(""));
    EXPECT_EQ(proto::EumStatus_descriptor()->value_count(), 2);
}

TEST(ProtoSchemaTest, BinaryOnlyInChunk)
{
    // The length is given because the third byte is zero, where a plain C string would end.
    const std::string binary("\xff\xfe\x00\x80 bytes", 9);
    proto::FileChunkReq req;
    req.set_chunk(binary);
    req.mutable_hdr()->set_job_ctx("{}");
    std::string bytes;
    ASSERT_TRUE(req.SerializeToString(&bytes));
    proto::FileChunkReq back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.chunk(), binary);
    EXPECT_EQ(back.hdr().job_ctx(), "{}");

    // The same bytes in a text field: field 8 (Tag), length-delimited.
    std::string tagged = "\x42" + std::string(1, static_cast<char>(binary.size())) + binary;
    // 0x42 is 8 << 3 | 2, field number and wire type. Text fields must hold valid UTF-8, in which
    // 0xff cannot occur, so the whole parse fails, although the bytes field above took the same
    // content.
    proto::FileChunkReq bad;
    EXPECT_FALSE(bad.ParseFromString(tagged));
}

TEST(ProtoSchemaTest, PackedAndUnpackedListsParseEqual)
{
    // Field 7 (ai_core_events_cores): packed 1, 2, 300, then one by one.
    const std::string packed("\x3a\x04\x01\x02\xac\x02", 6);
    // 0x38 is 7 << 3 | 0, a single varint, while the packed 0x3a is 7 << 3 | 2, a block with a
    // length. In both, 300 is ac 02: 44 + 2 * 128.
    const std::string unpacked("\x38\x01\x38\x02\x38\xac\x02", 7);
    proto::ReplayStartReq a;
    proto::ReplayStartReq b;
    ASSERT_TRUE(a.ParseFromString(packed));
    ASSERT_TRUE(b.ParseFromString(unpacked));
    ASSERT_EQ(a.ai_core_events_cores_size(), 3);
    EXPECT_EQ(a.ai_core_events_cores(2), 300);
    // Whichever form came in, the packed one goes out.
    EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
    EXPECT_EQ(a.SerializeAsString(), packed);
}

}  // namespace

// The self-describing frame of every profiling message exchanged with the
// host: the full type name, then the serialized body.
//
//   offset 0     uint32, big-endian: name length n, counting the name's NUL
//   offset 4     n bytes: the full type name ("analysis.vtvp.proto.
//                FileChunkReq") and a NUL (a frame may leave the NUL out)
//   offset 4+n   the message in protobuf binary form, to the end of the frame
//
// The frame carries no body length: whatever carries it delimits it. No
// function keeps state; all may run on any thread at once.
#ifndef DEVPROF_MESSAGE_CODEC_H
#define DEVPROF_MESSAGE_CODEC_H

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <string>

#include "message_factory.h"

namespace analysis::vtvp::message {

using MessagePtr = std::shared_ptr<google::protobuf::Message>;

// Longest type name an encoder writes (so a name length of at most 1025).
constexpr size_t MESSAGE_TYPE_NAME_MAX_LEN = 1024;
// Largest frame a decoder looks at.
constexpr size_t MESSAGE_FRAME_MAX_LEN = 0x8000000;

const google::protobuf::Descriptor *FindMessageTypeByName(const std::string &fullName);
// Appends the message's serialization; false for null or a failed one.
bool AppendMessage(std::string &out, const MessagePtr &message);
// The frame; empty on any failure.
std::string EncodeMessage(const MessagePtr &message);
// The frame in a new shared string: null for a null message or a failed
// serialization, an empty string for a type name that is too long.
std::shared_ptr<std::string> EncodeMessageShared(const MessagePtr &message);
// JSON text (enums as numbers, proto field names); empty on failure.
std::string EncodeJson(const MessagePtr &message, bool printPrimitiveFields, bool addWhitespace);
// A fresh message of the named type holding the body; null for a frame that
// is too big or too short, an unknown type or a body that does not parse.
MessagePtr DecodeMessage(const std::string &frame);
// The same, read in place from len bytes.
MessagePtr DecodeMessage(const void *data, uint32_t len);

}  // namespace analysis::vtvp::message

#endif

/*
 * Turns protobuf messages into frames that carry their own type name, turns such frames back into
 * messages, and prints messages as JSON. A frame is a name length, the type name with its NUL, and
 * the serialized body, which runs to the end of the frame and so needs no length of its own. Both
 * frame encoders go through EncodeInto and both DecodeMessage overloads through DecodeFrame, which
 * builds an empty message from the name and parses the body into it. Failures are answered with
 * null, false or an empty string.
 */
#include "message_codec.h"

#include <google/protobuf/util/json_util.h>

#include <exception>

#include "prof_log.h"
#include "zdx_byte_reader.h"

namespace analysis::vtvp::message {

namespace {

constexpr size_t kNameLenBytes = 4;

// The frame's head: the name length (4 bytes, network order), the name and
// its NUL. False when the name is too long.
bool AppendHead(std::string &out, const std::string &name)
{
    if (name.size() > MESSAGE_TYPE_NAME_MAX_LEN) {
        PROF_LOGE("Type size:%zu is invalid", name.size());
        return false;
    }
    // The length counts the NUL, which is why the decoder's limit is one higher than the limit
    // above. The name "a.B" gives 4, so the head bytes are 0, 0, 0, 4.
    const uint32_t n = static_cast<uint32_t>(name.size() + 1);
    const char head[kNameLenBytes] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                      static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(head, sizeof(head));
    out.append(name.c_str(), name.size() + 1);
    return true;
}

// The failures are kept apart because EncodeMessageShared answers a bad name differently from the
// other two.
enum class EncodeResult { OK, NO_MESSAGE, BAD_NAME, NOT_APPENDED };

EncodeResult EncodeInto(std::string &out, const MessagePtr &message)
{
    if (message == nullptr) {
        PROF_LOGE("Message is null");
        return EncodeResult::NO_MESSAGE;
    }
    // Both steps append, so the head has to come first. A name that is too long leaves out
    // untouched, but a body that fails leaves the head behind, so out is no frame unless the
    // result is OK.
    if (!AppendHead(out, message->GetTypeName())) {
        return EncodeResult::BAD_NAME;
    }
    if (!AppendMessage(out, message)) {
        PROF_LOGE("Failed to append message");
        return EncodeResult::NOT_APPENDED;
    }
    return EncodeResult::OK;
}

MessagePtr DecodeFrame(const uint8_t *data, size_t len)
{
    if (len > MESSAGE_FRAME_MAX_LEN) {
        PROF_LOGE("[DecodeMessage] buf size(%zu) is too big.", len);
        return nullptr;
    }
    Zdx::ByteReader in(data, len);
    const uint8_t *lenBytes = nullptr;
    if (!in.Take(kNameLenBytes, &lenBytes)) {
        PROF_LOGE("bufLen less than name len, bufLen=%d, expected_len=%d", static_cast<int>(len),
                  static_cast<int>(kNameLenBytes));
        return nullptr;
    }
    // The bytes are widened before shifting because a uint8_t would become a signed int, and 0x80
    // or more shifted by 24 would reach its sign bit. Bytes 0, 0, 1, 2 give 258.
    const uint32_t nameLen = (static_cast<uint32_t>(lenBytes[0]) << 24) | (static_cast<uint32_t>(lenBytes[1]) << 16) |
                             (static_cast<uint32_t>(lenBytes[2]) << 8) | static_cast<uint32_t>(lenBytes[3]);
    if (nameLen > MESSAGE_TYPE_NAME_MAX_LEN + 1) {
        PROF_LOGE("[DecodeMessage] buf size(%u) is too big.", nameLen);
        return nullptr;
    }
    const uint8_t *nameBytes = nullptr;
    if (!in.Take(nameLen, &nameBytes)) {
        PROF_LOGE("bufLen less than name, bufLen=%d, expected_len=%d", static_cast<int>(len),
                  static_cast<int>(kNameLenBytes + nameLen));
        return nullptr;
    }
    size_t nameEnd = 0;
    // The name ends at its first NUL or, if it has none, at nameLen, so the scan never leaves the
    // bytes taken. The body still starts after all nameLen bytes.
    while (nameEnd < nameLen && nameBytes[nameEnd] != '\0') {
        ++nameEnd;
    }
    const std::string name(reinterpret_cast<const char *>(nameBytes), nameEnd);
    MessagePtr message = CreateMessage(name);
    if (message == nullptr) {
        PROF_LOGW("Failed to CreateMessage from name:%s", name.c_str());
        return nullptr;
    }
    // The body is at most the 128 MiB cap, so its length fits an int.
    const int bodyLen = static_cast<int>(in.Left());
    if (!message->ParseFromArray(in.Position(), bodyLen)) {
        PROF_LOGE("Failed to ParseFromArray, dataLen=%d", bodyLen);
        return nullptr;
    }
    return message;
}

}  // namespace

const google::protobuf::Descriptor *FindMessageTypeByName(const std::string &fullName)
{
    return google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
}

// Writes the body alone, without a head, behind whatever out already holds.
bool AppendMessage(std::string &out, const MessagePtr &message)
{
    return message != nullptr && message->AppendToString(&out);
}

std::string EncodeMessage(const MessagePtr &message)
{
    std::string frame;
    if (EncodeInto(frame, message) != EncodeResult::OK) {
        return std::string();
    }
    return frame;
}

std::shared_ptr<std::string> EncodeMessageShared(const MessagePtr &message)
{
    std::shared_ptr<std::string> frame;
    try {
        frame = std::make_shared<std::string>();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return nullptr;
    }
    switch (EncodeInto(*frame, message)) {
        case EncodeResult::OK: return frame;
        // A bad name gives a valid pointer to an empty string, while a null message or a failed
        // body gives a null pointer, so callers have to test for both.
        case EncodeResult::BAD_NAME: frame->clear(); return frame;
        default: return nullptr;
    }
}

std::string EncodeJson(const MessagePtr &message, bool printPrimitiveFields, bool addWhitespace)
{
    if (message == nullptr) {
        return std::string();
    }
    google::protobuf::util::JsonPrintOptions options;
    options.always_print_enums_as_ints = true;
    options.preserve_proto_field_names = true;
    options.always_print_primitive_fields = printPrimitiveFields;
    options.add_whitespace = addWhitespace;
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(*message, &json, options).ok()) {
        return std::string();
    }
    return json;
}

MessagePtr DecodeMessage(const std::string &frame)
{
    return DecodeFrame(reinterpret_cast<const uint8_t *>(frame.data()), frame.size());
}

// A null pointer counts as length 0, whatever len says, so it is never read and fails like a frame
// too short for its name length.
MessagePtr DecodeMessage(const void *data, uint32_t len)
{
    return DecodeFrame(static_cast<const uint8_t *>(data), data != nullptr ? len : 0);
}

}  // namespace analysis::vtvp::message

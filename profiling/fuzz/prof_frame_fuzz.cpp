// Any bytes as a message frame; a frame that decodes must encode back to
// a frame that decodes to the same message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace analysis::vtvp::message;
    MessagePtr message = DecodeMessage(data, static_cast<uint32_t>(size));
    if (message == nullptr) {
        return 0;
    }
    std::string frame = EncodeMessage(message);
    MessagePtr again = DecodeMessage(frame);
    if (again == nullptr || again->SerializeAsString() != message->SerializeAsString()) {
        std::abort();
    }
    return 0;
}

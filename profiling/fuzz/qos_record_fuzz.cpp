// The driver's QoS stream answers: whatever bytes the driver leaves in the
// record, the count check and the name read stay inside it.
#include <cstddef>
#include <cstdint>

#include "qos_profile_info.h"

using namespace Analysis::Vtvp::Common::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QosProfileInfo info;
    if (!QosRecordFromBytes(data, size, info)) {
        return 0;
    }
    const std::string name = QosStreamName(info);
    if (name.size() > QOS_STREAM_NAME_MAX_LENGTH) {
        __builtin_trap();
    }
    if (QosStreamCountValid(info)) {
        unsigned sum = 0;
        for (uint16_t i = 0; i < info.streamNum; ++i) {
            sum += info.mpamId[i];
        }
        (void)sum;
    }
    return 0;
}

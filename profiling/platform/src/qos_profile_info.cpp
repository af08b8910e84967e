/*
 * Builds QoS requests and checks, names and decodes QosProfileInfo records.
 */
#include "qos_profile_info.h"

#include <cstring>

namespace Analysis::Vtvp::Common::Platform {

QosProfileInfo MakeQosRequest(uint32_t devId, QosMode mode)
{
    QosProfileInfo info;
    std::memset(&info, 0, sizeof(info));
    std::memset(info.streamName, '0', sizeof(info.streamName));
    info.devId = devId;
    info.mode = mode;
    return info;
}

bool QosStreamCountValid(const QosProfileInfo &info)
{
    return info.streamNum >= 1 && info.streamNum <= QOS_STREAM_MAX_NUM;
}

std::string QosStreamName(const QosProfileInfo &info)
{
    const char *name = info.streamName;
    // The scan is bounded by the field, so a name without a terminator yields its full width.
    return std::string(name, strnlen(name, sizeof(info.streamName)));
}

bool QosRecordFromBytes(const uint8_t *data, size_t size, QosProfileInfo &info)
{
    // Short input is refused and leaves info unchanged; bytes beyond one record are ignored.
    if (data == nullptr || size < sizeof(info)) {
        return false;
    }
    std::memcpy(&info, data, sizeof(info));
    return true;
}

}  // namespace Analysis::Vtvp::Common::Platform

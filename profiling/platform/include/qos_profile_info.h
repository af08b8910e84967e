// The QoS stream record the driver fills through halGetDeviceInfoByBuff
// (module 9, info 33), and the reads of its answers: a stream count outside
// 1..20 is refused and a name is read only up to its NUL inside its field.
#ifndef DEVPROF_QOS_PROFILE_INFO_H
#define DEVPROF_QOS_PROFILE_INFO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Analysis::Vtvp::Common::Platform {

inline constexpr uint16_t QOS_STREAM_MAX_NUM = 20;
inline constexpr size_t QOS_STREAM_NAME_MAX_LENGTH = 256;
inline constexpr int32_t QOS_MODULE_TYPE = 9;
inline constexpr int32_t QOS_INFO_TYPE = 33;

enum QosMode : uint16_t {
    QOS_MODE_LIST = 0,
    QOS_MODE_NAME_OF_ID = 1,
    QOS_MODE_ID_OF_NAME = 2,
};

struct QosProfileInfo {
    uint32_t devId;
    uint16_t streamNum;
    uint16_t mode;
    uint8_t mpamId[QOS_STREAM_MAX_NUM];
    char streamName[QOS_STREAM_NAME_MAX_LENGTH];
} __attribute__((packed));
static_assert(sizeof(QosProfileInfo) == 284, "the driver's QoS record is 284 bytes");

// A request: all bytes 0, the name filled with '0', device and mode set.
QosProfileInfo MakeQosRequest(uint32_t devId, QosMode mode);
// The stream count of a list answer is usable.
bool QosStreamCountValid(const QosProfileInfo &info);
// The answered name, up to its NUL within the field.
std::string QosStreamName(const QosProfileInfo &info);
// A record from raw bytes (at least the record's size), for readers of
// recorded answers.
bool QosRecordFromBytes(const uint8_t *data, size_t size, QosProfileInfo &info);

}  // namespace Analysis::Vtvp::Common::Platform

#endif

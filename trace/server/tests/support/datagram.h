// A client save as it travels to the server's socket: the datagram head and
// its payload, with the fields tests vary.
#ifndef ZTRACE_SERVER_TESTS_DATAGRAM_H
#define ZTRACE_SERVER_TESTS_DATAGRAM_H

#include <cstring>
#include <string>

#include "trace_msg.h"

namespace ztrace_test {

inline std::string Datagram(uint32_t hostPid, uint32_t dev, const std::string &payload, uint16_t version = 2)
{
    ZtraceMsg m{};
    m.magic = kZtraceMsgMagic;
    m.version = version;
    m.hostPid = hostPid;
    m.devicePid = 999;
    m.deviceId = dev;
    std::strcpy(m.objName, "obj_a");
    std::strcpy(m.eventTime, "20261217010203004005");
    m.saveType = 1;
    m.dataLength = static_cast<uint32_t>(payload.size());
    return std::string(reinterpret_cast<const char *>(&m), sizeof m) + payload;
}

}  // namespace ztrace_test

#endif

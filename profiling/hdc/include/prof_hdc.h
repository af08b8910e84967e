// The profiling library's door to the host-device channel: the profiling
// request packet and thin wrappers over the framework's HDC session layer
// (zdx/), through which the transports reach it.
//
// Profiling request packet (little-endian head, the frame keeps its own
// big-endian name length):
//   offset 0   uint32 type, IDE_PROFILING_REQ (5)
//   offset 4   uint32 dev_id, 0
//   offset 8   uint32 len, the value's length
//   offset 12  len bytes of value (one message frame), then one 0 byte that is
//              allocated with the packet but not counted in its length
// The session layer splits a packet into fragments and the host joins them.
#ifndef DEVPROF_PROF_HDC_H
#define DEVPROF_PROF_HDC_H

#include <cstdint>

#include "zdx_api.h"
#include "zdx_client.h"
#include "zentra_hal.h"

namespace Analysis::Vtvp::Zdx {

constexpr uint32_t PACKET_HEAD_LEN = 12;
// A value must be shorter than this, so that value + head + terminator fit 32 bits.
constexpr uint32_t PACKET_VALUE_LIMIT = 0xFFFFFFF3u;

// Builds a packet of any type: 0 with *packet (free with ZdxIdeFreePacket)
// and *packetLen = len + 12; -1 with the outputs untouched.
int DoZdxIdeCreatePacket(cmd_class type, const char *value, uint32_t len, void **packet, int *packetLen);
// A profiling request packet; the outputs are null and 0 after a failure.
int ZdxIdeCreatePacket(const void *value, int len, void *&packet, int &packetLen);
void ZdxIdeFreePacket(void *&packet);

// The session layer's own packet builder (its log texts) and release.
int IdeCreatePacket(cmd_class type, const char *value, uint32_t len, void **packet, int *packetLen);
void IdeFreePacket(void *packet);

// The wrappers: each forwards to the session layer's function of the same
// name without the prefix.
HDC_CLIENT ZdxHdcClientCreate(drvHdcServiceType type);
int ZdxHdcClientDestroy(HDC_CLIENT client);
HDC_SERVER ZdxHdcServerCreate(int devId, drvHdcServiceType type);
void ZdxHdcServerDestroy(HDC_SERVER server);
HDC_SESSION ZdxHdcServerAccept(HDC_SERVER server);
int ZdxHdcSessionConnect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session);
int ZdxHalHdcSessionConnect(int peerNode, int peerDevId, int hostPid, HDC_CLIENT client, HDC_SESSION *session);
int ZdxHdcSessionClose(HDC_SESSION session);
int ZdxHdcSessionDestroy(HDC_SESSION session);
int ZdxIdeGetDevIdBySession(HDC_SESSION session, int *devId);
int ZdxIdeGetVfIdBySession(HDC_SESSION session, int &vfId);
int ZdxHdcWrite(HDC_SESSION session, const void *buf, int len);
// timeout in seconds, 0 waiting without limit (see HdcRead).
int ZdxHdcRead(HDC_SESSION session, void **buf, int *len, uint32_t timeout);

// Reads one whole message into a new buffer (free with IdeXfree). A time-out
// of 0 waits without limit; any other waits (timeout + 3) seconds at most.
// 0 read, 1 the peer closed the session, 2 nothing waiting (no-wait read),
// -1 failure or time-out.
int HdcRead(HDC_SESSION session, void **buf, int *len, uint32_t timeout);
int HdcReadNb(HDC_SESSION session, void **buf, int *len);
// The read mode and time-out in milliseconds for a time-out in seconds.
void ModifyTimeInfo(int &flag, uint32_t &timeout);

}  // namespace Analysis::Vtvp::Zdx

#endif

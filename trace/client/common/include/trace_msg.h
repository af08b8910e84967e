// The datagram a trace save sends to the trace server of its device, and the
// rule that names the server's socket. Client and server build both from here.
#ifndef ZTRACE_TRACE_MSG_H
#define ZTRACE_TRACE_MSG_H

#include <sys/un.h>

#include <cstdint>

#include "trace_types.h"

constexpr uint16_t kZtraceMsgMagic = 0xB812;
constexpr uint16_t kZtraceMsgVersion = 2;
constexpr uint8_t kZtraceSaveText = 0;
constexpr uint8_t kZtraceSaveBinary = 1;
// One datagram lives in one buffer of this size, header included.
constexpr uint32_t kZtraceMsgBufSize = 524288;

struct ZtraceMsg {
    uint16_t magic;
    uint16_t version;
    uint32_t hostPid;
    uint32_t devicePid;
    uint32_t deviceId;
    char objName[32];
    char eventTime[kTraceTimeStrSize];
    char res[5];
    uint8_t tracerType;
    uint8_t saveType;
    uint32_t dataLength;
};
static_assert(sizeof(ZtraceMsg) == 88);
constexpr uint32_t kZtraceMsgHeadSize = sizeof(ZtraceMsg);
constexpr uint32_t kZtraceMsgDataMax = kZtraceMsgBufSize - kZtraceMsgHeadSize;

// Binary payload: control head, struct segment, data head, then whole slots.
constexpr uint32_t kTraceCtrlMagic = 0xD928;
constexpr uint32_t kTraceCtrlVersion = 3;
constexpr uint8_t kTraceCtrlPos = 0x80;

struct TraceCtrlHead {
    uint32_t magic;
    uint32_t version;
    uint8_t pos;
    uint8_t typeRes[2];
    uint8_t traceType;
    uint32_t structSize;
    uint32_t dataSize;
    int32_t minutesWest;
    uint64_t realTime;
    uint64_t cpuFreq;
    uint8_t reserve[8];
};
static_assert(sizeof(TraceCtrlHead) == 48);

struct TraceStructSegmentHead {
    uint32_t structCount;
    uint8_t reserve[36];
};
static_assert(sizeof(TraceStructSegmentHead) == 40);

struct TraceStructHead {
    char structName[32];
    uint32_t itemNum;
    uint8_t structType;
    uint8_t reserve[3];
};
static_assert(sizeof(TraceStructHead) == 40);

struct TraceStructDataHead {
    uint32_t msgSize;
    uint32_t msgTxtSize;
    uint32_t msgNum;
    uint8_t reserve[4];
};
static_assert(sizeof(TraceStructDataHead) == 16);

// The server's socket: "/usr/ylog/" + "/socket_trace", with "_<id>" behind
// it for a virtual function. Built into a buffer of this size.
constexpr uint32_t kTraceSocketPathSize = 32;
constexpr uint32_t kTraceVfMinId = 32;
constexpr uint32_t kTraceVfMaxId = 63;

// The path of the plain socket (suffixed false) or of virtual function `id`;
// -1 when it does not fit `len`.
TraStatus TraceFormatSocketPath(bool suffixed, uint32_t id, char *buf, uint32_t len);
// Fills a Unix address with the path as the host places it (sysroot seam);
// -1, address untouched, when the placed path does not fit sun_path.
TraStatus TraceSocketAddress(const char *path, struct sockaddr_un *addr);

// The host trace protocol: bodies of framework messages between the trace
// server and a host tool. The framework header in front of every request is
// 24 bytes; its status field says whether a message opens a long link.
constexpr uint32_t kFrameworkHeadSize = 24;
constexpr uint32_t kFrameworkStatusOffset = 22;
constexpr uint16_t kFrameworkStatusLongLink = 12;
// Ends a reply sequence; sent without its terminator.
constexpr char kFrameworkEndMsg[] = "###[HDC_MSG]hdc_end_msg_used_by_framework###";
constexpr uint32_t kFrameworkEndMsgLen = sizeof kFrameworkEndMsg - 1;
static_assert(kFrameworkEndMsgLen == 44);

constexpr uint8_t kTraceMsgHello = 1;
constexpr uint8_t kTraceMsgEvent = 3;
constexpr uint8_t kTraceMsgEnd = 4;
constexpr uint16_t kTraceHelloMagic = 0xC327;
constexpr uint16_t kTraceHelloVersion = 1;
constexpr uint8_t kTraceSeqClient = 3;

struct TraceHelloMsg {
    uint8_t msgType;
    char reserve1[3];
    uint16_t magic;
    uint16_t version;
    uint64_t featureFlag;
    char reserve2[32];
};
static_assert(sizeof(TraceHelloMsg) == 48);

struct TraceStartMsg {
    uint8_t msgType;
    char reserve1[3];
    int32_t timeout;
    char reserve2[24];
};
static_assert(sizeof(TraceStartMsg) == 32);

struct TraceEndMsg {
    uint8_t msgType;
    char reserve[31];
};
static_assert(sizeof(TraceEndMsg) == 32);

// Device to host, one per queued message; `bufLen` data bytes follow.
struct TraceEventMsg {
    uint8_t msgType;
    uint8_t eventType;
    uint8_t seqFlag;
    uint8_t reserve1;
    int32_t devId;
    int32_t pid;
    uint32_t sequence;
    char eventName[32];
    char eventTime[kTraceTimeStrSize];
    uint8_t saveType;
    char reserve[34];
    uint32_t bufLen;
};
static_assert(sizeof(TraceEventMsg) == 116);
constexpr uint32_t kTraceEventHeadSize = sizeof(TraceEventMsg);

#endif

/*
 * Turns a log copy into one message and hands it to the trace server's socket in a single write.
 * Both schedule functions lead to SaveObject, which allocates a buffer, fills the message head,
 * lets a payload builder fill the rest and sends the result. The builders append through
 * PayloadWriter, so a piece that does not fit is left out whole rather than cut. The client socket
 * is one process-wide descriptor, opened by a save that has data and finds none open, and kept for
 * later saves until ZtraceCloseSocket.
 */
#include "trace_save.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "boundsafe.h"
#include "trace_attr.h"
#include "trace_log.h"
#include "zdiag_list.h"
#include "zdiag_utils.h"

namespace {

// Asks for 2 MiB, since a datagram must fit the send buffer as a whole.
constexpr int kClientSendBuffer = 2097152;
// Unit of the structSize sum in WriteCtrlHead. The segment head, each struct head and each
// TraceStructField must take this many bytes for the sum to match what WriteStructSegment writes.
constexpr uint32_t kStructEntrySize = 40;

// A negative value means that no socket is open.
int g_clientSockFd = -1;

// A bounded append cursor over the payload area.
struct PayloadWriter {
    char *out;
    uint32_t cap;
    // Stays at or below cap, because Append moves it only after a successful copy.
    uint32_t len;

    // Compares with the room left instead of adding to len, so a huge n cannot wrap around. With
    // cap 100 and len 90, 10 bytes fit and 11 do not.
    bool Fits(size_t n) const { return n <= cap - len; }
    bool Append(const void *data, size_t n)
    {
        if (!Fits(n)) {
            return false;
        }
        // An empty append succeeds even when the area is full, where memcpy_s would get a
        // destination size of 0.
        if (n != 0 && memcpy_s(out + len, cap - len, data, n) != 0) {
            return false;
        }
        len += static_cast<uint32_t>(n);
        return true;
    }
};

const char *ErrText()
{
    return strerror(ZdiagGetErrorCode());
}

// A missing list counts as no fields. The size sum, the struct count and the write loop all skip
// entries with a count of 0, and they must keep using the same test to agree with each other.
uint32_t FieldCount(const TraceStructEntry &entry)
{
    return entry.list == nullptr ? 0 : static_cast<const ZdiagList *>(entry.list)->cnt;
}

struct FieldWrite {
    PayloadWriter *w;
    const char *structName;
    bool failed;
};

ZdiagStatus WriteField(const void *data, const void *arg)
{
    auto *state = static_cast<FieldWrite *>(const_cast<void *>(arg));
    // After the first failure the walk goes on but nothing more is appended, so the error is
    // logged once per struct.
    if (!state->failed && !state->w->Append(data, sizeof(TraceStructField))) {
        TRACE_LOGE("get trace struct field failed, struct name=%s, strerr=%s.", state->structName, ErrText());
        state->failed = true;
    }
    return -1;  // visit every field
}

// Sizes are computed from the field lists up front, because this head precedes the data it
// describes and is not patched afterwards.
bool WriteCtrlHead(RbLog *copy, PayloadWriter *w)
{
    TraceCtrlHead head{};
    head.magic = kTraceCtrlMagic;
    head.version = kTraceCtrlVersion;
    head.pos = kTraceCtrlPos;
    head.structSize = kStructEntrySize;
    for (const TraceStructEntry &entry : copy->entry) {
        uint32_t n = FieldCount(entry);
        if (n != 0) {
            // One unit for the struct head plus one per field. Entries with 3, 0 and 2 fields give
            // 40 + 160 + 120 = 320, where the first 40 is the segment head.
            head.structSize += (n + 1) * kStructEntrySize;
        }
    }
    // For example, 10 messages of 128 bytes give 1280.
    head.dataSize = copy->ctrl.msgSize * TracerRbLogGetMsgNum(copy);
    head.minutesWest = copy->ctrl.minutesWest;
    head.realTime = copy->ctrl.realTime;
    head.cpuFreq = copy->ctrl.cpuFreq;
    if (!w->Append(&head, sizeof head)) {
        TRACE_LOGE("memcpy log ctrl failed, strerr=%s.", ErrText());
        TRACE_LOGE("get log ctrl failed.");
        return false;
    }
    return true;
}

bool WriteStructSegment(RbLog *copy, PayloadWriter *w)
{
    TraceStructSegmentHead segment{};
    for (const TraceStructEntry &entry : copy->entry) {
        // Counts only structs that have fields, as the loop below writes no head for the others.
        segment.structCount += FieldCount(entry) != 0 ? 1 : 0;
    }
    if (!w->Append(&segment, sizeof segment)) {
        TRACE_LOGE("memcpy struct segment head failed, strerr=%s.", ErrText());
        TRACE_LOGE("write struct segment failed.");
        return false;
    }
    for (uint32_t i = 0; i < ZTRACE_STRUCT_ENTRY_NUM; i++) {
        const TraceStructEntry &entry = copy->entry[i];
        uint32_t n = FieldCount(entry);
        if (n == 0) {
            continue;
        }
        TraceStructHead head{};
        if (strcpy_s(head.structName, sizeof head.structName, entry.name) != 0) {
            TRACE_LOGE("copy struct name failed, struct name=%s.", entry.name);
            // A name too long for the head is sent as an empty string, so the struct and its
            // fields are still written.
            head.structName[0] = '\0';
        }
        head.itemNum = n;
        // The type is the position in the entry array, not a running number: if only entries 0 and
        // 2 have fields, the types are 0 and 2.
        head.structType = static_cast<uint8_t>(i);
        if (!w->Append(&head, sizeof head)) {
            TRACE_LOGE("memcpy struct head failed, entry name=%s, struct name=%s, strerr=%s.", copy->ctrl.name,
                       entry.name, ErrText());
            continue;
        }
        FieldWrite state{w, entry.name, false};
        (void)ZdiagListForEach(static_cast<ZdiagList *>(entry.list), WriteField, &state);
        if (state.failed) {
            TRACE_LOGE("get data struct failed.");
            return false;
        }
    }
    return true;
}

bool WriteDataHead(RbLog *copy, PayloadWriter *w)
{
    TraceStructDataHead head{};
    head.msgSize = copy->ctrl.msgSize;
    head.msgTxtSize = copy->ctrl.msgTxtSize;
    head.msgNum = TracerRbLogGetMsgNum(copy);
    if (!w->Append(&head, sizeof head)) {
        TRACE_LOGE("memcpy data head failed, strerr=%s.", ErrText());
        TRACE_LOGE("write data head failed.");
        return false;
    }
    return true;
}

// Builds and sends one datagram of either form.
void SaveObject(RbLog *copy, const char *timeStr, const char *objName, uint8_t saveType)
{
    // Any save mode other than 1 makes a save a silent no-op, before memory or the socket is
    // touched.
    if (TraceAttrGetSaveMode() != 1) {
        return;
    }
    // Head and payload share one buffer, so a single write can send them as one datagram. Every
    // return below must free it.
    auto *buf = static_cast<char *>(ZdiagMalloc(kZtraceMsgBufSize));
    if (buf == nullptr) {
        TRACE_LOGE("malloc for send msg to ztrace server failed, strerr = %s.", ErrText());
        return;
    }
    auto *head = reinterpret_cast<ZtraceMsg *>(buf);
    if (TracerGetMsgHead(head, saveType, objName, timeStr) != 0) {
        TRACE_LOGE("get timestamp failed, objName = %s.", objName);
        ZdiagFree(buf);
        return;
    }
    char *payload = buf + kZtraceMsgHeadSize;
    int64_t len;
    if (saveType == kZtraceSaveText) {
        // The text builder returns an unsigned length and has no failure result, so only the
        // binary branch tests for a negative one.
        len = TraceBuildTextPayload(copy, payload, kZtraceMsgDataMax);
    } else if ((len = TraceBuildBinPayload(copy, payload, kZtraceMsgDataMax)) < 0) {
        TRACE_LOGE("get msg data failed, objName = %s.", objName);
        ZdiagFree(buf);
        return;
    }
    // Checked before the socket is opened, so an empty log causes no connection.
    if (len == 0) {
        TRACE_LOGI("no date need to save, objName = %s.", objName);
        ZdiagFree(buf);
        return;
    }
    // Covers the payload only; the send below adds the head size. TracerGetMsgHead leaves this
    // field alone because the length is not known at that point.
    head->dataLength = static_cast<uint32_t>(len);
    // The socket is created on first need, and a failed attempt leaves the descriptor negative, so
    // the next save tries again.
    if (!ZtraceIsSocketFdValid()) {
        ZtraceSetSocketFd(ZtraceCreateSocket(TraceAttrGetGlobalDevId()));
        if (!ZtraceIsSocketFdValid()) {
            TRACE_LOGE("create socket failed, objName = %s, device id = %d.", objName, TraceAttrGetGlobalDevId());
            ZdiagFree(buf);
            return;
        }
    }
    if (TraceRecorderWrite(ZtraceGetSocketFd(), buf, kZtraceMsgHeadSize + head->dataLength) != 0) {
        if (saveType == kZtraceSaveText) {
            TRACE_LOGE("write trace data to socket failed, objName = %s. strerror %s.", objName, ErrText());
        } else {
            TRACE_LOGE("write trace data to socket failed, objName = %s.", objName);
        }
    } else if (saveType == kZtraceSaveText) {
        TRACE_LOGI("write trace data to socket success, objName = %s.", objName);
    }
    ZdiagFree(buf);
}

}  // namespace

uint32_t TraceBuildTextPayload(RbLog *copy, char *out, uint32_t cap)
{
    PayloadWriter w{out, cap, 0};
    char timeStr[kTraceTimeStrSize];
    char *text = nullptr;
    while (TraceRbLogReadRbMsg(copy, timeStr, sizeof timeStr, &text) == 0) {
        if (!w.Append(timeStr, strlen(timeStr))) {
            continue;  // a shorter later message may still fit the tail
        }
        const size_t textLen = strlen(text);
        if (!w.Append(text, textLen)) {
            continue;
        }
        // Ends each message with exactly one added newline if its text lacks one. A text without
        // characters gets none.
        if (textLen != 0 && text[textLen - 1] != '\n') {
            (void)w.Append("\n", 1);
        }
    }
    return w.len;
}

int64_t TraceBuildBinPayload(RbLog *copy, char *out, uint32_t cap)
{
    PayloadWriter w{out, cap, 0};
    // The order is the layout of the payload: control head, struct segment, data head, then the
    // raw slots. A failed step ends the build with -1, which SaveObject reports as an error.
    if (!WriteCtrlHead(copy, &w) || !WriteStructSegment(copy, &w) || !WriteDataHead(copy, &w)) {
        return -1;
    }
    char *slot = nullptr;
    uint32_t slotLen = 0;
    uint32_t appended = 0;
    while (TraceRbLogReadOriRbMsg(copy, &slot, &slotLen) == 0) {
        if (w.Append(slot, slotLen)) {
            appended++;
        }
    }
    // The heads alone make w.len non-zero, so the number of appended slots decides whether there
    // is anything to save.
    return appended == 0 ? 0 : w.len;
}

void TracerScheduleSaveObjData(RbLog *copy, const char *timeStr, const char *eventName, const char *objName)
{
    (void)eventName;
    SaveObject(copy, timeStr, objName, kZtraceSaveText);
}

void TracerScheduleSaveObjBinData(RbLog *copy, const char *timeStr, const char *eventName, const char *objName)
{
    (void)eventName;
    SaveObject(copy, timeStr, objName, kZtraceSaveBinary);
}

// Fills everything in the head except dataLength. A name or time that does not fit its field with
// the terminator fails the call instead of being shortened, and SaveObject then drops the save.
TraStatus TracerGetMsgHead(ZtraceMsg *head, uint8_t saveType, const char *objName, const char *timeStr)
{
    head->magic = kZtraceMsgMagic;
    head->version = kZtraceMsgVersion;
    head->hostPid = TraceAttrGetGlobalPid();
    head->devicePid = static_cast<uint32_t>(TraceAttrGetPid());
    head->deviceId = TraceAttrGetGlobalDevId();
    int ret = strcpy_s(head->objName, sizeof head->objName, objName);
    if (ret != 0) {
        TRACE_LOGE("strcpy objName failed, result=%d, strerr=%s.", ret, ErrText());
        return -1;
    }
    ret = strcpy_s(head->eventTime, sizeof head->eventTime, timeStr);
    if (ret != 0) {
        TRACE_LOGE("strcpy eventTime failed, result=%d, strerr=%s.", ret, ErrText());
        return -1;
    }
    head->tracerType = 0;
    head->saveType = saveType;
    return 0;
}

TraStatus ZtraceGetTraceSocketPath(uint32_t devId, char *buf, uint32_t len)
{
    // Ids above kTraceVfMaxId are refused without a log line; ids from kTraceVfMinId up to and
    // including that limit set the flag that selects the path form.
    if (devId > kTraceVfMaxId) {
        return -1;
    }
    const bool vf = devId >= kTraceVfMinId;
    if (TraceFormatSocketPath(vf, devId, buf, len) != 0) {
        if (vf) {
            TRACE_LOGE("snprintf_s failed, strerr=%s, pid=%d, vfid=%u.", ErrText(), TraceAttrGetPid(), devId);
        } else {
            TRACE_LOGE("snprintf_s failed, strerr=%s, pid=%d.", ErrText(), TraceAttrGetPid());
        }
        return -1;
    }
    return 0;
}

// Returns a connected descriptor that the caller owns, or -1 with nothing left open.
int ZtraceCreateSocket(uint32_t devId)
{
    const int pid = TraceAttrGetPid();
    // Non-blocking, so a save fails rather than stalling the host process when the server is slow
    // to read.
    int fd = TraceSocket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        TRACE_LOGE("create socket failed, strerr=%s, pid=%d", ErrText(), pid);
        return -1;
    }
    bool ok = false;
    char path[kTraceSocketPathSize] = {};
    struct sockaddr_un addr {};
    int sendBuf = kClientSendBuffer;
    TraStatus ret;
    // Each step runs only if the one before it succeeded, and ok is set only at the end of the
    // chain, so all failures share the close below.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuf, sizeof sendBuf) != 0) {
        TRACE_LOGE("set socket option failed, strerr=%s, pid=%d.", ErrText(), pid);
    } else if ((ret = ZtraceGetTraceSocketPath(devId, path, sizeof path)) != 0) {
        TRACE_LOGE("get socket path failed, ret=%d, pid=%d, devId=%u.", ret, pid, devId);
    } else if ((ret = TraceSocketAddress(path, &addr)) != 0) {
        TRACE_LOGE("strcpy failed, ret=%d, pid=%d, devId=%u.", ret, pid, devId);
    } else if ((ret = TraceConnect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr)) != 0) {
        TRACE_LOGE("connect to trace server failed, path %s, ret=%d, pid=%d.", addr.sun_path, ret, pid);
    } else {
        ok = true;
    }
    if (!ok) {
        if (TraceCloseSocket(fd) != 0) {
            TRACE_LOGE("close socket failed, strerr=%s, pid=%d.", ErrText(), pid);
        }
        return -1;
    }
    TRACE_LOGI("create socket succeed, socket path: %s, fd %d.", addr.sun_path, fd);
    return fd;
}

// Does not close the descriptor it replaces, so check ZtraceIsSocketFdValid first, as SaveObject
// does.
void ZtraceSetSocketFd(int fd)
{
    g_clientSockFd = fd;
}

int ZtraceGetSocketFd(void)
{
    return g_clientSockFd;
}

bool ZtraceIsSocketFdValid(void)
{
    return g_clientSockFd >= 0;
}

void ZtraceCloseSocket(void)
{
    if (ZtraceIsSocketFdValid()) {
        (void)TraceCloseSocket(g_clientSockFd);
        // Makes a second close harmless and lets a later save open a new socket.
        g_clientSockFd = -1;
    }
}

TraStatus TraceRecorderWrite(int fd, const void *buf, uint32_t len)
{
    ssize_t n = write(fd, buf, len);
    // A short write counts as failure and is not continued, since the rest would go out as a
    // separate datagram without a head.
    return (n >= 0 && static_cast<uint32_t>(n) == len) ? 0 : -1;
}

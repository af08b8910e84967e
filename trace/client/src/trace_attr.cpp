/*
 * Fills and serves one process-wide record with two halves. TraceAttrInit writes the system half:
 * platform, ids, start time as text and flush timeout. TraceSetGlobalAttr copies the user half
 * from the caller. Failing ids or time end the start-up with an error, while platform and timeout
 * problems fall back to defaults. The getters read the record directly and return zeros until
 * those calls have run.
 */
#include "trace_attr.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "seam/sysroot.h"
#include "trace_log.h"
#include "trace_time.h"
#include "zdiag_utils.h"

namespace {

constexpr const char *kFlushTimeoutEnv = "ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT";
constexpr size_t kPwBufSize = 4096;

struct TraceInnerAttr {
    TraceCoreAttr systemAttr;
    TraceGlobalAttr userAttr;
};

// Written by start-up and by the caller's set call; saves read it unlocked
// (a caller sets the global part once before saving).
TraceInnerAttr g_traceAttr{};

void InitPlatform()
{
    // The unknown value goes in first and is replaced when all three driver calls succeed, so a
    // failed device count also discards a platform that was already read.
    g_traceAttr.systemAttr.platform = kTracePlatformUnknown;
    uint32_t platform = kTracePlatformUnknown;
    uint32_t devNum = 0;
    if (TraceDriverInit() == 0 && TraceDrvGetPlatformInfo(&platform) == 0 && TraceDrvGetDevNum(&devNum) == 0) {
        g_traceAttr.systemAttr.platform = platform;
    }
    TRACE_LOGD("platform %u, device count %u.", g_traceAttr.systemAttr.platform, devNum);
}

TraStatus InitIds()
{
    g_traceAttr.systemAttr.pid = TraceGetPid();
    uid_t uid = zentra_getuid();
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buf[kPwBufSize];
    int ret = zentra_getpwuid_r(uid, &entry, buf, sizeof buf, &found);
    // A user without a password entry gives return code 0 and a null result, so both are tested;
    // the log then reports ENOENT.
    if (ret != 0 || found == nullptr) {
        TRACE_LOGE("get uid and gid failed, uid=%u, strerr=%s.", static_cast<unsigned>(uid),
                   strerror(ret != 0 ? ret : ENOENT));
        return -1;
    }
    // Plain numbers are copied out, so nothing in the record points into the local buf.
    g_traceAttr.systemAttr.uid = found->pw_uid;
    g_traceAttr.systemAttr.gid = found->pw_gid;
    g_traceAttr.systemAttr.pgid = static_cast<int32_t>(getpgrp());
    return 0;
}

TraStatus InitTime()
{
    TraStatus ret = TraceTimeDstInit();
    if (ret != 0) {
        TRACE_LOGE("init time DST failed, ret=%d.", ret);
        return -1;
    }
    // The text is made once at start-up, so later readers see the start time and not the time of a
    // save.
    ret = TimestampToFileStr(GetRealTime(), g_traceAttr.systemAttr.timeStamp, kTraceTimeStrSize);
    if (ret != 0) {
        TRACE_LOGE("get timestamp string failed, ret=%d.", ret);
        return -1;
    }
    return 0;
}

void InitFlushTimeout()
{
    g_traceAttr.systemAttr.envTimeout = 0;
    const char *text = std::getenv(kFlushTimeoutEnv);
    if (text == nullptr) {
        TRACE_LOGI("doesn't set env %s, use default timeout=%dms.", kFlushTimeoutEnv, 0);
        return;
    }
    int32_t value = -1;
    // Both bounds are included: "0" and "180000" are taken, while "180001" or "-1" leaves the 0
    // stored above.
    if (ZdiagStrToInt(text, &value) == 0 && value >= 0 && value <= kTraceFlushTimeoutMax) {
        g_traceAttr.systemAttr.envTimeout = value;
        TRACE_LOGI("set timeout %dms by env %s.", value, kFlushTimeoutEnv);
        return;
    }
    TRACE_LOGW("env %s is invalid, use default timeout=%dms.", kFlushTimeoutEnv, 0);
}

}  // namespace

bool ZtraceCheckSupported(void)
{
    return true;
}

TraStatus TraceAttrInit(void)
{
    InitPlatform();
    // A negative answer would end start-up as a success with just the platform filled in; the
    // check returns true, so the remaining steps run.
    if (!ZtraceCheckSupported()) {
        return 0;
    }
    if (InitIds() != 0) {
        TRACE_LOGE("init attr id failed.");
        return -1;
    }
    if (InitTime() != 0) {
        TRACE_LOGE("init attr time failed.");
        return -1;
    }
    InitFlushTimeout();
    TRACE_RUN_LOGI("attr init success, timeout=%dms.", g_traceAttr.systemAttr.envTimeout);
    return 0;
}

TraStatus TraceSetGlobalAttr(const TraceGlobalAttr *attr)
{
    if (attr == nullptr) {
        return -1;
    }
    // The reserved bytes are not copied, and attr need not outlive the call.
    g_traceAttr.userAttr.saveMode = attr->saveMode;
    g_traceAttr.userAttr.deviceId = attr->deviceId;
    g_traceAttr.userAttr.pid = attr->pid;
    TRACE_LOGI("set global attr success, saveMode=%u, device id=%u, pid=%u.", attr->saveMode, attr->deviceId,
               attr->pid);
    return 0;
}

int32_t TraceAttrGetPid(void)
{
    return g_traceAttr.systemAttr.pid;
}

uint8_t TraceAttrGetSaveMode(void)
{
    return g_traceAttr.userAttr.saveMode;
}

uint8_t TraceAttrGetGlobalDevId(void)
{
    return g_traceAttr.userAttr.deviceId;
}

// This is the pid the caller supplied; TraceAttrGetPid gives the one recorded by InitIds.
uint32_t TraceAttrGetGlobalPid(void)
{
    return g_traceAttr.userAttr.pid;
}

// The pointer leads into the live record, so a later TraceAttrInit changes what its holder sees.
const TraceCoreAttr *TraceAttrGetCore(void)
{
    return &g_traceAttr.systemAttr;
}

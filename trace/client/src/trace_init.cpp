// Start-up when the library is loaded and shut-down when it is unloaded (or
// the process exits); there is no initialisation call.
#include "boundsafe.h"
#include "trace_attr.h"
#include "trace_event.h"
#include "trace_log.h"
#include "trace_save.h"
#include "trace_signal.h"
#include "tracer_mgr.h"
#include "zdiag_utils.h"

namespace {

constexpr const char *kRecorderRoot = "/var/log/npu/ylog";
constexpr uint32_t kRecorderDirNum = 10;

struct TraceRecorderMgr {
    uint32_t currIndex;
    char rootPath[256];
    // Each entry of dirList, like exitDir, is a separate heap block owned by this manager and
    // freed by RecorderExit.
    char *dirList[kRecorderDirNum];
    char *exitDir;
    char corePath[384];
};

TraceRecorderMgr *g_recorderMgr = nullptr;

TraStatus RecorderInit()
{
    auto *mgr = static_cast<TraceRecorderMgr *>(ZdiagMalloc(sizeof(TraceRecorderMgr)));
    if (mgr == nullptr) {
        TRACE_LOGE("init recorder mgr failed.");
        return -1;
    }
    int ret = snprintf_truncated_s(mgr->rootPath, sizeof mgr->rootPath, "%s", kRecorderRoot);
    if (ret < 0) {
        TRACE_LOGE("snprintf_truncated_s failed, ret=%d.", ret);
        TRACE_LOGE("init file root path failed, ret=%d.", ret);
        ZdiagFree(mgr);
        return -1;
    }
    mgr->currIndex = 0;
    TRACE_RUN_LOGI("use root path: %s", mgr->rootPath);
    // Published last, so a failed path copy frees the block and leaves the global null.
    g_recorderMgr = mgr;
    return 0;
}

void RecorderExit()
{
    // Null means start-up stopped before or inside RecorderInit, which is a normal case for the
    // destructor, so it only warns.
    if (g_recorderMgr == nullptr) {
        TRACE_LOGW("file list is null.");
        return;
    }
    for (char *&dir : g_recorderMgr->dirList) {
        ZdiagFree(dir);
        dir = nullptr;
    }
    ZdiagFree(g_recorderMgr->exitDir);
    ZdiagFree(g_recorderMgr);
    g_recorderMgr = nullptr;
}

// Runs when the library is loaded. The first failing step ends the start-up but keeps what earlier
// steps set up, and no error reaches the host program. TraceExit still calls every shut-down
// function later, so each of them must cope with an init that did not run.
__attribute__((constructor)) void TraceInit()
{
    TraStatus ret = TraceAttrInit();
    if (ret != 0) {
        TRACE_LOGE("init attr failed, ret=%d.", ret);
        return;
    }
    if (!ZtraceCheckSupported()) {
        TRACE_LOGI("ztrace is not supported, init nothing.");
        return;
    }
    if ((ret = RecorderInit()) != 0) {
        TRACE_LOGE("init recorder failed, ret=%d.", ret);
        return;
    }
    if ((ret = TraceEventInit()) != 0) {
        TRACE_LOGE("init event failed, ret=%d.", ret);
        return;
    }
    if ((ret = TraceSignalInit()) != 0) {
        TRACE_LOGE("init signal failed, ret=%d.", ret);
        return;
    }
    if ((ret = TracerInit()) != 0) {
        TRACE_LOGE("init tracer failed, ret=%d.", ret);
        return;
    }
    TRACE_LOGI("trace init success.");
}

// Undoes TraceInit in reverse order, from the tracer back to the recorder, and then closes the
// client socket that saves may have opened.
__attribute__((destructor)) void TraceExit()
{
    if (ZtraceCheckSupported()) {
        TracerExit();
        TraceSignalExit();
        TraceEventExit();
        RecorderExit();
        ZtraceCloseSocket();
    }
    // Stands outside the support check, so it also runs where TraceInit returned early as
    // unsupported.
    TraceDriverExit();
}

}  // namespace

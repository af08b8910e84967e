// The outside driver library, opened by name at start-up; tracing works the
// same without it.
#include <dlfcn.h>

#include "trace_attr.h"
#include "trace_log.h"
#include "zdiag_utils.h"

namespace {

constexpr const char *kDriverLibrary = "libzentra_hal.so";
constexpr int kDriverNotSupported = 65534;

// The values index g_driverFuncs, so a new function needs its enum value and its table row at the
// same position, before kDriverFuncCount.
enum DriverFunc { kPlatformInfo = 0, kDevNum = 1, kDriverFuncCount = 2 };

TraceFuncRow g_driverFuncs[kDriverFuncCount] = {
    {"drvGetPlatformInfo", nullptr},
    {"drvGetDevNum", nullptr},
};
void *g_driverHandle = nullptr;

// Both driver functions are called through this signature. The table holds plain void pointers, so
// the compiler cannot catch a mismatch.
typedef int (*DriverU32Func)(uint32_t *);

const char *LoaderError()
{
    // dlerror returns null when no error is pending, and reading it clears the error; the fallback
    // keeps a null away from the %s in the log calls.
    const char *text = dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

void *TraceOpenLibrary(const char *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    // With lazy binding, function references inside the library are resolved at first use, so an
    // unresolved one need not fail the open.
    return TraceDlopen(path, RTLD_LAZY);
}

TraStatus TraceCloseLibrary(void *handle)
{
    if (handle == nullptr) {
        return -2;
    }
    return TraceDlclose(handle) == 0 ? 0 : -1;
}

TraStatus TraceLoadFunc(void *handle, TraceFuncRow *table, uint32_t count)
{
    if (handle == nullptr || table == nullptr || count == 0) {
        return -2;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (table[i].name == nullptr) {
            continue;
        }
        // A missing symbol is logged and its row stays null, yet the load still returns 0. The
        // wrappers below test their own row, so one absent function does not disable the other.
        table[i].func = TraceDlsym(handle, table[i].name);
        if (table[i].func == nullptr) {
            TRACE_LOGW("can not find function\"%s\" symbol.", table[i].name);
        }
    }
    return 0;
}

TraStatus TraceDriverInit(void)
{
    // The handle is kept open after loading because the pointers in the table lead into the
    // library.
    g_driverHandle = TraceOpenLibrary(kDriverLibrary);
    if (g_driverHandle == nullptr) {
        TRACE_LOGE("dlopen library %s failed, strerr=%s.", kDriverLibrary, LoaderError());
        return -1;
    }
    TraStatus ret = TraceLoadFunc(g_driverHandle, g_driverFuncs, kDriverFuncCount);
    if (ret != 0) {
        TRACE_LOGE("load function symbol failed, ret=%d.", ret);
        return -1;
    }
    return 0;
}

void TraceDriverExit(void)
{
    if (g_driverHandle != nullptr && TraceCloseLibrary(g_driverHandle) != 0) {
        TRACE_LOGW("dlclose library %s failed, strerr=%s.", kDriverLibrary, LoaderError());
    }
}

TraStatus TraceDrvGetPlatformInfo(uint32_t *info)
{
    auto fn = reinterpret_cast<DriverU32Func>(g_driverFuncs[kPlatformInfo].func);
    if (fn == nullptr) {
        TRACE_LOGE("can not find function\"%s\".", g_driverFuncs[kPlatformInfo].name);
        return -1;
    }
    int ret = fn(info);
    if (ret != 0) {
        TRACE_LOGE("get platform info failed, drvErr=%d.", ret);
        return -1;
    }
    return 0;
}

TraStatus TraceDrvGetDevNum(uint32_t *num)
{
    auto fn = reinterpret_cast<DriverU32Func>(g_driverFuncs[kDevNum].func);
    if (fn == nullptr) {
        TRACE_LOGE("can not find function\"%s\".", g_driverFuncs[kDevNum].name);
        return -1;
    }
    int ret = fn(num);
    if (ret == 0) {
        return 0;
    }
    // Code 65534 still fails the call but is not logged as an error. InitPlatform then leaves the
    // platform unknown.
    if (ret != kDriverNotSupported) {
        TRACE_LOGE("get device num failed, drvErr=%d.", ret);
    }
    return -1;
}

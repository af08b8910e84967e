/*
 * Device services: components built from plain callbacks, registered by
 * HDC service type and served by one server per service type.
 *
 * The process callback receives the session the request came on and the
 * whole request (24-byte header and payload). Only components of the long
 * link kinds (COMPONENT_LOG_BACKHAUL, COMPONENT_TRACE, COMPONENT_SYS_REPORT,
 * COMPONENT_FILE_REPORT, COMPONENT_CPU_DETECT) keep the handle once the
 * callback returned; they release it with ZdxDestroyCommHandle. For every
 * other component the framework closes the session and frees the handle
 * when the callback returns.
 */
#ifndef ZDX_SERVER_H
#define ZDX_SERVER_H

#include <stdint.h>

#include "zdx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ZdxComponentInitFunc)(void);
typedef int (*ZdxComponentProcessFunc)(ZdxCommHandle handle, const void *req, uint32_t len);
typedef int (*ZdxComponentUnInitFunc)(void);

/* mode 0: every device; mode 1: only deviceId. */
typedef struct {
    int32_t serverType;
    int32_t mode;
    int32_t deviceId;
} ServerInitInfo;

/* 0, or -1 (also for a second component of one type under a server type). */
int ZdxRegisterService(int serverType, ComponentType componentType, ZdxComponentInitFunc init,
                       ZdxComponentProcessFunc process, ZdxComponentUnInitFunc uninit);
/* Starts the server of info.serverType on a thread of its own: 0 when the
 * thread started; failures inside it are only logged. */
int ZdxServiceStartup(ServerInitInfo info);
int ZdxComponentServerStartup(ServerInitInfo info);
/* Stops the server and drops its components; waits for running requests. */
int ZdxServiceCleanup(int serverType);
int ZdxComponentServerCleanup(int serverType);

#ifdef __cplusplus
}

class ZdxComponent;
/* Takes the component when it returns 0; otherwise the caller keeps it. */
extern "C" int ZdxRegisterComponentFunc(int serverType, ZdxComponent *component);
#endif

#endif

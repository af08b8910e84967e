/*
 * The framework's public records and exported functions, with unmangled
 * names: the connection handle, request and component types, server start-up
 * records and the requests of short links. Usable from C and C++.
 */
#ifndef ZDX_API_H
#define ZDX_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Transports. */
typedef enum {
    COMM_HDC = 0,
    COMM_SSL = 1,
    COMM_LOCAL = 2,
    NR_COMM = 3,
} OptType;

/* Request types, carried in every message header. */
enum cmd_class {
    IDE_EXEC_COMMAND_REQ = 0,
    IDE_SEND_FILE_REQ = 1,
    IDE_DEBUG_REQ = 2,
    IDE_BBOX_REQ = 3,
    IDE_LOG_BACKHAUL_REQ = 4,
    IDE_PROFILING_REQ = 5,
    IDE_OME_DUMP_REQ = 6,
    IDE_FILE_SYNC_REQ = 7,
    IDE_EXEC_API_REQ = 8,
    IDE_EXEC_HOSTCMD_REQ = 9,
    IDE_DETECT_REQ = 10,
    IDE_FILE_GET_REQ = 11,
    IDE_NV_REQ = 12,
    IDE_DUMP_REQ = 13,
    IDE_FILE_GETD_REQ = 14,
    IDE_LOG_LEVEL_REQ = 15,
    IDE_TRACE_REQ = 16,
    IDE_KYN_REQ = 17,
    IDE_HBM_REQ = 18,
    IDE_SYS_GET_REQ = 19,
    IDE_SYS_REPORT_REQ = 20,
    IDE_FILE_REPORT_REQ = 21,
    IDE_CPU_DETECT_REQ = 22,
    IDE_INVALID_REQ = 23,
    NR_IDE_CMD_CLASS = 24, /* no request type */
};

/* Component kinds; values 0 to 5 and 9 have no name. */
typedef enum {
    COMPONENT_GETD_FILE = 6,
    COMPONENT_LOG_BACKHAUL = 7,
    COMPONENT_LOG_LEVEL = 8,
    COMPONENT_DUMP = 10,
    COMPONENT_TRACE = 11,
    COMPONENT_KYNPUREPORT = 12,
    COMPONENT_HBM_DETECT = 13,
    COMPONENT_SYS_GET = 14,
    COMPONENT_SYS_REPORT = 15,
    COMPONENT_FILE_REPORT = 16,
    COMPONENT_CPU_DETECT = 17,
    NR_COMPONENTS = 18, /* no component */
} ComponentType;

/*
 * One framework connection. session: the HDC session or socket descriptor
 * (all ones marks an invalid transport handle; on handles of the client
 * functions a zero session marks an invalid handle). timeout: the wait of
 * every read in ms; 0 waits without limit, a negative value polls. client:
 * the HDC client the handle owns.
 */
typedef struct {
    OptType type;
    uint64_t session;
    ComponentType comp;
    int32_t timeout;
    void *client;
} CommHandle;

typedef CommHandle *ZdxCommHandle;

/* Results of the framework and the dump service. */
enum tagIdeError {
    IDE_DAEMON_NONE_ERROR = 0,
    IDE_DAEMON_UNKNOW_ERROR = 1,
    IDE_DAEMON_WRITE_ERROR = 2,
    IDE_DAEMON_NO_SPACE_ERROR = 3,
    IDE_DAEMON_INVALID_PATH_ERROR = 4,
    IDE_DAEMON_INVALID_PARAM_ERROR = 5,
    IDE_DAEMON_TCP_CONNECT_ERROR = 6,
    IDE_DAEMON_TCP_CHANNEL_ERROR = 7,
    IDE_DAEMON_MALLOC_ERROR = 8,
    IDE_DAEMON_HDC_CHANNEL_ERROR = 9,
    IDE_DAEMON_CHANNEL_ERROR = 10,
    IDE_DAEMON_MKDIR_ERROR = 11,
    IDE_DAEMON_MEMCPY_ERROR = 12,
    IDE_DAEMON_MEMSET_ERROR = 13,
    IDE_DAEMON_INVALID_IP_ERROR = 14,
    IDE_DAEMON_INTERGER_REVERSED_ERROR = 15,
    IDE_DAEMON_DUMP_QUEUE_FULL = 16,
    IDE_DAEMON_HDC_TIMEOUT = 17,
};
typedef enum tagIdeError IdeErrorT;

#ifdef __cplusplus
}
#endif

#endif

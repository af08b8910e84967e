/*
 * The driver's host-device channel (HDC) and device-id functions of
 * libzentra_hal: clients, servers, sessions, message buffers, capacity,
 * session attributes and event sets.
 *
 * Results: DRV_ERROR_NONE (0) or one of the DRV_ERROR_* codes below; a null
 * or unknown handle gives DRV_ERROR_INVALID_HANDLE.
 */
#ifndef ZENTRA_HAL_HDC_H
#define ZENTRA_HAL_HDC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HDC_CLIENT;
typedef void *HDC_SERVER;
typedef void *HDC_SESSION;
typedef void *HDC_EPOLL;

enum drvError {
    DRV_ERROR_NONE = 0,
    DRV_ERROR_NO_DEVICE = 2,
    DRV_ERROR_INVALID_HANDLE = 3,
    DRV_ERROR_INNER_ERR = 7,
    DRV_ERROR_WAIT_TIMEOUT = 16,
    DRV_ERROR_INVALID_VALUE = 22,
    DRV_ERROR_CLIENT_BUSY = 23,
    DRV_ERROR_SOCKET_CLOSE = 25,
    DRV_ERROR_REMOTE_NOT_LISTEN = 29,
    DRV_ERROR_DEVICE_NOT_READY = 34,
    DRV_ERROR_NON_BLOCK = 36,
    DRV_ERROR_NOT_SUPPORT = 0xFFFE,
};

/* Service types of the channel. */
typedef enum drvHdcServiceType {
    HDC_SERVICE_TYPE_DMP = 0,
    HDC_SERVICE_TYPE_PROFILING = 1,
    HDC_SERVICE_TYPE_IDE1 = 2,
    HDC_SERVICE_TYPE_FILE_TRANS = 3,
    HDC_SERVICE_TYPE_IDE2 = 4,
    HDC_SERVICE_TYPE_LOG = 5,
    HDC_SERVICE_TYPE_RDMA = 6,
    HDC_SERVICE_TYPE_BBOX = 7,
    HDC_SERVICE_TYPE_IDE_FILE_TRANS = 12,
    HDC_SERVICE_TYPE_DUMP = 13,
    HDC_SERVICE_TYPE_MAX = 128,
} drvHdcServiceType;

/* Attributes of halHdcGetSessionAttr. */
enum drvHdcSessionAttr {
    HDC_SESSION_ATTR_DEV_ID = 0,
    HDC_SESSION_ATTR_RUN_ENV = 2,
    HDC_SESSION_ATTR_VFID = 3,
    HDC_SESSION_ATTR_PEER_CREATE_PID = 5,
    HDC_SESSION_ATTR_STATUS = 6, /* HDC_SESSION_STATUS_* */
};

#define HDC_SESSION_STATUS_CONNECT 1
#define HDC_SESSION_STATUS_CLOSE 2

/* Wait flags of halHdcSend and halHdcRecv. */
#define HDC_FLAG_WAIT 0ull
#define HDC_FLAG_NOWAIT 1ull
#define HDC_FLAG_WAIT_TIMEOUT 2ull

/* The channel's largest segment lies between these. */
#define HDC_MIN_SEGMENT 1024u
#define HDC_MAX_SEGMENT 524288u

struct drvHdcCapacity {
    uint32_t chanType; /* set by the caller */
    uint32_t maxSegment;
};

/* A driver message: a list of buffers sent and received together. */
struct drvHdcMsg;

/* Event sets: events of a server (connection request) or a session. */
#define HDC_EPOLL_CONN_IN 0x1u
#define HDC_EPOLL_DATA_IN 0x2u
#define HDC_EPOLL_SESSION_CLOSE 0x8u
#define HDC_EPOLL_CTL_ADD 0
#define HDC_EPOLL_CTL_DEL 1

struct drvHdcEvent {
    uint32_t events;
    uint64_t data;
};

int drvHdcClientCreate(HDC_CLIENT *client, int maxSessionNum, int serviceType, int flag);
int drvHdcClientDestroy(HDC_CLIENT client);
int drvHdcServerCreate(int devId, int serviceType, HDC_SERVER *server);
int drvHdcServerDestroy(HDC_SERVER server);
int drvHdcSessionAccept(HDC_SERVER server, HDC_SESSION *session);
int drvHdcSessionConnect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session);
/* Connects to the server that process hostPid created on that device. */
int halHdcSessionConnectEx(int peerNode, int peerDevId, int hostPid, HDC_CLIENT client, HDC_SESSION *session);
int drvHdcSetSessionReference(HDC_SESSION session);
int drvHdcSessionClose(HDC_SESSION session);

int drvHdcAllocMsg(HDC_SESSION session, struct drvHdcMsg **msg, int count);
int drvHdcFreeMsg(struct drvHdcMsg *msg);
/* Empties the message for the next send or receive. */
int drvHdcReuseMsg(struct drvHdcMsg *msg);
/* Copies len bytes (1 .. the largest segment) in as the next buffer. */
int drvHdcAddMsgBuffer(struct drvHdcMsg *msg, char *buf, int len);
/* The index-th buffer; it stays the message's. */
int drvHdcGetMsgBuffer(struct drvHdcMsg *msg, int index, char **buf, int *len);
int halHdcSend(HDC_SESSION session, struct drvHdcMsg *msg, unsigned long long flag, unsigned int timeout);
/* Receives one or more buffers (*recvBufCount) into msg; timeout in ms with
 * HDC_FLAG_WAIT_TIMEOUT. */
int halHdcRecv(HDC_SESSION session, struct drvHdcMsg *msg, int bufLen, unsigned long long flag, int *recvBufCount,
               unsigned int timeout);
int drvHdcGetCapacity(struct drvHdcCapacity *capacity);
int halHdcGetSessionAttr(HDC_SESSION session, int attr, int *value);

int drvHdcEpollCreate(int size, HDC_EPOLL *epoll);
int drvHdcEpollClose(HDC_EPOLL epoll);
/* target: a server or a session; event->data comes back with its events. */
int drvHdcEpollCtl(HDC_EPOLL epoll, int op, void *target, struct drvHdcEvent *event);
int drvHdcEpollWait(HDC_EPOLL epoll, struct drvHdcEvent *events, int maxEvents, int timeout, int *eventNum);

/* Device ids: the logical ids of the machine's chips and their physical ids. */
int drvGetDevNum(uint32_t *num);
int drvGetDeviceLocalIDs(uint32_t *devices, uint32_t len);
int drvDeviceGetPhyIdByIndex(uint32_t devIndex, uint32_t *phyId);
int drvDeviceGetIndexByPhyId(uint32_t phyId, uint32_t *devIndex);

#ifdef __cplusplus
}
#endif

#endif

/* OS layer: sockets, polling and timers. */
#ifndef MM_SOCKET_H
#define MM_SOCKET_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include "mm_base.h"
#include "mm_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int mmSockHandle;
typedef struct sockaddr mmSockAddr;
typedef socklen_t mmSocklen_t;
typedef struct in_addr mmInAddr;

/* One segment of a gathered write. */
typedef struct {
    void *buf;
    uint32_t len;
} mmIoSegment;

/* Most segments one mmWritev takes. */
#define MM_MAX_IO_SEGMENTS 32

/* Sockets. */

/* The descriptor, or -1. */
mmSockHandle mmSocket(int32_t family, int32_t type, int32_t protocol);
int32_t mmBind(mmSockHandle sock, const mmSockAddr *addr, mmSocklen_t addrLen);
int32_t mmConnect(mmSockHandle sock, const mmSockAddr *addr, mmSocklen_t addrLen);
int32_t mmListen(mmSockHandle sock, int32_t backlog);
/* The new descriptor, or -1; the address arguments may be null. */
mmSockHandle mmAccept(mmSockHandle sock, mmSockAddr *addr, mmSocklen_t *addrLen);
/* Bytes sent; sending nothing counts as a failure (-1). */
ssize_t mmSocketSend(mmSockHandle sock, const void *buf, int32_t len, int32_t flags);
/* Bytes sent (0 allowed), or -1. */
ssize_t mmSocketSendTo(mmSockHandle sock, const void *buf, int32_t len, int32_t flags,
                       const mmSockAddr *addr, int32_t addrLen);
/* Bytes received, 0 when the peer closed the connection, or -1. */
ssize_t mmSocketRecv(mmSockHandle sock, void *buf, int32_t len, int32_t flags);
ssize_t mmSocketRecvFrom(mmSockHandle sock, void *buf, int32_t len, int32_t flags,
                         mmSockAddr *addr, mmSocklen_t *addrLen);
int32_t mmCloseSocket(mmSockHandle sock);
/* Dotted IPv4 text to an address: 0, or -1 when the text is no address. */
int32_t mmInetAton(const char *text, mmInAddr *addr);
/* Kept for callers written for systems that need socket start-up; nothing to do here. */
int32_t mmSAStartup(void);
int32_t mmSACleanup(void);

/* One writev of count (0..32) segments: bytes written, or -1. */
ssize_t mmWritev(int fd, const mmIoSegment *segments, int32_t count);

/* Polling. */

/* How mmPoll fetches from a ready entry. */
#define MM_POLL_READ 1  /* read(2) */
#define MM_POLL_RECV 2  /* recv(2) without flags */
#define MM_POLL_IOCTL 3 /* ioctl(2) with ioctlCode; served whatever poll reported */

/* Most entries one mmPoll takes. */
#define MM_MAX_POLL_ENTRIES 64

typedef struct {
    int32_t handle;
    int32_t pollType;  /* MM_POLL_* */
    int32_t ioctlCode; /* request code for MM_POLL_IOCTL */
} mmPollEntry;

typedef struct {
    uint64_t userData; /* the caller's; mmPoll leaves it untouched */
    uint32_t handle;   /* set: the entry served */
    uint32_t pollType; /* set */
    void *buf;         /* the caller's buffer (ioctl argument for MM_POLL_IOCTL) */
    uint32_t bufLen;   /* its size */
    uint32_t recvLen;  /* set: bytes placed in buf, or the ioctl's result */
} mmPollResult;

typedef void (*mmPollCallback)(mmPollResult *result);
typedef int32_t mmCompletionHandle;

/*
 * Waits up to timeout ms (negative: no limit) for readable data on any entry,
 * serves the first ready entry (or the first MM_POLL_IOCTL entry) into the
 * result and calls the callback once on this thread. 0 delivered, 1 time-out,
 * -1 failure, -2 bad arguments. The completion port is not used.
 */
int32_t mmPoll(mmPollEntry *entries, int32_t count, int32_t timeout, mmCompletionHandle port,
               mmPollResult *result, mmPollCallback callback);
/* Kept for callers written for systems with completion ports: always 0. */
mmCompletionHandle mmCreateCompletionPort(void);
void mmCloseCompletionPort(mmCompletionHandle port);

/* Timers. */

typedef timer_t mmTimer;

/*
 * Runs the block's procFunc(pulArg) after milliSecond ms and then every
 * period ms (0: once) on threads the system starts per expiry; milliSecond 0
 * leaves the timer disarmed. The block is not copied: it must stay valid
 * until the timer is deleted.
 */
int32_t mmCreateAndSetTimer(mmTimer *timerHandle, mmUserBlock_t *timerBlock, uint32_t milliSecond,
                            uint32_t period);
int32_t mmDeleteTimer(mmTimer timerHandle);

#ifdef __cplusplus
}
#endif

#endif /* MM_SOCKET_H */

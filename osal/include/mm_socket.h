/* OS layer: sockets, polling and timers. */
#ifndef MM_SOCKET_H
#define MM_SOCKET_H

#include "mm_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* MM_SOCKET_H */

/* OS layer: threads, locks, condition variables, thread-local storage and semaphores. */
#ifndef MM_THREAD_H
#define MM_THREAD_H

#include "mm_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's errno. */
int mmGetErrorCode(void);

#ifdef __cplusplus
}
#endif

#endif /* MM_THREAD_H */

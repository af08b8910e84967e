/*
 * Result codes shared by every function of the OS layer.
 *
 * Functions return MM_OK, MM_FAILED when the system call failed (the reason
 * is in errno, see mmGetErrorCode), MM_INVALID_PARAM when an argument failed
 * the layer's own check (nothing was called) and MM_TIMEOUT when a timed wait
 * ran out. Functions that return a count, descriptor, id or pointer say so.
 */
#ifndef MM_BASE_H
#define MM_BASE_H

#include <stddef.h>
#include <stdint.h>

#define MM_OK 0
#define MM_FAILED (-1)
#define MM_INVALID_PARAM (-2)
#define MM_TIMEOUT (-3)

#endif /* MM_BASE_H */

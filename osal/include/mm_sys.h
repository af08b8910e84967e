/* OS layer: time, environment, system information, option parsing and dynamic loading. */
#ifndef MM_SYS_H
#define MM_SYS_H

#include "mm_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* MM_SYS_H */

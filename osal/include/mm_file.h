/* OS layer: files, directories, pipes and processes. */
#ifndef MM_FILE_H
#define MM_FILE_H

#include "mm_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* MM_FILE_H */

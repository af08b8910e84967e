// The walk of BboxMkdirRecur for a caller that makes something in the last
// folder: it holds the folder lock (seam/folder_lock.h) from the walk until
// what it makes there exists, so no other writer below the same root takes
// the folder back as empty in between.
#ifndef BBOX_DIR_WALK_H
#define BBOX_DIR_WALK_H

#include <cstdint>

// Makes dirPath as BboxMkdirRecur does and opens its last folder: 0 with
// *fd a descriptor (the caller's), 0 with *fd -1 when something that is no
// folder stands at its place, or -1 after logging and counting the failure.
int32_t BboxMakeDirFd(const char *dirPath, int *fd);

#endif

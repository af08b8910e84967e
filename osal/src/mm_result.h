// Shared by the OS layer's sources: the one rule that turns a pthread-style
// result into the layer's result code.
#ifndef MM_RESULT_H
#define MM_RESULT_H

#include <cerrno>

#include "mm_base.h"

namespace portos {

// pthread calls report their error as the return value and leave errno alone;
// copying it into errno keeps mmGetErrorCode meaningful after a -1.
inline int ThreadResult(int rc)
{
    if (rc != 0) {
        errno = rc;
        return MM_FAILED;
    }
    return MM_OK;
}

// Calls that report through errno: -1 stays -1, everything else is success.
inline int SysResult(int rc) { return rc == 0 ? MM_OK : MM_FAILED; }

}  // namespace portos

#endif

/*
 * Hands out one process-wide mutex, built thread-safely on first use.
 */
#include "seam/folder_lock.h"

namespace zentra {

std::recursive_mutex &FolderLock()
{
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace zentra

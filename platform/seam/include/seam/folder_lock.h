// The one lock of a process for the folders below a root it writes (an
// export root and the black-box dump inside it): held while a walk makes
// and enters folders up to the file or folder it makes in the last one,
// and while folders found empty are taken back. A folder taken back as
// empty while another writer is on its way into it would fail that
// writer, whichever of them made the folder. Recursive, so a writer may
// hold it around a walk that takes it again. Held only for the making,
// never while a file is written.
#ifndef SEAM_FOLDER_LOCK_H
#define SEAM_FOLDER_LOCK_H

#include <mutex>

namespace zentra {

std::recursive_mutex &FolderLock();

}  // namespace zentra

#endif

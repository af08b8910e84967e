// The board configuration file written outside the system; board detection
// reads it at start, the log writer again whenever its identity changes.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "seam/sysroot.h"
#include "core/vcmi_internal.h"
#include "vcmi_file.h"

namespace {

bool BoardCfgPath(char *path, size_t size)
{
    return zentra_sysroot_path("/run/board_cfg.ini", path, size) == 0;
}

}  // namespace

VcmiFileStamp VcmiBoardCfgStamp()
{
    // A missing file gives the all-zero stamp, so creating or removing the file changes the stamp
    // as well.
    VcmiFileStamp stamp{};
    char path[PATH_MAX];
    struct stat st;
    if (!BoardCfgPath(path, sizeof(path)) || stat(path, &st) != 0) {
        return stamp;
    }
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = static_cast<unsigned long long>(st.st_size);
    stamp.mtimeSec = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    // The change time also shows edits that keep the size and set the modification time back.
    stamp.ctimeSec = st.st_ctim.tv_sec;
    stamp.ctimeNsec = st.st_ctim.tv_nsec;
    return stamp;
}

// Returns 1 when text was read, 0 when there is no usable buffer or file, -1 when seeking failed
// and -2 when nothing could be read, as with an empty file. The text is cut at bufSize - 1 bytes
// and always terminated.
int VcmiReadBoardCfgHead(char *buf, size_t bufSize)
{
    if (buf == nullptr || bufSize < 2) {
        return 0;
    }
    buf[0] = '\0';
    char path[PATH_MAX];
    if (!BoardCfgPath(path, sizeof(path))) {
        return 0;
    }
    FILE *f = vcmi_fopen_regular(path);
    if (f == nullptr) {
        return 0;
    }
    int rc = 1;
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        rc = -1;
    } else {
        size_t n = std::fread(buf, 1, bufSize - 1, f);
        buf[n] = '\0';
        if (n == 0) {
            rc = -2;
        }
    }
    std::fclose(f);
    return rc;
}

// A key matches only at the start of a line. The result points into the caller's text and runs on
// past the line end, so callers compare just a prefix.
const char *VcmiFindLineKey(const char *text, const char *key)
{
    if (text == nullptr || key == nullptr) {
        return nullptr;
    }
    size_t keyLen = std::strlen(key);
    const char *p = text;
    while (p != nullptr && *p != '\0') {
        if (std::strncmp(p, key, keyLen) == 0) {
            return p + keyLen;
        }
        p = std::strchr(p, '\n');
        if (p != nullptr) {
            ++p;
        }
    }
    return nullptr;
}

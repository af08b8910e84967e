// The board configuration file written outside the system; the log writer
// reads it on every line and board detection at start.
#include <climits>
#include <cstdio>
#include <cstring>

#include "seam/sysroot.h"
#include "core/vcmi_internal.h"

int VcmiReadBoardCfgHead(char *buf, size_t bufSize)
{
    if (buf == nullptr || bufSize < 2) {
        return 0;
    }
    buf[0] = '\0';
    char path[PATH_MAX];
    if (zentra_sysroot_path("/run/board_cfg.ini", path, sizeof(path)) != 0) {
        return 0;
    }
    FILE *f = std::fopen(path, "re");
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

// Taking the card's MCU image out of a verified upgrade package: the record
// for the card's board and MCU type is written as mcu.tar.gz into the work
// folder /run/mcu_update, unpacked there with /bin/tar, and the image file
// named.
#ifndef UPGRADE_NPU_HPM_PARSE_H
#define UPGRADE_NPU_HPM_PARSE_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "npu_cms_api.h"

#define NPU_MCU_UPDATE_DIR "/run/mcu_update"
#define NPU_MCU_PATTERN_LEN 20

// Which record and image fit the card.
struct npu_mcu_upgrade_info {
    uint32_t type_known;  // 1 when the card reports its MCU type id
    uint32_t image_kind;  // 0 the generic record, 1 a board-specific one
    uint32_t board_id;
    uint32_t type_id;
    char pattern[NPU_MCU_PATTERN_LEN];  // "%02x_%02x.tar.gz" or "%02x_"
};

// An entry of the work folder as it was found, by its path below the
// folder: a later change to it (a new inode or, for anything but a folder,
// a change time past the one noted) is the run's own doing.
struct NpuWorkEntry {
    std::string name;
    ino_t inode;
    bool folder;
    long long changedSec;
    long long changedNsec;
};

// The work folder of one upgrade run, reached from /run by descriptor: made
// root-only when missing; one that is there already must be a real folder
// of the running user (a link, FIFO or file in its place is refused and
// left as it is). Files are written in it by name, never through a link,
// and the clean-up removes only what this run put there: everything, the
// folder included, when this run made it; otherwise the entries that were
// not there, or were replaced or changed, since the folder was opened
// (only this run can change it then: it is root's and closed to others);
// within a folder that was there, the same rule holds level by level.
class NpuWorkFolder {
public:
    NpuWorkFolder() = default;
    ~NpuWorkFolder() { Clean(); }
    NpuWorkFolder(const NpuWorkFolder &) = delete;
    NpuWorkFolder &operator=(const NpuWorkFolder &) = delete;

    // Opens (or makes) the folder; again a no-op. 0, or -9005 when it is
    // refused or can not be made.
    int Open();
    // Its system path (no trailing '/'), once open.
    const std::string &Path() const { return path_; }
    // `len` bytes as a new root-only regular file `name` of the folder.
    // Anything but a regular file there is refused (-9014) and stays.
    int WriteFile(const char *name, const uint8_t *data, uint64_t len);
    // Whether `name` in the folder is a regular file.
    bool HasRegularFile(const char *name) const;
    // Removes the regular file `name` of the folder (nothing else).
    void RemoveFile(const char *name);
    // Whether a folder that was there already holds a link at any depth
    // (or is deeper than is walked): tar would go through a link it finds
    // on the way, so nothing is unpacked into such a folder.
    bool HoldsALink() const { return linkInside_; }
    // Removes what this run put there and closes the folder.
    void Clean();

private:
    int runFd_ = -1;
    int fd_ = -1;
    bool made_ = false;
    bool linkInside_ = false;
    std::string path_;
    std::vector<NpuWorkEntry> before_;  // entries found on opening, at every depth
};

// 0, -9001, -9004 (another extension) or -9005 (no extension).
int determine_file_type(const char *path, const char *ext, int ext_len);
int get_mcu_upgrade_info(int card_id, npu_mcu_upgrade_info *info);
// Unpacks the verified package into the work folder (opened here when it is
// not yet); on success image_path names the image in it. The caller cleans
// the folder after flashing; a failure here has cleaned it already.
int hpm_file_parse_bin_file(int card_id, const npu_verified_file *package, NpuWorkFolder *work, char *image_path,
                            int size);

#endif

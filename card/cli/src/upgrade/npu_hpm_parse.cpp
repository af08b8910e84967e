// MCU image extraction from a verified upgrade package. The record data is
// taken from the bytes that were verified, never read again from the
// package file.
#include "npu_hpm_parse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_file_operate.h"
#include "npu_log.h"
#include "seam/sysroot.h"
#include "vcmi_errcode.h"
#include "vcmi_env.h"
#include "vcmi_dir.h"
#include "vcmi_mcu.h"
#include "vcmi_file.h"

namespace {

constexpr char kLogUnit[] = "npu_hpm_parse";
// Root-only: the folder holds what is flashed next.
constexpr mode_t kWorkDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
// A single name looked up below the open /run folder. NPU_MCU_UPDATE_DIR must spell the path of
// this same folder, because tar and the returned image path go by that path while the other steps
// go by descriptor.
constexpr char kWorkDirName[] = "mcu_update";
constexpr char kArchiveName[] = "mcu.tar.gz";

// Folders below the work folder are walked this deep at most.
constexpr int kWorkTreeDepth = 16;

// The names in an open folder, listed through a descriptor of its own.
std::vector<std::string> NamesIn(int dir)
{
    std::vector<std::string> out;
    // fdopendir takes over the descriptor and closedir closes it, so the caller's `dir` can't be
    // handed in. Opening "." also gives a read position of its own, so repeated listings each
    // start at the first entry.
    int copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = copy < 0 ? nullptr : fdopendir(copy);
    if (d == nullptr) {
        if (copy >= 0) {
            (void)close(copy);
        }
        return out;
    }
    while (const struct dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            out.emplace_back(e->d_name);
        }
    }
    (void)closedir(d);
    return out;
}

// Every entry below the open folder `dir` (paths from `prefix`), each folder
// reached by descriptor; *linkInside is set by a link at any depth or a
// folder deeper than the walk goes.
void NoteTree(int dir, const std::string &prefix, int depth, std::vector<NpuWorkEntry> *out, bool *linkInside)
{
    for (const std::string &name : NamesIn(dir)) {
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const bool folder = S_ISDIR(st.st_mode);
        // Inode and change time are kept together: a file deleted and recreated may get the old
        // inode number again, and a file rewritten in place keeps its inode, but the change time
        // moves in both cases.
        out->push_back({prefix + name, st.st_ino, folder, static_cast<long long>(st.st_ctim.tv_sec),
                        static_cast<long long>(st.st_ctim.tv_nsec)});
        if (S_ISLNK(st.st_mode)) {
            *linkInside = true;
        }
        if (!folder) {
            continue;
        }
        // The work folder is depth 0, so folders are entered down to depth 16. One found below
        // that gets -1 here and is treated like a link, which makes the caller refuse to unpack.
        const int sub = depth < kWorkTreeDepth ? vcmi_dir_open_child(dir, name.c_str(), 0, 0, nullptr) : -1;
        if (sub < 0) {
            *linkInside = true;  // not walked: nothing is unpacked below it
            continue;
        }
        NoteTree(sub, prefix + name + "/", depth + 1, out, linkInside);
        (void)close(sub);
    }
}

const NpuWorkEntry *Noted(const std::vector<NpuWorkEntry> &before, const std::string &name)
{
    for (const NpuWorkEntry &e : before) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// Removes from the open folder `dir` (paths from `prefix`) what was not
// there on opening, was replaced or changed since; a folder that was there
// stays and is cleaned the same way.
void CleanTree(int dir, const std::string &prefix, int depth, const std::vector<NpuWorkEntry> &before)
{
    for (const std::string &name : NamesIn(dir)) {
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const std::string path = prefix + name;
        const NpuWorkEntry *was = Noted(before, path);
        const bool same = was != nullptr && was->inode == st.st_ino && was->folder == S_ISDIR(st.st_mode);
        // The change time is not compared for folders, because adding or removing an entry inside
        // one already alters it. The folder is entered instead and its contents are judged one by
        // one.
        if (same && was->folder) {
            const int sub = depth < kWorkTreeDepth ? vcmi_dir_open_child(dir, name.c_str(), 0, 0, nullptr) : -1;
            if (sub >= 0) {
                CleanTree(sub, path + "/", depth + 1, before);
                (void)close(sub);
            }
            // Reached even when the folder could not be opened or lies too deep, so a folder that
            // was there before is never removed.
            continue;
        }
        if (same && was->changedSec == static_cast<long long>(st.st_ctim.tv_sec) &&
            was->changedNsec == static_cast<long long>(st.st_ctim.tv_nsec)) {
            continue;
        }
        if (vcmi_remove_tree_at(dir, name.c_str()) != 0) {
            NPU_LOG_ERR("remove %s/%s failed.%d\n", NPU_MCU_UPDATE_DIR, path.c_str(), errno);
        }
    }
}

void CloseFd(int *fd)
{
    if (*fd >= 0) {
        (void)close(*fd);
        *fd = -1;
    }
}

// Copies the one record that matches info.pattern out of the verified bytes into the archive file.
// *kind is set once the record passes the checks, before the write, and later decides which image
// name is looked for.
int generate_image_file(const npu_mcu_upgrade_info &info, const npu_verified_file &package, NpuWorkFolder *work,
                        uint32_t *kind)
{
    hpm::RecordMatch match;
    hpm::RecordError err = hpm::FindRecord(package.Whole(), package.layout, info.pattern, &match);
    if (err == hpm::RecordError::HeaderCut) {
        NPU_LOG_ERR("Get upgrade record%u header failed.%d.\n", match.index, NPU_ERR_INTERNAL);
    } else if (err == hpm::RecordError::NotFound) {
        NPU_LOG_ERR("find file image failed.\n");
    }
    if (err == hpm::RecordError::HeaderCut || err == hpm::RecordError::NotFound) {
        NPU_LOG_ERR("Get upgrade record info failed.%d.\n", NPU_ERR_INTERNAL);
        return NPU_ERR_INTERNAL;
    }
    // The size limit is checked before the data is touched, and a record whose data is cut short
    // is refused here as well.
    if (err == hpm::RecordError::DataCut || match.dataLength > hpm::kMaxRecordData) {
        NPU_LOG_ERR("Get upgrade record failed.%d.\n", NPU_ERR_INTERNAL);
        return NPU_ERR_INTERNAL;
    }
    NPU_LOG_OP("upgrade record%d file path success.\n", static_cast<int>(match.index));
    *kind = match.kind;
    if (work->WriteFile(kArchiveName, package.bytes.data() + match.dataOffset, match.dataLength) != NPU_OK) {
        NPU_LOG_ERR("Write upgrade record to failed.%d.\n", NPU_ERR_INTERNAL);
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

// Unpacks by path rather than by descriptor, so tar would follow a link lying in the folder. The
// caller must have ruled links out through HoldsALink before calling this.
int extract_targz_package(const std::string &archive, const std::string &dir)
{
    std::string tar = zentra::SysPath("/bin/tar");
    char *const argv[] = {const_cast<char *>("tar"), const_cast<char *>("-zxf"), const_cast<char *>(archive.c_str()),
                          const_cast<char *>("-C"), const_cast<char *>(dir.c_str()), nullptr};
    int ret = vcmi_execute_program(tar.c_str(), argv);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("tar -zxf %s -C %s failed.%d.\n", archive.c_str(), dir.c_str(), ret);
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

// Builds the path of the unpacked image and checks that it exists. Kind 0 gives "mcu.bin";
// otherwise board 0x1a with type 0x3 gives "1a_03.bin", and a card without a type id gives
// "default.bin". `out` is only meaningful after NPU_OK.
int get_mcu_upgrade_file_path(const npu_mcu_upgrade_info &info, const NpuWorkFolder &work, char *out, int size)
{
    char name[NPU_MCU_PATTERN_LEN];
    int n;
    if (info.image_kind == 0) {
        n = std::snprintf(name, sizeof(name), "mcu.bin");
    } else if (info.type_known) {
        n = std::snprintf(name, sizeof(name), "%02x_%02x.bin", info.board_id, info.type_id);
    } else {
        n = std::snprintf(name, sizeof(name), "%s.bin", "default");
    }
    if (n >= 0 && static_cast<size_t>(n) < sizeof(name)) {
        n = std::snprintf(out, static_cast<size_t>(size), "%s/%s", work.Path().c_str(), name);
    }
    if (n < 0 || n >= size) {
        NPU_LOG_ERR("call snprintf_s failed.%d.\n", n);
        return NPU_ERR_COPY;
    }
    // Checked through the open folder and without following links, so a link or folder of that
    // name in the archive does not pass as the image.
    if (!work.HasRegularFile(name)) {
        NPU_LOG_ERR("mcu upgrade file does not exist.%d.\n", NPU_ERR_INTERNAL);
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

}  // namespace

// Compares the text after the last dot of the resolved path with `ext`: "/tmp/a.hpm" with "hpm"
// and 3 gives NPU_OK. Another extension gives NPU_ERR_COPY, no dot at all NPU_ERR_INTERNAL, and a
// null argument or refused path NPU_ERR_PARAM.
int determine_file_type(const char *path, const char *ext, int ext_len)
{
    if (path == nullptr || ext == nullptr || ext_len < 0) {
        NPU_LOG_ERR("file or fileType pointer is NULL.\r\n");
        return NPU_ERR_PARAM;
    }
    char real[NPU_REAL_PATH_LEN];
    if (npu_get_real_path(path, real, sizeof(real)) != NPU_OK) {
        NPU_LOG_ERR("file path is illegal.\r\n");
        return NPU_ERR_PARAM;
    }
    const char *dot = std::strrchr(real, '.');
    if (dot == nullptr) {
        NPU_LOG_ERR("can not find the file.\r\n");
        return NPU_ERR_INTERNAL;
    }
    if (std::strncmp(dot + 1, ext, static_cast<size_t>(ext_len)) != 0) {
        NPU_LOG_INFO("file is not %s file.\r\n", ext);
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

// Fills in the ids and the record pattern that generate_image_file searches with. The ids are
// stored before the type query's result is checked, so `info` may be partly filled on failure and
// should be used only after NPU_OK.
int get_mcu_upgrade_info(int card_id, npu_mcu_upgrade_info *info)
{
    if (info == nullptr) {
        NPU_LOG_ERR("upgrade_info is null.\n");
        return NPU_ERR_PARAM;
    }
    unsigned int board = 0;
    int ret = vcmi_mcu_get_board_id(card_id, &board);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("get board_id failed.%d.\n", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    unsigned short type = 0;
    ret = vcmi_mcu_get_mcu_type_id(card_id, &type);
    info->board_id = board;
    info->type_id = type;
    int n;
    // With a type id the pattern is a full name: board 0x1a and type 0x3 give "1a_03.tar.gz". A
    // card that doesn't support the type query is not an error; its pattern is the board part
    // alone, "1a_".
    if (ret == VCMI_OK) {
        info->type_known = 1;
        n = std::snprintf(info->pattern, sizeof(info->pattern), "%02x_%02x.tar.gz", board, type);
    } else if (ret == VCMI_ERR_NOT_SUPPORT) {
        info->type_known = 0;
        n = std::snprintf(info->pattern, sizeof(info->pattern), "%02x_", board);
    } else {
        NPU_LOG_ERR("get type_id failed.%d.\n", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // snprintf returns the length the full text needs, so a value equal to the buffer size already
    // means the pattern was cut. A cut pattern could select the wrong record.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(info->pattern)) {
        NPU_LOG_ERR("call sprintf_s failed.%d.\n", n);
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

// Opens or creates the work folder and keeps descriptors to it and to /run until Clean. A second
// call while it is open changes nothing, so the notes still describe the state before the first
// write.
int NpuWorkFolder::Open()
{
    if (fd_ >= 0) {
        return NPU_OK;
    }
    path_ = zentra::SysPath(NPU_MCU_UPDATE_DIR);
    const std::string run = zentra::SysPath("/run");
    runFd_ = run.empty() ? -1 : vcmi_root_open(run.c_str());
    int made = 0;
    fd_ = runFd_ < 0 ? -1
                     : vcmi_dir_open_child(runFd_, kWorkDirName, VCMI_DIR_CREATE | VCMI_DIR_OWNED, kWorkDirMode, &made);
    if (fd_ < 0) {
        NPU_LOG_ERR("mkdir %s failed.%d\n", NPU_MCU_UPDATE_DIR, errno);
        CloseFd(&runFd_);
        return NPU_ERR_INTERNAL;
    }
    // Decides how Clean behaves: a folder made here is emptied and removed, while one that already
    // existed loses only what is new or changed.
    made_ = made != 0;
    // Closed to others before anything of this run goes in; what was there
    // already is noted, so the clean-up leaves it.
    struct stat st {};
    // The mask covers the set-id and sticky bits too, so an existing folder with mode 0755 or
    // 01700 is set back to 0700.
    if (fstat(fd_, &st) == 0 && (st.st_mode & 07777) != kWorkDirMode) {
        (void)fchmod(fd_, kWorkDirMode);
    }
    if (!made_) {
        NoteTree(fd_, "", 0, &before_, &linkInside_);
    }
    return NPU_OK;
}

// Needs a successful Open first. After a failed write the partial file stays in the folder until
// Clean removes it. A length of 0 leaves an empty file.
int NpuWorkFolder::WriteFile(const char *name, const uint8_t *data, uint64_t len)
{
    // Anything but a regular file in its place is refused and left there.
    if (fd_ < 0 || vcmi_check_regular_or_missing_at(fd_, name) != 0) {
        NPU_LOG_ERR("open file failed, errno is %d.\n", errno);
        return NPU_ERR_FILE;
    }
    (void)unlinkat(fd_, name, 0);
    // The old file was unlinked, so this creates a new inode with mode 0600, and a process still
    // holding the old file open doesn't see the new data. O_EXCL makes the call fail if something
    // took the name in between.
    int fd = vcmi_open_regular_at(fd_, name, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode);
    if (fd < 0) {
        NPU_LOG_ERR("open file failed, errno is %d.\n", errno);
        return NPU_ERR_FILE;
    }
    // write may accept fewer bytes than asked, so the pointer and the remaining length advance by
    // what was taken.
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n <= 0) {
            NPU_LOG_ERR("call fwrite failed.\n");
            (void)close(fd);
            return NPU_ERR_FILE;
        }
        data += n;
        len -= static_cast<uint64_t>(n);
    }
    // close can report a write error that was delayed, so its result counts as part of the write.
    return close(fd) == 0 ? NPU_OK : NPU_ERR_FILE;
}

bool NpuWorkFolder::HasRegularFile(const char *name) const
{
    struct stat st {};
    return fd_ >= 0 && fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void NpuWorkFolder::RemoveFile(const char *name)
{
    if (HasRegularFile(name)) {
        (void)unlinkat(fd_, name, 0);
    }
}

// Safe to call more than once, as it returns at once when the folder is not open. It deletes the
// extracted image too, so after a successful parse it may run only when the image is no longer
// needed.
void NpuWorkFolder::Clean()
{
    if (fd_ < 0) {
        return;
    }
    if (made_) {
        (void)vcmi_empty_dir_at(fd_);
        // The folder's name is removed only while it still names this folder.
        struct stat mine {};
        struct stat named {};
        if (fstat(fd_, &mine) == 0 && fstatat(runFd_, kWorkDirName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == mine.st_dev && named.st_ino == mine.st_ino &&
            unlinkat(runFd_, kWorkDirName, AT_REMOVEDIR) != 0) {
            NPU_LOG_ERR("remove %s failed.%d\n", NPU_MCU_UPDATE_DIR, errno);
        }
    } else {
        // Must come before the descriptors are closed and the notes cleared, since it works from
        // both.
        CleanTree(fd_, "", 0, before_);
    }
    CloseFd(&fd_);
    CloseFd(&runFd_);
    // Resetting the state lets a later Open start afresh; leftover notes would otherwise be
    // compared with a different folder state.
    made_ = false;
    linkInside_ = false;
    before_.clear();
}

// Runs the whole extraction: card ids, work folder, archive, unpacking, image path. Failures after
// the argument check all come back as NPU_ERR_INTERNAL, with the finer code only in the log. On
// success the folder stays open and image_path points into it, so the caller must call Clean after
// using the image.
int hpm_file_parse_bin_file(int card_id, const npu_verified_file *package, NpuWorkFolder *work, char *image_path,
                            int size)
{
    if (package == nullptr || work == nullptr || image_path == nullptr || size <= 0) {
        NPU_LOG_ERR("Input parameter error: file, bin_file or dir_path is null.\n");
        return NPU_ERR_PARAM;
    }
    npu_mcu_upgrade_info info{};
    int ret = get_mcu_upgrade_info(card_id, &info);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Get mcu upgrade info failed.%d.\n", ret);
        return NPU_ERR_INTERNAL;
    }
    ret = work->Open();
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Generate directory failed.%d.\n", ret);
        return NPU_ERR_INTERNAL;
    }
    // Sets info.image_kind, which get_mcu_upgrade_file_path reads below, so this step has to come
    // first.
    ret = generate_image_file(info, *package, work, &info.image_kind);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Generate mcu.tar.gz failed.%d.\n", ret);
        work->Clean();
        return NPU_ERR_INTERNAL;
    }
    const std::string archive = work->Path() + "/" + kArchiveName;
    if (work->HoldsALink()) {
        // An earlier run's folder with a link in it is left as it is.
        NPU_LOG_ERR("%s holds a link, refused.\n", NPU_MCU_UPDATE_DIR);
        work->Clean();
        return NPU_ERR_INTERNAL;
    }
    ret = extract_targz_package(archive, work->Path());
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Extract mcu.tar.gz failed.%d.\n", ret);
    } else {
        ret = get_mcu_upgrade_file_path(info, *work, image_path, size);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("get mcu upgrade file path failed.%d.\n", ret);
        }
    }
    if (ret != NPU_OK) {
        work->Clean();
        return NPU_ERR_INTERNAL;
    }
    // Only the archive goes; the unpacked files stay for the caller. It waits until the image has
    // been found, as the failure path above leaves the removal to Clean.
    work->RemoveFile(kArchiveName);
    return NPU_OK;
}

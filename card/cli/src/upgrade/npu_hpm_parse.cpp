// MCU image extraction from a verified upgrade package. The record data is
// taken from the bytes that were verified, never read again from the
// package file.
#include "npu_hpm_parse.h"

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
#include "vcmi_mcu.h"
#include "vcmi_file.h"

namespace {

constexpr char kLogUnit[] = "npu_hpm_parse";
// Root-only: the folder holds what is flashed next.
constexpr mode_t kWorkDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

int generate_image_file(const npu_mcu_upgrade_info &info, const npu_verified_file &package,
                        const std::string &archive, uint32_t *kind)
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
    if (err == hpm::RecordError::DataCut || match.dataLength > hpm::kMaxRecordData) {
        NPU_LOG_ERR("Get upgrade record failed.%d.\n", NPU_ERR_INTERNAL);
        return NPU_ERR_INTERNAL;
    }
    NPU_LOG_OP("upgrade record%d file path success.\n", static_cast<int>(match.index));
    *kind = match.kind;
    if (npu_write_private_file(archive.c_str(), package.bytes.data() + match.dataOffset, match.dataLength) !=
        NPU_OK) {
        NPU_LOG_ERR("Write upgrade record to failed.%d.\n", NPU_ERR_INTERNAL);
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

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

int get_mcu_upgrade_file_path(const npu_mcu_upgrade_info &info, const std::string &dir, char *out, int size)
{
    int n;
    if (info.image_kind == 0) {
        n = std::snprintf(out, static_cast<size_t>(size), "%s/mcu.bin", dir.c_str());
    } else if (info.type_known) {
        n = std::snprintf(out, static_cast<size_t>(size), "%s/%02x_%02x.bin", dir.c_str(), info.board_id,
                          info.type_id);
    } else {
        n = std::snprintf(out, static_cast<size_t>(size), "%s/%s.bin", dir.c_str(), "default");
    }
    if (n < 0 || n >= size) {
        NPU_LOG_ERR("call snprintf_s failed.%d.\n", n);
        return NPU_ERR_COPY;
    }
    struct stat st {};
    if (lstat(out, &st) != 0 || !S_ISREG(st.st_mode)) {
        NPU_LOG_ERR("mcu upgrade file does not exist.%d.\n", NPU_ERR_INTERNAL);
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

}  // namespace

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
    if (n < 0 || static_cast<size_t>(n) >= sizeof(info->pattern)) {
        NPU_LOG_ERR("call sprintf_s failed.%d.\n", n);
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

int npu_write_private_file(const char *path, const uint8_t *data, uint64_t len)
{
    // Anything but a regular file in its place is refused and left there.
    if (vcmi_check_regular_or_missing(path) != 0) {
        NPU_LOG_ERR("open file failed, errno is %d.\n", errno);
        return NPU_ERR_FILE;
    }
    (void)unlink(path);
    int fd = vcmi_open_regular(path, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode);
    if (fd < 0) {
        NPU_LOG_ERR("open file failed, errno is %d.\n", errno);
        return NPU_ERR_FILE;
    }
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
    return close(fd) == 0 ? NPU_OK : NPU_ERR_FILE;
}

int npu_make_work_directory(char *out, int size)
{
    std::string dir = zentra::SysPath(NPU_MCU_UPDATE_DIR);
    int n = std::snprintf(out, static_cast<size_t>(size), "%s", dir.c_str());
    if (dir.empty() || n < 0 || n >= size) {
        NPU_LOG_ERR("call snprintf_s failed.%d.\n", n);
        return NPU_ERR_COPY;
    }
    if (mkdir(out, kWorkDirMode) != 0 && errno != EEXIST) {
        NPU_LOG_ERR("mkdir %s failed.%d\n", out, n);
        return NPU_ERR_INTERNAL;
    }
    // What is there must be a folder of ours, not a link to one elsewhere.
    struct stat st {};
    if (lstat(out, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        NPU_LOG_ERR("mkdir %s failed.%d\n", out, n);
        return NPU_ERR_INTERNAL;
    }
    (void)chmod(out, kWorkDirMode);
    return NPU_OK;
}

void npu_remove_work_directory(void)
{
    std::string dir = zentra::SysPath(NPU_MCU_UPDATE_DIR);
    struct stat st {};
    if (dir.empty() || lstat(dir.c_str(), &st) != 0) {
        return;
    }
    (void)remove_directory_tree(dir.c_str());
}

int hpm_file_parse_bin_file(int card_id, const npu_verified_file *package, char *image_path, char *dir_path,
                            int size)
{
    if (package == nullptr || image_path == nullptr || dir_path == nullptr || size <= 0) {
        NPU_LOG_ERR("Input parameter error: file, bin_file or dir_path is null.\n");
        return NPU_ERR_PARAM;
    }
    npu_mcu_upgrade_info info{};
    int ret = get_mcu_upgrade_info(card_id, &info);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Get mcu upgrade info failed.%d.\n", ret);
        return NPU_ERR_INTERNAL;
    }
    ret = npu_make_work_directory(dir_path, size);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Generate directory failed.%d.\n", ret);
        return NPU_ERR_INTERNAL;
    }
    std::string dir(dir_path);
    if (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
    }
    std::string archive = dir + "/mcu.tar.gz";
    ret = generate_image_file(info, *package, archive, &info.image_kind);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Generate mcu.tar.gz failed.%d.\n", ret);
        npu_remove_work_directory();
        return NPU_ERR_INTERNAL;
    }
    ret = extract_targz_package(archive, dir);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Extract mcu.tar.gz failed.%d.\n", ret);
    } else {
        ret = get_mcu_upgrade_file_path(info, dir, image_path, size);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("get mcu upgrade file path failed.%d.\n", ret);
        }
    }
    if (ret != NPU_OK) {
        npu_remove_work_directory();
        return NPU_ERR_INTERNAL;
    }
    if (vcmi_check_regular_or_missing(archive.c_str()) == 0) {
        (void)unlink(archive.c_str());
    }
    return NPU_OK;
}

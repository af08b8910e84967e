// File and text helpers of the dump service and the client interface: dump
// files (a name too long for the file system is written under the decimal
// hash of its path and recorded in mapping.csv), directories, path checks,
// digit and IPv4 text, the dump session's private info text.
#ifndef ZDX_FILE_UTILS_H
#define ZDX_FILE_UTILS_H

#include <cstdint>
#include <string>

namespace Zdx {

constexpr char OS_SPLIT_CHAR = '/';
constexpr const char *OS_SPLIT_STR = "/";
constexpr const char *MAPPING_FILE_NAME = "mapping.csv";
constexpr uint32_t DEFAULT_PATH_MODE = 0700;
constexpr uint32_t DEFAULT_FILE_MODE = 0600;
constexpr uint64_t DISK_RESERVED_SPACE = 1048576;
constexpr size_t MAX_FILE_PATH_LENGTH = 4096;
constexpr int IP_VALID_PART_NUM = 3;
constexpr int IP_MAX_NUM = 255;

class FileUtils {
public:
    // Appends len bytes to fileName (created 0600; a link is not followed).
    // offset -1: none. Results: tagIdeError codes 0, 1, 3, 4, 5.
    static int WriteFile(const std::string &fileName, const void *data, uint32_t len, int64_t offset);
    static int AddMappingFileItem(const std::string &filePath, const std::string &value);
    static bool IsFileExist(const std::string &path);
    static int CreateDir(const std::string &path);
    static std::string GetFileDir(const std::string &path);
    static int GetFileName(const std::string &path, std::string &name);
    static bool IsDiskFull(const std::string &path, uint64_t size);
    static bool CheckNonCrossPath(const std::string &path);
    static int FilePathIsReal(const std::string &path, std::string &resolved);
    static int FileNameIsReal(const std::string &name, std::string &out);
    static bool IsValidDirChar(const std::string &path);
    static std::string ReplaceAll(std::string &text, const std::string &from, const std::string &to);
    static bool IsAbsolutePath(const std::string &path);
    // The decimal text of the path's hash: the standard library's string
    // hash, which other tools reading mapping.csv compute the same way.
    static std::string PathHashText(const std::string &path);
};

class StringUtils {
public:
    static bool IsIntDigital(const std::string &text);
    static bool IpValid(const std::string &text);
    // "host:port;host_id;host_pid"
    static bool ParsePrivInfo(const std::string &info, std::string &hostId, std::string &hostPid);
};

}  // namespace Zdx

#endif

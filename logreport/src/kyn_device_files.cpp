/*
 * Fetches files from a device over an HDC link and stores them below a destination folder.
 * ZdxGetDeviceFileTimeout and ZdxGetSpecifiedFile connect through OpenFetchLink, send a request,
 * then read names in a loop, each followed by its file's content, until an end marker, a container
 * notice or an error. KynDeviceFile checks a name, opens its folders and file, and is then settled
 * by Keep or Remove. Names and contents share one stream, so a refused file still has to be read
 * to its end. ZdxRecvDevFileTimeout takes one file from a link its caller owns.
 */
#include "kyn_device_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "boundsafe.h"
#include "kyn_file_mgr.h"
#include "kyn_log.h"
#include "kyn_report.h"
#include "kyn_utils.h"
#include "seam/folder_lock.h"
#include "zdx_client.h"
#include "zdx_commopt.h"
#include "zdx_device.h"
#include "zdx_file_utils.h"
#include "zdx_msg_proto.h"

namespace {

using Zdx::CommOptManager;

// sizeof counts the array's terminating zero; the marker goes over the link without it.
constexpr size_t FRAMEWORK_END_MSG_LEN = sizeof(FRAMEWORK_END_MSG) - 1;
constexpr int32_t KYN_FILE_READ_TIMEOUT_MS = 10000;

struct IdeFree {
    void operator()(void *p) const { Zdx::IdeXfree(p); }
};

bool Valid(const CommHandle &h)
{
    return h.session != Zdx::ZDX_OPT_INVALID_HANDLE;
}

// Relies on the GNU strerror_r, which returns the text and may leave the buffer unused. The result
// lasts until the next call on the same thread.
const char *ErrorText(int err)
{
    static thread_local char text[128];
    const char *t = strerror_r(err, text, sizeof(text));
    return t != nullptr ? t : "unknown error";
}

// Closes what ZdxHdcConnect opened.
void CloseLink(CommHandle &session, CommHandle &client)
{
    (void)CommOptManager::Instance().Close(session);
    (void)CommOptManager::Instance().CloseClient(client);
}

// Where the content of a refused file goes: it is still taken off the link,
// so the next name is read where it begins.
class NullSink {
public:
    // If this open fails, Fd() is -1: RecvAnnouncedFile then sees its first write fail and reads
    // on without writing, so the content is still drained.
    NullSink() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
    ~NullSink()
    {
        if (fd_ >= 0) {
            (void)close(fd_);
        }
    }
    NullSink(const NullSink &) = delete;
    NullSink &operator=(const NullSink &) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// The destination folder of a fetch. Below the export root, and for a
// relative destination (the black-box dump works inside the root), every
// folder is made and entered from its parent without following a link; any
// other destination is the caller's own.
int OpenDestination(const std::string &desPath)
{
    if (KynBelowExportRoot(desPath.c_str())) {
        return KynOpenExportDir(desPath.c_str());
    }
    if (!desPath.empty() && desPath.front() != '/') {
        int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (cwd < 0) {
            return -1;
        }
        int fd = KynOpenDirBelow(cwd, desPath);
        (void)close(cwd);
        return fd;
    }
    if (!Zdx::FileUtils::IsFileExist(desPath) && Zdx::FileUtils::CreateDir(desPath) != 0) {
        return -1;
    }
    return open(desPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The chunks of one announced file into fd, acknowledged with the end
// marker once complete; 0, or -1 after logging why. A write that fails
// does not stop the reading: the rest of the file is taken off the link
// and dropped, so the next name is read where it begins.
int32_t RecvAnnouncedFile(const CommHandle &session, int fd)
{
    uint64_t received = 0;
    bool writeFailed = false;
    for (;;) {
        void *raw = nullptr;
        int len = 0;
        int ret = CommOptManager::Instance().Read(session, &raw, &len, KYN_FILE_READ_TIMEOUT_MS);
        // Takes over the buffer before any test, so each exit from the loop frees it.
        std::unique_ptr<void, IdeFree> buf(raw);
        if (ret != 0 || buf == nullptr) {
            KYN_SYSLOG_ERR("receive file failed, ret: %d", ret);
            return -1;
        }
        Zdx::FileChunkView chunk;
        // Chunks have to come in order and without gaps: after 1000 bytes the next offset must be
        // 1000. The bytes are appended with write and not placed by offset, so a repeated or
        // missing chunk would shift the rest.
        if (Zdx::ParseFileChunk(buf.get(), len, &chunk) != IDE_DAEMON_NONE_ERROR || chunk.offset != received) {
            KYN_SYSLOG_ERR("receive file failed, ret: %d", IDE_DAEMON_UNKNOW_ERROR);
            return -1;
        }
        if (chunk.control) {
            KYN_SYSLOG_WARN("receive control message from device, stop receiving");
            return -1;
        }
        uint32_t written = 0;
        // write may take fewer bytes than asked or be interrupted by a signal, so it is repeated
        // until the slice is out.
        while (!writeFailed && written < chunk.sliceLen) {
            ssize_t n = write(fd, chunk.data + written, chunk.sliceLen - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            written += static_cast<uint32_t>(n);
        }
        if (!writeFailed && written < chunk.sliceLen) {
            KYN_SYSLOG_ERR("write file failed, error info: [%s]", ErrorText(errno));
            writeFailed = true;
        }
        received += chunk.sliceLen;
        // Offset 2000 and length 500 end a file of 2500 bytes. The marker is sent even after a
        // failed write, as it answers the reading and not the storing; failing to send it is just
        // logged and leaves the result as it is.
        if (chunk.sliceLen + chunk.offset == chunk.totalLen) {
            if (ZdxSendMsg(const_cast<CommHandle *>(&session), FRAMEWORK_END_MSG, FRAMEWORK_END_MSG_LEN) != 0) {
                KYN_SYSLOG_WARN("send file response message exception");
            }
            return writeFailed ? -1 : 0;
        }
    }
}

// A file that is not stored is still read off the link, so the next name
// is read where it begins.
void DropAnnouncedFile(const CommHandle &session)
{
    NullSink sink;
    (void)RecvAnnouncedFile(session, sink.Fd());
}

// A file of a label list.
void RecvLabelFile(const CommHandle &session, const std::string &desPath, const std::string &name)
{
    KynDeviceFile file;
    if (file.Open(desPath, name) != 0) {
        NullSink sink;
        (void)Zdx::ZdxMsgProto::RecvFile(session, sink.Fd());
        KYN_SYSLOG_ERR("get file process failed");
        return;
    }
    int ret = Zdx::ZdxMsgProto::RecvFile(session, file.Fd());
    if (ret == IDE_DAEMON_CHANNEL_ERROR) {
        KYN_SYSLOG_ERR("send file receive response failed,\nmaybe multiple kynpureports executed at the same time, "
                       "which is not supported,\nplease execute kynpureport only once per time later if needed");
    }
    // A channel error keeps the file, as it is logged above as a failed response and not as failed
    // content. Any other error removes it. The caller learns of neither, so the fetch goes on with
    // the next name.
    if (ret == IDE_DAEMON_NONE_ERROR || ret == IDE_DAEMON_CHANNEL_ERROR) {
        file.Keep();
        return;
    }
    KYN_SYSLOG_ERR("receive file failed, info : %s", file.Path().c_str());
    file.Remove();
    KYN_SYSLOG_ERR("get file process failed");
}

// The start both fetches share: arguments, the device's logical id, a
// connected session. 0, or what the fetch returns.
int32_t OpenFetchLink(uint16_t phyId, const char *desPath, const char *text, drvHdcServiceType service,
                      CommHandle *client, CommHandle *session)
{
    if (desPath == nullptr || text == nullptr) {
        KYN_SYSLOG_ERR("send file input parameter invalid");
        return -1;
    }
    uint32_t logicId = 0;
    int32_t ret = Zdx::ZdxGetLogIdByPhyId(phyId, &logicId);
    if (ret != 0) {
        KYN_SYSLOG_ERR("get device logic id failed");
        return ret;
    }
    *session = ZdxHdcConnect(*client, static_cast<uint16_t>(logicId), service);
    // ZdxHdcConnect has already closed the client when the connect failed, so both fetches return
    // at once on a failure here, without CloseLink.
    if (!Valid(*session)) {
        KYN_SYSLOG_ERR("send file hdc client connect failed");
        return -1;
    }
    return 0;
}

}  // namespace

// Cuts at the first zero byte, so names work with or without a terminator: "a.log" sent as 6 bytes
// with the zero or as 5 without it gives the same string.
std::string KynDeviceFileName(const char *data, size_t len)
{
    const void *nul = std::memchr(data, '\0', len);
    return std::string(data, nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - data) : len);
}

// Closes the descriptors but leaves the file on disk, so after a successful Open either Keep or
// Remove must decide about it.
KynDeviceFile::~KynDeviceFile()
{
    CloseFd(fd_);
    CloseFd(dirFd_);
}

void KynDeviceFile::CloseFd(int &fd)
{
    if (fd >= 0) {
        (void)close(fd);
        fd = -1;
    }
}

// Walks the name one folder at a time, each opened relative to the one before, so that a link in
// the way is not followed. For "a/b/c.log", dirFd_ moves to a, then to b, and leaf_ becomes
// "c.log". An object serves one Open, since dirFd_ and made_ are not reset at the start.
int KynDeviceFile::Open(const std::string &desPath, const std::string &name)
{
    path_ = desPath + Zdx::OS_SPLIT_STR + name;
    // Has to come before any folder is made: the loop below does not test for "..", which would
    // lead openat out of the destination.
    if (!KynDeviceFileNameValid(name)) {
        KYN_SYSLOG_ERR("refuse device file name outside the destination: %s", name.c_str());
        return -1;
    }
    if (path_.size() > KYN_ABS_PATH_MAX) {
        KYN_SYSLOG_ERR("refuse device file name too long to be aged: %s", name.c_str());
        return -1;
    }
    // Below the root the continuous export ages, a file is stored only
    // where the ageing of its entry can remove it.
    const char *refusal = KynFileMgrStoreRefusal(path_);
    if (refusal != nullptr) {
        KYN_SYSLOG_ERR("refuse device file name %s: %s", refusal, name.c_str());
        return -1;
    }
    // Until the file exists, no folder on its way is taken back as empty.
    std::lock_guard<std::recursive_mutex> made(zentra::FolderLock());
    dirFd_ = OpenDestination(desPath);
    size_t start = 0;
    for (size_t slash; dirFd_ >= 0 && (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string part = name.substr(start, slash - start);
        if (part.empty() || part == ".") {
            continue;
        }
        // mkdirat fails for a folder that exists, which is no error here: the openat after it
        // decides, and it refuses a link or a plain file.
        bool made = mkdirat(dirFd_, part.c_str(), 0700) == 0;
        int next = openat(dirFd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            if (made) {
                (void)unlinkat(dirFd_, part.c_str(), AT_REMOVEDIR);
            }
            KynRemoveEmptyDirsUp(dirFd_, made_);
            CloseFd(dirFd_);
            errno = err;
            break;
        }
        // Only a run of folders made here, ending at the current one, is
        // this file's to take back.
        if (!made) {
            // For "a/b/c/x.log" where a exists and b and c do not, made_ ends as b, c.
            made_.clear();
        } else {
            made_.push_back(part);
        }
        CloseFd(dirFd_);
        dirFd_ = next;
    }
    if (dirFd_ < 0) {
        KYN_SYSLOG_ERR("create dir failed path: %s", path_.c_str());
        return -1;
    }
    leaf_ = name.substr(start);
    // Not truncated at open: only a plain file of ours is emptied.
    fd_ = openat(dirFd_, leaf_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    // O_NOFOLLOW refuses a link as the last part, and O_NONBLOCK keeps the open from waiting on a
    // special file, which S_ISREG then refuses. A second hard link is refused too, because
    // emptying the file would empty it under its other name as well.
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(fd_, 0) != 0) {
        KYN_SYSLOG_ERR("open file exception, info : %s", ErrorText(fd_ < 0 ? errno : EINVAL));
        CloseFd(fd_);
        KynRemoveEmptyDirsUp(dirFd_, made_);
        return -1;
    }
    return 0;
}

// Makes the finished file read-only through the descriptor, so this has to happen before the
// close.
void KynDeviceFile::Keep()
{
    (void)fchmod(fd_, 0400);
    CloseFd(fd_);
}

// Unlinks relative to the folder descriptor and not by path_, so a folder renamed or replaced
// meanwhile does not lead to a file elsewhere. Nothing is unlinked if Open failed before leaf_ was
// set.
void KynDeviceFile::Remove()
{
    CloseFd(fd_);
    if (dirFd_ >= 0 && !leaf_.empty()) {
        (void)unlinkat(dirFd_, leaf_.c_str(), 0);
        KynRemoveEmptyDirsUp(dirFd_, made_);
    }
}

// "a/../b", "/a", "a/" and "a/." fail. "./a" passes, as Open skips the dot, and so does "..a",
// because whole parts are compared.
bool KynDeviceFileNameValid(const std::string &name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/') {
        return false;
    }
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string leaf = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    return leaf != ".";
}

// client is written on every path, first with an invalid handle. After a failed connect it is
// already closed and the caller must not close it again; with a valid session the caller closes
// both, as CloseLink does.
CommHandle ZdxHdcConnect(CommHandle &client, uint16_t logicId, drvHdcServiceType service)
{
    Zdx::OptionMap options{{Zdx::OPT_DEVICE_KEY, std::to_string(logicId)},
                           {Zdx::OPT_SERVICE_KEY, std::to_string(static_cast<int>(service))}};
    CommHandle session{COMM_HDC, Zdx::ZDX_OPT_INVALID_HANDLE, NR_COMPONENTS, -1, nullptr};
    client = session;
    if (!Zdx::RegisterHdcCommOpt()) {
        return session;
    }
    client = CommOptManager::Instance().OpenClient(COMM_HDC, options);
    if (!Valid(client)) {
        KYN_SYSLOG_ERR("open client failed");
        return session;
    }
    session = CommOptManager::Instance().Connect(client, options);
    if (!Valid(session)) {
        (void)CommOptManager::Instance().CloseClient(client);
    }
    return session;
}

// Call this only when the name has just been read and its content is next on the link, because a
// refused name makes it read and drop that content.
int32_t ZdxCreateFileAndRecvValue(const CommHandle &session, const std::string &desPath, const std::string &name)
{
    KynDeviceFile file;
    if (file.Open(desPath, name) != 0) {
        DropAnnouncedFile(session);
        return -1;
    }
    if (RecvAnnouncedFile(session, file.Fd()) == 0) {
        file.Keep();
        return 0;
    }
    KYN_SYSLOG_ERR("receive file failed, info : %s", file.Path().c_str());
    file.Remove();
    return -1;
}

int32_t ZdxGetDeviceFileTimeout(uint16_t phyId, const char *desPath, const char *label, uint32_t timeout)
{
    CommHandle client{};
    CommHandle session{};
    int32_t ret = OpenFetchLink(phyId, desPath, label, HDC_SERVICE_TYPE_IDE_FILE_TRANS, &client, &session);
    if (ret != 0) {
        return ret;
    }
    // The session's field is signed, so a timeout above INT32_MAX is capped and does not turn
    // negative.
    session.timeout = static_cast<int32_t>(timeout > INT32_MAX ? INT32_MAX : timeout);
    ret = Zdx::ZdxMsgProto::SendMsgData(session, IDE_FILE_GETD_REQ, Zdx::MSG_STATUS_DATA_END, label,
                                        static_cast<uint32_t>(std::strlen(label) + 1));
    if (ret != 0) {
        KYN_SYSLOG_ERR("send file hand shake failed");
        CloseLink(session, client);
        return ret;
    }
    for (;;) {
        std::string reply;
        ret = Zdx::ZdxMsgProto::GetStringMsgData(session, reply);
        if (ret != 0) {
            KYN_SYSLOG_ERR("get file shake response failed, ret=%d", ret);
            break;
        }
        std::string name = KynDeviceFileName(reply.data(), reply.size());
        if (name == IdeDaemon::Common::Config::CONTAINER_NO_SUPPORT_MESSAGE) {
            ret = KYN_FETCH_CONTAINER;
            break;
        }
        if (name == IdeDaemon::Common::Config::SEND_END_MSG) {
            ret = 0;
            break;
        }
        RecvLabelFile(session, desPath, name);
    }
    CloseLink(session, client);
    return ret;
}

int32_t ZdxGetDeviceFile(uint16_t phyId, const char *desPath, const char *label)
{
    return ZdxGetDeviceFileTimeout(phyId, desPath, label, KYN_FETCH_DEFAULT_TIMEOUT_MS);
}

// The first file that cannot be stored ends this fetch with -1, where the label fetch goes on to
// the next name. Files stored before it stay.
int32_t ZdxGetSpecifiedFile(uint16_t phyId, const char *desPath, const char *request, drvHdcServiceType service,
                            ComponentType comp)
{
    CommHandle client{};
    CommHandle session{};
    int32_t ret = OpenFetchLink(phyId, desPath, request, service, &client, &session);
    if (ret != 0) {
        return ret;
    }
    session.comp = comp;
    if (ZdxSendMsg(&session, request, static_cast<uint32_t>(std::strlen(request))) != 0) {
        KYN_SYSLOG_ERR("send data message failed");
        CloseLink(session, client);
        return -1;
    }
    for (;;) {
        char msg[KYN_FETCH_NAME_MSG_LEN] = {0};
        char *p = msg;
        uint32_t len = sizeof(msg);
        ret = ZdxRecvMsg(&session, &p, &len, KYN_FILE_READ_TIMEOUT_MS);
        if (ret != 0) {
            KYN_SYSLOG_ERR("receive message failed, ret: %d", ret);
            break;
        }
        // A full buffer without a zero may hold a cut name, so it is refused; a shorter message
        // without a zero is taken whole by KynDeviceFileName.
        if (len == sizeof(msg) && std::memchr(msg, '\0', len) == nullptr) {
            KYN_SYSLOG_ERR("receive message failed, ret: %d", -1);
            ret = -1;
            break;
        }
        std::string name = KynDeviceFileName(msg, len);
        if (name == IdeDaemon::Common::Config::CONTAINER_NO_SUPPORT_MESSAGE) {
            ret = KYN_FETCH_CONTAINER;
            break;
        }
        if (name == FRAMEWORK_END_MSG) {
            ret = 0;
            break;
        }
        if (ZdxSendMsg(&session, FRAMEWORK_END_MSG, FRAMEWORK_END_MSG_LEN) != 0) {
            KYN_SYSLOG_WARN("send name response message exception");
        }
        if (ZdxCreateFileAndRecvValue(session, desPath, name) != 0) {
            ret = -1;
            break;
        }
    }
    CloseLink(session, client);
    return ret;
}

// Takes one name and its file from a link the caller opened and keeps, so nothing is closed here.
// -1 stands for the end marker as well as for a refused or failed file.
int32_t ZdxRecvDevFileTimeout(const CommHandle *handle, const char *desPath, uint32_t timeout, char *fileName,
                              uint32_t fileNameLen)
{
    if (handle == nullptr) {
        KYN_SYSLOG_ERR("handle is NULL.");
        return -1;
    }
    if (desPath == nullptr) {
        KYN_SYSLOG_ERR("desPath is NULL.");
        return -1;
    }
    if (fileName == nullptr || fileNameLen == 0) {
        KYN_SYSLOG_ERR("fileName is NULL.");
        return -1;
    }
    uint32_t len = fileNameLen;
    int32_t ret = ZdxRecvMsg(const_cast<CommHandle *>(handle), &fileName, &len,
                             static_cast<int32_t>(timeout > INT32_MAX ? INT32_MAX : timeout));
    if (ret == -1) {
        // A name longer than the buffer was read and refused: its file follows.
        KYN_SYSLOG_ERR("refuse device file name longer than %u bytes", fileNameLen);
        DropAnnouncedFile(*handle);
        return -1;
    }
    if (ret != 0) {
        return ret;
    }
    if (std::memchr(fileName, '\0', len) == nullptr) {
        // With len equal to fileNameLen there is no room for a terminator; below it, index len
        // lies inside the buffer and the zero can be written there.
        if (len == fileNameLen) {
            KYN_SYSLOG_ERR("refuse device file name longer than %u bytes", fileNameLen - 1);
            DropAnnouncedFile(*handle);
            return -1;
        }
        fileName[len] = '\0';
    }
    std::string name = fileName;
    // No content follows the end marker, so nothing is drained here.
    if (name == FRAMEWORK_END_MSG) {
        return -1;
    }
    // The link stays in use: a refused file's content is read and dropped.
    if (!KynDeviceFileNameValid(name)) {
        KYN_SYSLOG_ERR("refuse device file name outside the destination: %s", name.c_str());
        DropAnnouncedFile(*handle);
        return -1;
    }
    return ZdxCreateFileAndRecvValue(*handle, desPath, name);
}

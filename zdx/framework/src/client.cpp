// The exported client functions: long links and short links over HDC.
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <string>

#include "boundsafe.h"
#include "portos.h"
#include "seam/sleep.h"
#include "zdx_client.h"
#include "zdx_commopt.h"
#include "zdx_component.h"
#include "zdx_file_utils.h"
#include "zdx_hdc.h"
#include "zdx_log.h"
#include "zdx_msg_proto.h"

namespace Zdx {

namespace {

constexpr const char *LONG_LINK_DEFAULT = "LONG_LINK_DEFAULT";
// The terminating zero is not counted, so the marker is matched by its characters alone.
constexpr size_t FRAMEWORK_END_MSG_LEN = sizeof(FRAMEWORK_END_MSG) - 1;
constexpr const char *NO_RESULT_TEXT = "get result data from server failed";
// Added to the value length when a request block is sized: a value of 5 bytes needs a block of 17.
constexpr size_t TLV_HEAD_LEN = 12;

// The handle stores the session pointer as a 64-bit integer; going through uintptr_t reverses the
// conversion made when the handle was filled.
HDC_SESSION SessionOf(const CommHandle *h)
{
    return reinterpret_cast<HDC_SESSION>(static_cast<uintptr_t>(h->session));
}

// Reads replies until one starts with the end marker, each reply replacing the one before. Replies
// "a", "bc" and then the marker leave "bc" in result and return 0. If the marker comes first,
// result stays as the caller passed it. A failed read ends the loop with that read's error code.
int ReadSettingResult(HDC_SESSION session, char *result, uint32_t capacity, int32_t timeout)
{
    if (session == nullptr || result == nullptr) {
        return -1;
    }
    // A temporary handle that only borrows the session: it names no client, and closing stays with
    // the caller. The timeout goes with each read, so it does not bound the loop as a whole.
    CommHandle h{COMM_HDC, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session)), NR_COMPONENTS, timeout,
                 nullptr};
    for (;;) {
        std::string reply;
        int ret = ZdxMsgProto::GetStringMsgData(h, reply);
        if (ret != IDE_DAEMON_NONE_ERROR) {
            return ret;
        }
        // An empty reply is neither an error nor the end, so the loop tries again; the pause keeps
        // it from spinning.
        if (reply.empty()) {
            zentra_sleep_ms(1);
            continue;
        }
        // Only the beginning is compared, so text after the marker is ignored, and a reply shorter
        // than the marker cannot match.
        if (reply.compare(0, FRAMEWORK_END_MSG_LEN, FRAMEWORK_END_MSG) == 0) {
            return 0;
        }
        // The buffer holds the last reply and nothing of an earlier one.
        if (reply.size() > capacity) {
            ZDX_LOGE("memcpy_s failed, result = %d.", -1);
            return -1;
        }
        (void)memset_s(result, capacity, 0, capacity);
        if (memcpy_s(result, capacity, reply.data(), reply.size()) != 0) {
            ZDX_LOGE("memcpy_s failed, result = %d.", -1);
            return -1;
        }
    }
}

// Runs one short link from start to finish: client, session, one message, the optional reply, then
// session and client closed in that order. A null result means that no reply is read. Errors of
// connecting, sending and reading are passed on with their own codes.
int SendMsgToServerByType(drvHdcServiceType serviceType, const tlv_req *req, char *result, uint32_t capacity,
                          int32_t timeout)
{
    // Repeating this for each link is harmless: the manager keeps the first HDC transport and the
    // new object is dropped.
    if (!RegisterHdcCommOpt()) {
        return -1;
    }
    HDC_CLIENT client = HdcClientCreate(serviceType);
    if (client == nullptr) {
        ZDX_LOGW("Hdc client create exception");
        return -1;
    }
    HDC_SESSION session = nullptr;
    int ret = HdcSessionConnect(0, req->dev_id, client, &session);
    if (ret != 0) {
        ZDX_LOGW("Connect to device exception, please make sure device id is valid, device id = %d.", req->dev_id);
        (void)HdcClientDestroy(client);
        return ret;
    }
    CommHandle h{COMM_HDC, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session)), NR_COMPONENTS, -1, nullptr};
    ret = ZdxMsgProto::SendMsgData(h, req->type, MSG_STATUS_DATA_END, req->value, static_cast<uint32_t>(req->len));
    if (ret != 0) {
        ZDX_LOGE("Write level info to device failed by hdc, result=%d.", ret);
    } else if (result != nullptr) {
        // Reached only after a successful send, since a failed one leaves no reply to wait for.
        ret = ReadSettingResult(session, result, capacity, timeout);
    }
    (void)HdcSessionClose(session);
    (void)HdcClientDestroy(client);
    return ret;
}

// Translates a request that names a component into one that names a command class, then sends it
// over a short link. The block built here lives until the send has returned, because the send is
// made inside this call.
int ServerCommProcess(drvHdcServiceType serviceType, const TlvReq *tlv, char *result, uint32_t capacity,
                      uint32_t timeout)
{
    if (tlv == nullptr) {
        ZDX_LOGE("invalid input, tlv struct is null");
        return -1;
    }
    if (tlv->len < 0) {
        ZDX_LOGE("invalid input, length of tlv struct is %d", tlv->len);
        return -1;
    }
    // Widened before the addition, so a length near the int limit cannot overflow: 2147483647
    // becomes 2147483659.
    size_t size = static_cast<size_t>(tlv->len) + TLV_HEAD_LEN;
    // Owned by a smart pointer, so the early returns below free the block too.
    std::unique_ptr<void, IdeXfreeDeleter> mem(IdeXmalloc(size));
    if (mem == nullptr) {
        ZDX_LOGE("malloc ide tlv failed, size=%zu", size);
        return -1;
    }
    auto *req = static_cast<tlv_req *>(mem.get());
    cmd_class reqType = GetReqTypeByComponentType(tlv->type);
    // The table lookup gives this value when no row matches the component type.
    if (reqType == NR_IDE_CMD_CLASS) {
        ZDX_LOGE("invalid input, component type of tlv struct is %d", static_cast<int>(tlv->type));
        return -1;
    }
    req->type = reqType;
    req->dev_id = tlv->devId;
    req->len = tlv->len;
    int err = memcpy_s(req->value, static_cast<size_t>(tlv->len), tlv->value, static_cast<size_t>(tlv->len));
    // A zero length is refused here even if the copy reported success, so a request without a
    // value is not sent.
    if (tlv->len == 0 || err != 0) {
        ZDX_LOGE("memcpy_s from cmptype to req failed, result=%d", err != 0 ? err : -1);
        return -1;
    }
    // The buffer is cleared before sending, which lets ZdxDevCommShortLink see from the first byte
    // whether any text arrived.
    if (result != nullptr) {
        ZDX_LOGI("ZdxDevCommShortLink, result wait timeout:%u, cmpt=%d, cmd=%d, devId=%d", timeout,
                 static_cast<int>(tlv->type), static_cast<int>(reqType), tlv->devId);
        (void)memset_s(result, capacity, 0, capacity);
        return SendMsgToServerByType(serviceType, req, result, capacity, static_cast<int32_t>(timeout));
    }
    ZDX_LOGI("ZdxDevCommShortLink, no results needed, cmpt=%d, cmd=%d, devId=%d", static_cast<int>(tlv->type),
             static_cast<int>(reqType), tlv->devId);
    return ZdxSendMsgAndNoResultByType(serviceType, req);
}

}  // namespace

}  // namespace Zdx

using namespace Zdx;

extern "C" {

// Opens a long link whose handle owns both the session and the client; ZdxDestroyCommHandle
// releases them together with the handle's memory. Each failure undoes the steps already taken,
// the session before its client, and returns null.
ZdxCommHandle ZdxCreateCommHandle(drvHdcServiceType serviceType, int32_t deviceId, ComponentType component)
{
    if (!RegisterHdcCommOpt()) {
        return nullptr;
    }
    HDC_CLIENT client = HdcClientCreate(serviceType);
    if (client == nullptr) {
        ZDX_LOGE("Hdc client create exception");
        return nullptr;
    }
    HDC_SESSION session = nullptr;
    if (HdcSessionConnect(0, deviceId, client, &session) != 0) {
        ZDX_LOGW("Connect to device exception, please make sure device id is valid, device id = %d.", deviceId);
        (void)HdcClientDestroy(client);
        return nullptr;
    }
    auto *handle = static_cast<CommHandle *>(IdeXmalloc(sizeof(CommHandle)));
    if (handle == nullptr) {
        ZDX_LOGE("Malloc handle failed.");
        (void)HdcSessionClose(session);
        (void)HdcClientDestroy(client);
        return nullptr;
    }
    *handle = CommHandle{COMM_HDC, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session)), component, 0, client};
    // The first message carries the long-link status in place of the ordinary data status. Its
    // text goes out without a terminator, as 17 bytes.
    int ret = ZdxMsgProto::SendMsgData(*handle, GetReqTypeByComponentType(component), MSG_STATUS_LONG_LINK,
                                       LONG_LINK_DEFAULT, static_cast<uint32_t>(std::strlen(LONG_LINK_DEFAULT)));
    if (ret != 0) {
        ZDX_LOGE("Write default info to device failed by hdc, result=%d.", ret);
        (void)HdcSessionClose(session);
        (void)HdcClientDestroy(client);
        IdeXfree(handle);
        return nullptr;
    }
    return handle;
}

// Ends the session before the client it was opened from, then frees the handle, so the caller's
// pointer must not be used again. A null handle or one with session 0 is refused and nothing is
// released.
void ZdxDestroyCommHandle(ZdxCommHandle handle)
{
    if (handle == nullptr || handle->session == 0) {
        ZDX_LOGE("Can not destroy invalid handle.");
        return;
    }
    (void)HdcSessionDestroy(SessionOf(handle));
    // Handles built by the transport manager carry no client, so there may be none to destroy.
    if (handle->client != nullptr) {
        (void)HdcClientDestroy(handle->client);
    }
    IdeXfree(handle);
}

// Returns 0 for valid and -1 for invalid, so the result must not be used as a boolean. It looks
// only at the stored values and does not ask the driver whether the link is still up.
int ZdxIsCommHandleValid(ZdxCommHandle handle)
{
    if (handle != nullptr && handle->session != 0) {
        return 0;
    }
    ZDX_LOGE("the handle is invalid");
    return -1;
}

int ZdxGetAttrByCommHandle(ZdxCommHandle handle, int32_t attr, int32_t *value)
{
    if (handle == nullptr || value == nullptr) {
        ZDX_LOGE("get attribute failed, invalid input");
        return -1;
    }
    return IdeGetAttrBySession(SessionOf(handle), attr, value);
}

// Turns each send error into -1, so callers cannot tell the causes apart.
int ZdxSendMsgByHandle(ZdxCommHandle handle, enum cmd_class reqType, const char *data, uint32_t len)
{
    if (handle == nullptr || data == nullptr) {
        ZDX_LOGE("send message failed, invalid input");
        return -1;
    }
    return ZdxMsgProto::SendMsgData(*handle, reqType, MSG_STATUS_DATA_END, data, len) == 0 ? 0 : -1;
}

// Only the handle is checked here, because its component is read to choose the command class; null
// data is caught by ZdxSendMsgByHandle.
int ZdxSendMsg(ZdxCommHandle handle, const char *data, uint32_t len)
{
    if (handle == nullptr) {
        ZDX_LOGE("send message failed, invalid input");
        return -1;
    }
    return ZdxSendMsgByHandle(handle, GetReqTypeByComponentType(handle->comp), data, len);
}

// Sends the name as an ordinary message and then the contents under the same command class. The
// order matters: the name has to precede the data it belongs to. The file is opened before
// anything is sent, so an unreadable file puts nothing on the link.
int ZdxSendFileByHandle(ZdxCommHandle handle, enum cmd_class reqType, const char *path, const char *name,
                        int32_t mode)
{
    if (handle == nullptr || path == nullptr || name == nullptr) {
        return -1;
    }
    if (!FileUtils::IsFileExist(path)) {
        ZDX_LOGE("File %s not exist.", path);
        return -1;
    }
    if (!RegisterHdcCommOpt()) {
        return -1;
    }
    int fd = mmOpen2(path, O_RDONLY, S_IRUSR | S_IWUSR);  // the layer asks for a mode it then ignores
    if (fd < 0) {
        char e[128];
        const char *text = mmGetErrorFormatMessage(errno, e, sizeof(e));
        ZDX_LOGE("open send file failed, info : %s, open file is %s", text != nullptr ? text : "", path);
        return -1;
    }
    // The terminator is sent as well: the name "a.bin" goes out as 6 bytes.
    if (ZdxMsgProto::SendMsgData(*handle, reqType, MSG_STATUS_DATA_END, name,
                                 static_cast<uint32_t>(std::strlen(name) + 1)) != 0) {
        (void)mmClose(fd);
        ZDX_LOGE("send file path failed, file path name is %s", name);
        return -1;
    }
    // A nonzero mode selects SendFile, zero selects SendEventFile; both read from the descriptor,
    // which stays open until they return.
    int ret = mode != 0 ? ZdxMsgProto::SendFile(*handle, reqType, 0, fd) : ZdxMsgProto::SendEventFile(*handle, reqType, 0, fd);
    (void)mmClose(fd);
    if (ret != 0) {
        ZDX_LOGE("send file failed, ret: %d", ret);
        return -1;
    }
    return 0;
}

// Receives one message into a buffer the caller provides. On entry *len is the capacity, on return
// the number of bytes stored, and it is 0 after each failure that gets past the null check on len.
int ZdxRecvMsg(ZdxCommHandle handle, char **buf, uint32_t *len, int32_t timeout)
{
    if (len == nullptr) {
        ZDX_LOGE("receive message failed, invalid length");
        return -1;
    }
    if (handle == nullptr || buf == nullptr || *buf == nullptr) {
        *len = 0;
        ZDX_LOGE("receive message failed, invalid input.");
        return -1;
    }
    // Stored in the handle itself, so the value remains there after this call.
    handle->timeout = timeout;
    std::string msg;
    int ret = ZdxMsgProto::GetStringMsgData(*handle, msg);
    if (ret != 0) {
        *len = 0;
        return ret;
    }
    // The code 2 separates a read that worked but brought no bytes from a failed one.
    if (msg.empty()) {
        *len = 0;
        return 2;
    }
    // A message is never cut to fit: 5 bytes for a capacity of 4 give -1 and length 0, and the
    // message is lost to the caller.
    if (msg.size() > *len) {
        ZDX_LOGE("input length: %u less than read message length: %zu", *len, msg.size());
        *len = 0;
        return -1;
    }
    int err = memcpy_s(*buf, *len, msg.data(), msg.size());
    if (err != 0) {
        ZDX_LOGE("memcpy_s failed, result=%d.", err);
        *len = 0;
        return -1;
    }
    *len = static_cast<uint32_t>(msg.size());
    return 0;
}

// Requires a result buffer, because a null one would make the shared routine skip the reply.
int ZdxSendMsgAndGetResultByType(drvHdcServiceType serviceType, struct tlv_req *req, char *result, uint32_t capacity)
{
    if (req == nullptr || result == nullptr) {
        return -1;
    }
    return SendMsgToServerByType(serviceType, req, result, capacity, -1);
}

int ZdxSendMsgAndNoResultByType(drvHdcServiceType serviceType, struct tlv_req *req)
{
    if (req == nullptr) {
        return -1;
    }
    return SendMsgToServerByType(serviceType, req, nullptr, 0, -1);
}

// Adds a fallback text to ServerCommProcess for failures that left the result empty. Text already
// received is kept, and the return code stays that of the failed exchange. Requests refused before
// the buffer is cleared leave the caller's bytes in place, so the first byte should be zero on
// entry.
int ZdxDevCommShortLink(drvHdcServiceType serviceType, TlvReq *req, char *result, uint32_t capacity, uint32_t timeout)
{
    int ret = ServerCommProcess(serviceType, req, result, capacity, timeout);
    if (ret != 0 && result != nullptr && capacity > 0 && result[0] == '\0') {
        // The text has 34 characters and needs a capacity of 35 with its terminator; if it does
        // not fit, the copy error is only logged.
        int err = strncpy_s(result, capacity, NO_RESULT_TEXT, std::strlen(NO_RESULT_TEXT));
        if (err != 0) {
            ZDX_LOGE("strncpy_s null result data failed, result: %d.", err);
        }
    }
    return ret;
}

}  // extern "C"

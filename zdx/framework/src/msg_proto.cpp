/*
 * Builds, sends, receives and checks messages made of a fixed header and sliceLen bytes of body.
 * Outgoing messages are allocated here and written through CommOptManager; buffers from its Read
 * are checked by parse functions that do no I/O themselves. A file travels as chunks that share
 * one totalLen, each with the offset where its slice belongs. The receiver confirms the last chunk
 * with a control message that has no body, and the sender reads that reply before it returns.
 */
#include "zdx_msg_proto.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "boundsafe.h"
#include "portos.h"
#include "zdx_byte_reader.h"
#include "zdx_commopt.h"
#include "zdx_log.h"

namespace Zdx {

namespace {

// Exclusive bound: CreateMsgByType already refuses a payload of exactly this length.
constexpr uint32_t MSG_MAX_PAYLOAD = 0xFFFFFFE8;

using MsgPtr = std::unique_ptr<MsgProto, IdeXfreeDeleter>;
using BufPtr = std::unique_ptr<void, IdeXfreeDeleter>;

const char *ErrorText(int err, char *buf, size_t size)
{
    const char *t = mmGetErrorFormatMessage(err, buf, size);
    return t != nullptr ? t : "unknown error";
}

// The length comes from sliceLen, not totalLen, which for a file chunk is the size of the whole
// file. A last slice of 10 bytes sends MSG_HEAD_LEN + 10, however large the allocated block is.
int WriteMsg(const CommHandle &handle, const MsgProto *msg)
{
    return CommOptManager::Instance().Write(handle, msg, static_cast<int>(MSG_HEAD_LEN + msg->sliceLen),
                                            COMM_OPT_BLOCK);
}

// The read flag a handle's time-out selects.
int ReadFlagOf(const CommHandle &handle)
{
    // A time-out of 0 blocks, 500 is passed on as the flag itself, and a negative one gives
    // COMM_OPT_NOBLOCK.
    if (handle.timeout == 0) {
        return COMM_OPT_BLOCK;
    }
    return handle.timeout > 0 ? handle.timeout : COMM_OPT_NOBLOCK;
}

}  // namespace

// Reads the fields one by one in wire order, so reordering these calls changes the format. The
// chain stops at the first failed read, which can leave head partly filled; use it only when the
// result is true.
bool ReadMsgHeader(const void *buf, size_t len, MsgProto *head)
{
    ByteReader r(buf, len);
    return r.Read(&head->headInfo) && r.Read(&head->headVer) && r.Read(&head->order) && r.Read(&head->reqType) &&
           r.Read(&head->devId) && r.Read(&head->totalLen) && r.Read(&head->sliceLen) && r.Read(&head->offset) &&
           r.Read(&head->msgType) && r.Read(&head->status);
}

// Takes the body of a reply as a string. out is changed only when every check has passed.
int ParseStringReply(const void *buf, int len, std::string &out)
{
    MsgProto head{};
    // The reply needs at least one byte of body; a bare header is refused as an invalid parameter.
    if (len <= static_cast<int>(MSG_HEAD_LEN) || !ReadMsgHeader(buf, static_cast<size_t>(len), &head)) {
        ZDX_LOGE("receive request length(%d) exception", len);
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    // SendFile and SendEventFile put this status on file chunks, so such a message is not taken
    // for text.
    if (head.status == MSG_STATUS_FILE_LOAD) {
        ZDX_LOGE("receive request status(%d) exception", head.status);
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    // The claimed length must match the received one before it is used for copying: a sliceLen of
    // 50 with 40 bytes of body would make assign read past the buffer.
    if (MSG_HEAD_LEN + head.sliceLen != static_cast<size_t>(len)) {
        ZDX_LOGE("receive request package(%u) length(%d) exception", head.sliceLen, len);
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    // The explicit length keeps zero bytes inside the body and needs no terminator.
    out.assign(static_cast<const char *>(buf) + MSG_HEAD_LEN, head.sliceLen);
    return IDE_DAEMON_NONE_ERROR;
}

// Turns a control message into an error code. A full dump queue keeps its own code so the caller
// can tell it from other failures; a data message or another status gives the unknown error.
int ParseResponse(const void *buf, int len)
{
    MsgProto head{};
    if (len < static_cast<int>(MSG_HEAD_LEN) || !ReadMsgHeader(buf, static_cast<size_t>(len), &head) ||
        head.msgType != MSG_CTRL) {
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    if (head.status == MSG_STATUS_DATA_END) {
        return IDE_DAEMON_NONE_ERROR;
    }
    return head.status == MSG_STATUS_DUMP_QUEUE_FULL ? IDE_DAEMON_DUMP_QUEUE_FULL : IDE_DAEMON_UNKNOW_ERROR;
}

// Fills a view without copying: data points into buf and is valid only as long as buf is. For a
// control message only the control field is set, so check it before reading the others.
int ParseFileChunk(const void *buf, int len, FileChunkView *chunk)
{
    MsgProto head{};
    if (len < static_cast<int>(MSG_HEAD_LEN) || !ReadMsgHeader(buf, static_cast<size_t>(len), &head)) {
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    chunk->control = head.msgType == MSG_CTRL;
    if (chunk->control) {
        return IDE_DAEMON_NONE_ERROR;
    }
    // The chunk must carry exactly what it claims and lie inside the file it
    // announces.
    if (MSG_HEAD_LEN + head.sliceLen != static_cast<size_t>(len) || head.sliceLen > MAX_PROTO_FILE_BUFFER_SIZE ||
        head.offset > head.totalLen || head.sliceLen > head.totalLen - head.offset) {
        ZDX_LOGE("receive request package(%u) length(%d) exception", head.sliceLen, len);
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    // From here offset + sliceLen is at most totalLen, so adding them in 32 bits cannot wrap. With
    // a total of 100 and an offset of 90, a slice of 20 was refused because 20 > 10. The offset is
    // tested first, since the subtraction would wrap if it exceeded the total.
    chunk->totalLen = head.totalLen;
    chunk->offset = head.offset;
    chunk->sliceLen = head.sliceLen;
    chunk->reqType = head.reqType;
    chunk->devId = head.devId;
    chunk->data = static_cast<const uint8_t *>(buf) + MSG_HEAD_LEN;
    return IDE_DAEMON_NONE_ERROR;
}

// Allocates header and body in one block, which the caller must release with IdeXfree. With null
// data the body stays zeroed, which lets the file senders reserve room and fill it later.
MsgProto *ZdxMsgProto::CreateMsgByType(MsgType type, const void *data, uint32_t len)
{
    if (len >= MSG_MAX_PAYLOAD || (type != MSG_DATA && type != MSG_CTRL)) {
        return nullptr;
    }
    size_t whole = MSG_HEAD_LEN + len;
    auto *msg = static_cast<MsgProto *>(IdeXmalloc(whole));
    if (msg == nullptr) {
        ZDX_LOGE("malloc memory failed");
        return nullptr;
    }
    if (data != nullptr && len > 0 && memcpy_s(msg->data, len, data, len) != 0) {
        ZDX_LOGE("create msg mem copy failed");
        IdeXfree(msg);
        return nullptr;
    }
    // Fields not set here, such as reqType, devId, offset and status, are zero from IdeXmalloc.
    msg->headInfo = ZDX_PROTO_MAGIC_VALUE;
    msg->headVer = ZDX_PROTO_VERSION;
    msg->order = 0;
    // Equal lengths describe a message that is complete in one frame; the file senders overwrite
    // both.
    msg->totalLen = len;
    msg->sliceLen = len;
    msg->msgType = type;
    ZDX_LOGD("zdx_msg_proto CreateMsgByType length is %u", len);
    return msg;
}

MsgProto *ZdxMsgProto::CreateDataMsg(const void *data, uint32_t len)
{
    return CreateMsgByType(MSG_DATA, data, len);
}

MsgProto *ZdxMsgProto::CreateMsgPacket(cmd_class reqType, uint16_t devId, const void *data, uint32_t len)
{
    MsgProto *msg = CreateDataMsg(data, len);
    if (msg == nullptr) {
        ZDX_LOGE("create message failed");
        return nullptr;
    }
    msg->reqType = static_cast<uint16_t>(reqType);
    msg->devId = devId;
    return msg;
}

// Fills a header in the caller's storage and allocates nothing. reqType, devId and offset are left
// alone, so the caller sets them, as SendResponse does.
int ZdxMsgProto::CreateCtrlMsg(MsgProto &head, MsgStatus status)
{
    head.headInfo = ZDX_PROTO_MAGIC_VALUE;
    head.headVer = ZDX_PROTO_VERSION;
    head.order = 0;
    head.totalLen = 0;
    head.sliceLen = 0;
    head.msgType = MSG_CTRL;
    head.status = status;
    return IDE_DAEMON_NONE_ERROR;
}

// Waits without a limit, so the time-out code of the other overload cannot come back from here.
int ZdxMsgProto::SendMsgData(const CommHandle &handle, cmd_class reqType, MsgStatus status, const void *data,
                             uint32_t len)
{
    return SendMsgData(handle, reqType, status, data, len, COMM_OPT_BLOCK);
}

// writeFlag is either one of the two COMM_OPT modes or a time-out in milliseconds. Only in the
// latter case is a result of 16 reported as a time-out; other failures become a channel error.
int ZdxMsgProto::SendMsgData(const CommHandle &handle, cmd_class reqType, MsgStatus status, const void *data,
                             uint32_t len, int writeFlag)
{
    MsgPtr msg(CreateMsgPacket(reqType, 0, data, len));
    if (msg == nullptr) {
        ZDX_LOGE("create message failed");
        return IDE_DAEMON_MALLOC_ERROR;
    }
    msg->status = status;
    int ret = CommOptManager::Instance().Write(handle, msg.get(), static_cast<int>(MSG_HEAD_LEN + msg->sliceLen),
                                               writeFlag);
    if (ret == 16 && writeFlag != COMM_OPT_BLOCK && writeFlag != COMM_OPT_NOBLOCK) {
        ZDX_LOGE("send message timed out after %d ms, session: %zu, length: %u", writeFlag,
                 static_cast<size_t>(handle.session), len);
        return IDE_DAEMON_HDC_TIMEOUT;
    }
    if (ret != 0) {
        ZDX_LOGE("send message failed, ret: %d, session: %zu, length: %u, please check peer end is alive", ret,
                 static_cast<size_t>(handle.session), len);
        return IDE_DAEMON_CHANNEL_ERROR;
    }
    return IDE_DAEMON_NONE_ERROR;
}

// handle.timeout selects how long the read waits, through ReadFlagOf.
int ZdxMsgProto::GetStringMsgData(const CommHandle &handle, std::string &out)
{
    void *raw = nullptr;
    int len = 0;
    int ret = CommOptManager::Instance().Read(handle, &raw, &len, ReadFlagOf(handle));
    // Takes ownership at once, so the buffer is freed on every return, including a failed parse.
    BufPtr buf(raw);
    if (ret != -1 && buf != nullptr && len > 0) {
        return ParseStringReply(buf.get(), len, out);
    }
    if (ret == 16) {
        return IDE_DAEMON_HDC_TIMEOUT;
    }
    return ret == 1 ? IDE_DAEMON_UNKNOW_ERROR : IDE_DAEMON_CHANNEL_ERROR;
}

// Sends the file from its start, reusing one message block for all chunks. With M for
// MAX_PROTO_FILE_BUFFER_SIZE, a file of 2M + 10 bytes read without short reads goes out at offsets
// 0, M and 2M with slices of M, M and 10. fd is moved but not closed.
int ZdxMsgProto::SendFile(const CommHandle &handle, cmd_class reqType, uint16_t devId, int fd)
{
    if (fd < 0) {
        ZDX_LOGE("create message failed");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    MsgPtr msg(CreateMsgPacket(reqType, devId, nullptr, MAX_PROTO_FILE_BUFFER_SIZE));
    if (msg == nullptr) {
        ZDX_LOGE("create message failed");
        return IDE_DAEMON_MALLOC_ERROR;
    }
    // Seeking to the end gives the size, which must be known first because each chunk announces
    // it. A descriptor that cannot seek, such as a pipe, fails here.
    off_t size = mmLseek(fd, 0, SEEK_END);
    if (size < 0) {
        ZDX_LOGE("lseek end failed");
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    if (mmLseek(fd, 0, SEEK_SET) < 0) {
        ZDX_LOGE("lseek set failed");
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    // totalLen is a 32-bit field, so a larger size would be cut off by the cast below. 4294967295
    // itself is refused too.
    if (static_cast<uint64_t>(size) >= 0xFFFFFFFFull) {
        ZDX_LOGE("file of %lld bytes is too large to send", static_cast<long long>(size));
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    msg->status = MSG_STATUS_FILE_LOAD;
    msg->totalLen = static_cast<uint32_t>(size);
    msg->offset = 0;
    // The loop below does not run for an empty file, so one bare header is sent. RecvFile sees 0
    // == 0 + 0 and finishes.
    if (size == 0) {
        msg->sliceLen = 0;
        int ret = WriteMsg(handle, msg.get());
        if (ret != 0) {
            ZDX_LOGE("send empty file failed ret %d, please check server is alive", ret);
            return IDE_DAEMON_CHANNEL_ERROR;
        }
    }
    uint32_t remaining = static_cast<uint32_t>(size);
    while (remaining > 0) {
        uint32_t want = remaining < MAX_PROTO_FILE_BUFFER_SIZE ? remaining : MAX_PROTO_FILE_BUFFER_SIZE;
        ssize_t got;
        do {
            got = mmRead(fd, msg->data, want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            char e[128];
            ZDX_LOGE("read file failed : info [%s]", ErrorText(errno, e, sizeof(e)));
            return IDE_DAEMON_UNKNOW_ERROR;
        }
        // The announced total can no longer be met, for example because the file was shortened
        // after it was measured.
        if (got == 0) {
            ZDX_LOGE("file ended before its %u announced bytes were sent", msg->totalLen);
            return IDE_DAEMON_UNKNOW_ERROR;
        }
        // A short read just makes a shorter slice; the next chunk continues from there.
        msg->sliceLen = static_cast<uint32_t>(got);
        int ret = WriteMsg(handle, msg.get());
        if (ret != 0) {
            ZDX_LOGE("hand shake failed ret %d, please check server is alive", ret);
            return IDE_DAEMON_CHANNEL_ERROR;
        }
        // Advances by what was read, not by what was wanted, since RecvFile refuses a chunk that
        // does not start where the last one ended.
        msg->offset += static_cast<uint32_t>(got);
        remaining -= static_cast<uint32_t>(got);
    }
    (void)RecvResponse(handle);
    return IDE_DAEMON_NONE_ERROR;
}

// Sends the file as a single chunk and takes its size from the one read instead of seeking to the
// end. At most MAX_PROTO_FILE_BUFFER_SIZE bytes go out.
int ZdxMsgProto::SendEventFile(const CommHandle &handle, cmd_class reqType, uint16_t devId, int fd)
{
    if (fd < 0) {
        ZDX_LOGE("create message failed");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    MsgPtr msg(CreateMsgPacket(reqType, devId, nullptr, MAX_PROTO_FILE_BUFFER_SIZE));
    if (msg == nullptr) {
        ZDX_LOGE("create message failed");
        return IDE_DAEMON_MALLOC_ERROR;
    }
    if (mmLseek(fd, 0, SEEK_SET) < 0) {
        ZDX_LOGE("lseek set failed");
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    ssize_t got;
    do {
        got = mmRead(fd, msg->data, MAX_PROTO_FILE_BUFFER_SIZE);
    } while (got < 0 && errno == EINTR);
    // An I/O error is sent on as an empty file, so the peer still gets a finished transfer.
    if (got < 0 && errno == EIO) {
        ZDX_LOGW("An EIO error occurred when reading files from the event_sched directory");
        got = 0;
    } else if (got < 0) {
        char e[128];
        ZDX_LOGE("Failed to read file in the event_sched directory: info [%s]", ErrorText(errno, e, sizeof(e)));
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    // Only a warning; the data is sent all the same.
    if (got > static_cast<ssize_t>(MAX_DEV_FILE_SIZE)) {
        ZDX_LOGW("read file success, but the size has exceeded the maximum size of the dev file.");
    }
    msg->status = MSG_STATUS_FILE_LOAD;
    // Total equal to slice at offset 0 makes RecvFile finish after this chunk.
    msg->totalLen = static_cast<uint32_t>(got);
    msg->sliceLen = static_cast<uint32_t>(got);
    msg->offset = 0;
    int ret = WriteMsg(handle, msg.get());
    if (ret != 0) {
        ZDX_LOGE("hand shake failed ret %d, please check server is alive", ret);
        return IDE_DAEMON_CHANNEL_ERROR;
    }
    (void)RecvResponse(handle);
    return IDE_DAEMON_NONE_ERROR;
}

// Writes the chunks to fd from its current position, without seeking or closing it. Bytes written
// before a failure stay in the file.
int ZdxMsgProto::RecvFile(const CommHandle &handle, int fd)
{
    if (fd < 0) {
        ZDX_LOGE("create message failed");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    uint64_t received = 0;
    for (;;) {
        void *raw = nullptr;
        int len = 0;
        int ret = CommOptManager::Instance().Read(handle, &raw, &len, COMM_OPT_NOBLOCK);
        // Each pass frees its own buffer at the end; chunk.data points into it and must not be
        // kept longer.
        BufPtr buf(raw);
        if (ret != 0 || buf == nullptr) {
            ZDX_LOGE("hand shake failed ret %d, read failed or timeout", ret);
            return IDE_DAEMON_CHANNEL_ERROR;
        }
        FileChunkView chunk;
        if (ParseFileChunk(buf.get(), len, &chunk) != IDE_DAEMON_NONE_ERROR) {
            return IDE_DAEMON_UNKNOW_ERROR;
        }
        if (chunk.control) {
            ZDX_LOGI("receive ctrl msg from device, stop receiving this file");
            return IDE_DAEMON_NONE_ERROR;
        }
        // Chunks come in order; one that skips or repeats bytes would leave
        // a file with a hole or a seam.
        if (chunk.offset != received) {
            ZDX_LOGE("file chunk at offset %u, expected %llu", chunk.offset, static_cast<unsigned long long>(received));
            return IDE_DAEMON_UNKNOW_ERROR;
        }
        if (chunk.sliceLen > 0) {
            uint32_t written = 0;
            while (written < chunk.sliceLen) {
                // A write may take only part of the slice, so it continues from the first byte not
                // yet written.
                ssize_t n = mmWrite(fd, chunk.data + written, chunk.sliceLen - written);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    char e[128];
                    // A write of zero bytes sets no errno, so EIO is reported in its place.
                    ZDX_LOGE("write file failed : info [%s]", ErrorText(n < 0 ? errno : EIO, e, sizeof(e)));
                    return IDE_DAEMON_UNKNOW_ERROR;
                }
                written += static_cast<uint32_t>(n);
            }
            received += chunk.sliceLen;
        }
        // ParseFileChunk has bounded this sum. A chunk at offset 90 with 10 bytes ends a file of
        // 100.
        if (chunk.totalLen == chunk.offset + chunk.sliceLen) {
            // The confirmation goes out only after the last byte is written, while the sender is
            // waiting in RecvResponse.
            if (SendResponse(handle, chunk.reqType, chunk.devId, MSG_STATUS_DATA_END) != IDE_DAEMON_NONE_ERROR) {
                ZDX_LOGW("send response exception");
                return IDE_DAEMON_CHANNEL_ERROR;
            }
            return IDE_DAEMON_NONE_ERROR;
        }
    }
}

// The header can live on the stack because sliceLen is 0 and WriteMsg then sends nothing beyond
// it. reqType and devId repeat those of the chunk being answered.
int ZdxMsgProto::SendResponse(const CommHandle &handle, uint16_t reqType, uint16_t devId, MsgStatus status)
{
    MsgProto head{};
    (void)CreateCtrlMsg(head, status);
    head.reqType = reqType;
    head.devId = devId;
    head.offset = 0;
    int ret = WriteMsg(handle, &head);
    if (ret != 0) {
        ZDX_LOGE("send response failed ret %d, please check peer is alive", ret);
        return IDE_DAEMON_CHANNEL_ERROR;
    }
    ZDX_LOGI("device(%d) cmd(%d) response success", devId, reqType);
    return IDE_DAEMON_NONE_ERROR;
}

// Blocks until the peer answers. A failed read gives a channel error, while the content of the
// reply is judged by ParseResponse.
int ZdxMsgProto::RecvResponse(const CommHandle &handle)
{
    void *raw = nullptr;
    int len = 0;
    int ret = CommOptManager::Instance().Read(handle, &raw, &len, COMM_OPT_BLOCK);
    BufPtr buf(raw);
    if (ret != 0 || buf == nullptr) {
        return IDE_DAEMON_CHANNEL_ERROR;
    }
    return ParseResponse(buf.get(), len);
}

}  // namespace Zdx

// The dump chunk on the wire and in the queue.
#include <cstring>

#include "boundsafe.h"
#include "dump_internal.h"
#include "zdx_byte_reader.h"
#include "zdx_log.h"
#include "zdx_msg_proto.h"

namespace Zdx {

bool ParseDumpChunk(const void *payload, size_t len, DumpChunkView *view)
{
    ByteReader r(payload, len);
    const uint8_t *name = nullptr;
    if (!r.Take(DUMP_FILE_NAME_LEN, &name) || std::memchr(name, '\0', DUMP_FILE_NAME_LEN) == nullptr) {
        return false;
    }
    uint32_t bufLen = 0;
    uint32_t isLast = 0;
    uint64_t offset = 0;
    uint32_t flag = 0;
    const uint8_t *data = nullptr;
    if (!r.Read(&bufLen) || !r.Read(&isLast) || !r.Read(&offset) || !r.Read(&flag) || bufLen > DUMP_MAX_BUF_LEN ||
        r.Left() != static_cast<size_t>(bufLen) + 4 || !r.Take(bufLen, &data)) {
        return false;
    }
    view->fileName = reinterpret_cast<const char *>(name);
    view->bufLen = bufLen;
    view->isLastChunk = isLast;
    view->offset = static_cast<int64_t>(offset);
    view->flag = static_cast<int32_t>(flag);
    view->data = reinterpret_cast<const char *>(data);
    return true;
}

static_assert(DUMP_LARGEST_CHUNK + DUMP_CHUNK_EXTRA + MSG_HEAD_LEN == BOUNDS_MAX_SIZE,
              "the largest chunk's message is the most one bounds-checked copy takes");

MsgProto *BuildDumpMessage(const IdeDumpChunk &chunk, int *err)
{
    if (chunk.bufLen >= DUMP_MAX_BUF_LEN) {
        *err = IDE_DAEMON_INTERGER_REVERSED_ERROR;
        return nullptr;
    }
    if (chunk.bufLen > DUMP_LARGEST_CHUNK) {
        ZDX_LOGE("chunk of %u bytes refused: a chunk carries at most %u bytes", chunk.bufLen, DUMP_LARGEST_CHUNK);
        *err = IDE_DAEMON_INVALID_PARAM_ERROR;
        return nullptr;
    }
    MsgProto *msg = ZdxMsgProto::CreateMsgPacket(IDE_DUMP_REQ, 0, nullptr, chunk.bufLen + DUMP_CHUNK_EXTRA);
    if (msg == nullptr) {
        ZDX_LOGE("create message failed");
        *err = IDE_DAEMON_MALLOC_ERROR;
        return nullptr;
    }
    auto *dc = reinterpret_cast<DumpChunk *>(msg->data);
    size_t nameLen = chunk.fileName != nullptr ? std::strlen(chunk.fileName) : 0;
    if (chunk.fileName == nullptr || nameLen >= DUMP_FILE_NAME_LEN) {
        ZDX_LOGE("fileName is too long, not longer than %d length", static_cast<int>(DUMP_FILE_NAME_LEN));
        IdeXfree(msg);
        *err = IDE_DAEMON_INVALID_PATH_ERROR;
        return nullptr;
    }
    if (strcpy_s(dc->fileName, DUMP_FILE_NAME_LEN, chunk.fileName) != 0) {
        ZDX_LOGE("copy file name failed");
        IdeXfree(msg);
        *err = IDE_DAEMON_INVALID_PATH_ERROR;
        return nullptr;
    }
    dc->bufLen = chunk.bufLen;
    dc->flag = chunk.flag;
    dc->isLastChunk = chunk.isLastChunk;
    dc->offset = chunk.offset;
    ZDX_LOGI("dataLen: %u, bufLen: %u, flag: %d, isLastChunk: %u, offset: %ld, fileName: %s",
             chunk.bufLen + DUMP_CHUNK_EXTRA, chunk.bufLen, chunk.flag, chunk.isLastChunk,
             static_cast<long>(chunk.offset), chunk.fileName);
    if (chunk.bufLen == 0 || chunk.dataBuf == nullptr ||
        memcpy_s(dc->dataBuf, chunk.bufLen + 4u, chunk.dataBuf, chunk.bufLen) != 0) {
        ZDX_LOGE("memcpy_s data buffer failed");
        IdeXfree(msg);
        *err = IDE_DAEMON_UNKNOW_ERROR;
        return nullptr;
    }
    *err = IDE_DAEMON_NONE_ERROR;
    return msg;
}

}  // namespace Zdx

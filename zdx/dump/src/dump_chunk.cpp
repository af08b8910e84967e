// The dump chunk on the wire and in the queue.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

namespace {

static_assert(DUMP_LARGEST_CHUNK + DUMP_CHUNK_EXTRA + MSG_HEAD_LEN == BOUNDS_MAX_SIZE,
              "the largest chunk's message is the most one bounds-checked copy takes");

// Memory of chunk messages already written, kept for the next chunks of the
// same size: a runtime dumps chunk after chunk of one size, and memory
// mapped afresh for each (and faulted in page by page) costs more than the
// write of the chunk. What is kept stays below KEPT_BYTES.
constexpr size_t KEPT_BYTES = 64u << 20;

class DumpMessagePool {
public:
    static DumpMessagePool &Instance()
    {
        static auto *pool = new DumpMessagePool;  // chunks may still be freed at exit
        return *pool;
    }

    void *Take(size_t size)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            // The memory given back last is the likeliest still in the cache.
            for (size_t i = kept_.size(); i-- > 0;) {
                if (kept_[i].size == size) {
                    void *p = kept_[i].memory;
                    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
                    keptBytes_ -= size;
                    return p;
                }
            }
        }
        return std::malloc(size);
    }

    void Give(void *memory, size_t size)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (size <= KEPT_BYTES - keptBytes_) {
                kept_.push_back({memory, size});
                keptBytes_ += size;
                return;
            }
        }
        std::free(memory);
    }

private:
    struct Kept {
        void *memory;
        size_t size;
    };
    std::mutex lock_;  // guards kept_ and keptBytes_
    std::vector<Kept> kept_;
    size_t keptBytes_ = 0;
};

}  // namespace

// Only the head and the zero tail are cleared: the data is copied over the
// rest at once, so clearing it first would touch every byte twice.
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
    const size_t payload = static_cast<size_t>(chunk.bufLen) + DUMP_CHUNK_EXTRA;
    auto *msg = static_cast<MsgProto *>(DumpMessagePool::Instance().Take(MSG_HEAD_LEN + payload));
    if (msg == nullptr) {
        ZDX_LOGE("create message failed");
        *err = IDE_DAEMON_MALLOC_ERROR;
        return nullptr;
    }
    std::unique_ptr<MsgProto, DumpMessageDeleter> owned(msg);
    constexpr size_t head = MSG_HEAD_LEN + DUMP_CHUNK_HEAD_LEN;
    constexpr size_t tail = DUMP_CHUNK_EXTRA - DUMP_CHUNK_HEAD_LEN;
    (void)memset_s(msg, head, 0, head);
    (void)memset_s(msg->data + DUMP_CHUNK_HEAD_LEN + chunk.bufLen, tail, 0, tail);
    msg->headInfo = ZDX_PROTO_MAGIC_VALUE;
    msg->headVer = ZDX_PROTO_VERSION;
    msg->totalLen = static_cast<uint32_t>(payload);
    msg->sliceLen = static_cast<uint32_t>(payload);
    msg->msgType = MSG_DATA;
    msg->reqType = static_cast<uint16_t>(IDE_DUMP_REQ);
    auto *dc = reinterpret_cast<DumpChunk *>(msg->data);
    size_t nameLen = chunk.fileName != nullptr ? std::strlen(chunk.fileName) : 0;
    if (chunk.fileName == nullptr || nameLen >= DUMP_FILE_NAME_LEN) {
        ZDX_LOGE("fileName is too long, not longer than %d length", static_cast<int>(DUMP_FILE_NAME_LEN));
        *err = IDE_DAEMON_INVALID_PATH_ERROR;
        return nullptr;
    }
    if (strcpy_s(dc->fileName, DUMP_FILE_NAME_LEN, chunk.fileName) != 0) {
        ZDX_LOGE("copy file name failed");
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
        *err = IDE_DAEMON_UNKNOW_ERROR;
        return nullptr;
    }
    *err = IDE_DAEMON_NONE_ERROR;
    return owned.release();
}

void ReleaseDumpMessage(MsgProto *msg)
{
    if (msg != nullptr) {
        DumpMessagePool::Instance().Give(msg, MSG_HEAD_LEN + msg->sliceLen);
    }
}

}  // namespace Zdx

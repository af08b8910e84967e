/*
 * libzdump: tensor dumps of a model runtime, chunk by chunk into named files.
 *
 * IdeDumpStart's private info text "host:port;host_id;host_pid" chooses the
 * mode: when host_pid is this process's id the chunks are recorded locally
 * (files below the directory of the process's executable, or a registered
 * consumer); otherwise they go over HDC service 13 to process host_pid on
 * the host (ZENTRA_HOSTPID, digits only, overrides host_pid).
 */
#ifndef ZDUMP_H
#define ZDUMP_H

#include <stdint.h>

#include "zdx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char *fileName;   /* relative, absolute, or "<IPv4>:<path>" */
    char *dataBuf;
    uint32_t bufLen;
    uint32_t isLastChunk;
    int64_t offset;
    int32_t flag;
} IdeDumpChunk;

typedef void *IDE_SESSION;

/* A session, or null. */
IDE_SESSION IdeDumpStart(const char *privInfo);
/* tagIdeError codes. */
IdeErrorT IdeDumpData(IDE_SESSION session, const IdeDumpChunk *dumpChunk);
IdeErrorT IdeDumpEnd(IDE_SESSION session);
int ZdxDataDumpServerInit(void);
int ZdxDataDumpServerUnInit(void);

#ifdef __cplusplus
}

#include <functional>
#include <mutex>

namespace Zdx {

constexpr uint32_t DUMP_FILE_NAME_LEN = 4096;
constexpr uint32_t DUMP_CHUNK_HEAD_LEN = 4116;
constexpr uint32_t DUMP_CHUNK_EXTRA = 4120;  // head and 4 trailing zero bytes
constexpr uintptr_t DEFAULT_SOC_SESSION = 0xFFFF0000u;

// One chunk as it travels: the payload of one message of request type 13.
struct DumpChunk {
    char fileName[DUMP_FILE_NAME_LEN];
    uint32_t bufLen;
    uint32_t isLastChunk;
    int64_t offset;
    int32_t flag;
    char dataBuf[0];
};
static_assert(__builtin_offsetof(DumpChunk, dataBuf) == DUMP_CHUNK_HEAD_LEN, "data follows the 4116-byte head");

// A chunk read from outside bytes: the name terminated inside its field and
// exactly bufLen + 4120 bytes in all.
struct DumpChunkView {
    const char *fileName = nullptr;
    uint32_t bufLen = 0;
    uint32_t isLastChunk = 0;
    int64_t offset = 0;
    int32_t flag = 0;
    const char *data = nullptr;
};
bool ParseDumpChunk(const void *payload, size_t len, DumpChunkView *view);

}  // namespace Zdx

// The consumer of local dumps: registered, it receives every chunk (and the
// statistics text) instead of the disk. It must copy what it keeps.
// The registration is one per process whichever object it is made through,
// so a consumer outside the library calls it on an object of its own:
//   ZdxDumpProcess().MessageCallbackRegister(callback);
class ZdxDumpProcess {
public:
    using Callback = std::function<int(const Zdx::DumpChunk *, int)>;
    static ZdxDumpProcess &Instance();
    void MessageCallbackRegister(const Callback &callback);
    void MessageCallbackUnRegister();
    // A copy of the registered callback; empty when none.
    Callback Current();
    bool Registered();
};
#endif

#endif

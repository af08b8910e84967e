// DumpWithRetry, shared by local and HDC mode (declared in dump_internal.h).
#ifndef ZDUMP_RETRY_H
#define ZDUMP_RETRY_H

#include "seam/sleep.h"
#include "zdx_log.h"

namespace Zdx {

// Hands one chunk to the caller's send and repeats while the answer is IDE_DAEMON_DUMP_QUEUE_FULL,
// pausing before each repeat. Counting starts at 1 because the first send is an attempt too. When
// the attempts run out, the caller receives the queue-full code.
template <typename Send>
int DumpWithRetry(void *session, const IdeDumpChunk *chunk, Send &&send)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    if (chunk == nullptr) {
        ZDX_LOGE("IdeDumpChunk is nullptr");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    ZDX_LOGD("dump data process entry");
    int ret = send(*chunk);
    for (int i = 1; ret == IDE_DAEMON_DUMP_QUEUE_FULL && i < DUMP_RETRY_TIMES; ++i) {
        zentra_sleep_ms(DUMP_RETRY_PAUSE_MS);
        ret = send(*chunk);
    }
    ZDX_LOGD("dump data process exit");
    return ret;
}

}  // namespace Zdx

#endif

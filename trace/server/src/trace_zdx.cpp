/*
 * Forwards framework calls through a table of function pointers held in one atomic pointer. Each
 * wrapper loads that pointer anew, so a table installed between two calls takes effect with the
 * second. Results are passed back unchanged.
 */
#include "trace_zdx.h"

#include <atomic>

namespace {

// Until the server starts, no framework is reached: every handle is invalid.
int NoValid(TraceCommHandle)
{
    return -1;
}
void NoDestroy(TraceCommHandle) {}
int NoSend(TraceCommHandle, const char *, uint32_t)
{
    return -1;
}
int NoRecv(TraceCommHandle, char **, uint32_t *, uint32_t)
{
    return -1;
}
int NoAttr(TraceCommHandle, int, int32_t *)
{
    return -1;
}

const TraceZdxOps kNoFramework = {NoValid, NoDestroy, NoSend, NoRecv, NoAttr};
std::atomic<const TraceZdxOps *> g_ops{&kNoFramework};

}  // namespace

// Only the pointer is stored, so the table must stay alive while installed. Null selects the
// refusing table again.
void TraceZdxSetOps(const TraceZdxOps *ops)
{
    g_ops.store(ops != nullptr ? ops : &kNoFramework);
}

int TraceZdxIsCommHandleValid(TraceCommHandle handle)
{
    return g_ops.load()->isValid(handle);
}

void TraceZdxDestroyCommHandle(TraceCommHandle handle)
{
    g_ops.load()->destroy(handle);
}

int TraceZdxSendMsg(TraceCommHandle handle, const char *data, uint32_t len)
{
    return g_ops.load()->sendMsg(handle, data, len);
}

int TraceZdxRecvMsg(TraceCommHandle handle, char **buf, uint32_t *len, uint32_t timeoutMs)
{
    return g_ops.load()->recvMsg(handle, buf, len, timeoutMs);
}

int TraceZdxGetAttrByCommHandle(TraceCommHandle handle, int attr, int32_t *value)
{
    return g_ops.load()->getAttr(handle, attr, value);
}

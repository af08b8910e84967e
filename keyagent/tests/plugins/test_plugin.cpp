// A scenario plug-in for the agent's tests: it logs through the agent's
// exported log function when loaded and records each call in the file
// named by KEYAGENT_TEST_PLUGIN_LOG. Built with and without ProcRegisterMsg.
#include <cstdio>
#include <cstdlib>

#include "keyagent/ka_log.h"
#include "keyagent/ka_state.h"

namespace {

void Record(const char *what, int value)
{
    const char *path = getenv("KEYAGENT_TEST_PLUGIN_LOG");
    if (path == nullptr) {
        return;
    }
    if (FILE *f = fopen(path, "a")) {
        fprintf(f, "%s %d\n", what, value);
        fclose(f);
    }
}

__attribute__((constructor)) void Loaded()
{
    LogMsg(KA_LOG_INFO, "test plug-in loaded");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t ProcCfsMsg(KeyagentState *, PeerConn *conn)
{
    if (conn == nullptr) {
        Record("ProcCfsMsg", -1);
        return 1;
    }
    // What the connection carries: its TLS flag and whether TLS objects came.
    Record("ProcCfsMsg", conn->useTls * 100 + (conn->ssl != nullptr) * 10 + (conn->ctx != nullptr));
    return 0;
}

#ifdef KA_TEST_PLUGIN_TEE
__attribute__((visibility("default"))) uint32_t ProcRegisterMsg(KeyagentState *, void *, MsgBuf *request, MsgBuf *)
{
    Record("ProcRegisterMsg", request == nullptr ? -1 : static_cast<int>(request->capacity));
    return 0;
}
#endif

}  // extern "C"

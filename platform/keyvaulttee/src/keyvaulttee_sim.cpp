// The tee scenario's plug-in, simulated: it records each call the agent
// makes, with what the buffers it was handed hold, one line per event in
// the file ZENTRA_SIM_KEYVAULTTEE_LOG names (nothing without it):
//   ProcCfsMsg tls=<flag>
//   ProcRegisterMsg start <n> buf1 <capacity> <length> <zeroed 0|1> buf2 ...
//   ProcRegisterMsg end <n> read <bytes>
// ProcRegisterMsg reads the vault connection until the vault closes it, so
// the vault decides how long a call lasts.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <openssl/ssl.h>

#include "keyagent/ka_state.h"

namespace {

std::mutex g_logMutex;
std::atomic<int> g_calls{0};

void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));

void Record(const char *format, ...)
{
    const char *path = getenv("ZENTRA_SIM_KEYVAULTTEE_LOG");
    if (path == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_logMutex);
    FILE *f = fopen(path, "a");
    if (f == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

bool Zeroed(const MsgBuf *b)
{
    for (uint32_t i = 0; i < b->capacity; ++i) {
        if (b->data[i] != 0) {
            return false;
        }
    }
    return true;
}

// The connection record's first member is the vault's TLS session.
struct VaultConnection {
    SSL *ssl;
    uint64_t reserved[4];
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t ProcCfsMsg(KeyagentState *, PeerConn *conn)
{
    Record("ProcCfsMsg tls=%d", conn == nullptr ? -1 : conn->useTls);
    return 0;
}

__attribute__((visibility("default"))) uint32_t ProcRegisterMsg(KeyagentState *, void *conn, MsgBuf *buf1,
                                                                MsgBuf *buf2)
{
    if (conn == nullptr || buf1 == nullptr || buf2 == nullptr || buf1->data == nullptr || buf2->data == nullptr) {
        Record("ProcRegisterMsg refused");
        return 1;
    }
    int n = ++g_calls;
    Record("ProcRegisterMsg start %d buf1 %u %u %d buf2 %u %u %d", n, buf1->capacity, buf1->len, Zeroed(buf1) ? 1 : 0,
           buf2->capacity, buf2->len, Zeroed(buf2) ? 1 : 0);
    SSL *ssl = static_cast<VaultConnection *>(conn)->ssl;
    unsigned long total = 0;
    unsigned char block[4096];
    int got = 0;
    while (ssl != nullptr && (got = SSL_read(ssl, block, sizeof(block))) > 0) {
        total += static_cast<unsigned long>(got);
    }
    Record("ProcRegisterMsg end %d read %lu", n, total);
    return 0;
}

}  // extern "C"

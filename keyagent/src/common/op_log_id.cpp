// The operation log's id: who runs the agent and from where, built once.
#include <pwd.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "boundsafe.h"
#include "keyagent/ka_log.h"
#include "seam/sysroot.h"

namespace keyagent {
namespace {

// Builds the prefix that KeyGuardOpFileLog puts into operation log lines. The first GetOpLogId or
// InitOpLogId call gathers user, terminal and remote host into g_opLogId, and later calls return
// that same buffer. Whatever cannot be found stays "UnKnown", so a failed lookup never stops
// logging.
constexpr const char *kUnknown = "UnKnown";
constexpr const char *kFallbackId = "[UnKnown(UnKnown)@UnKnown@UnKnown ";
constexpr size_t kMaxUserName = 64;
constexpr int kMaxUtmpRecords = 1024;
constexpr size_t kMaxTtyCompare = 32;
constexpr size_t kMaxHostLen = 63;

char g_opLogId[KA_OP_LOG_ID_MAX] = {0};
std::once_flag g_opLogIdOnce;

void UserOf(uid_t uid, std::string *name, int *id)
{
    struct passwd pwd {};
    struct passwd *result = nullptr;
    char buf[4096];
    *name = kUnknown;
    *id = 0;
    if (zentra_getpwuid_r(uid, &pwd, buf, sizeof(buf), &result) != 0 || result == nullptr) {
        return;
    }
    *id = static_cast<int>(result->pw_uid);
    if (result->pw_name == nullptr || strnlen(result->pw_name, kMaxUserName) >= kMaxUserName) {
        printf("Warn: Failed to set user name.\n");
        return;
    }
    *name = result->pw_name;
}

// The remote host of the login on this terminal, from the login records.
std::string HostOf(const std::string &tty)
{
    // Login records name the terminal without its directory, so "/dev/pts/3" is compared as
    // "pts/3".
    std::string term = tty.compare(0, 5, "/dev/") == 0 ? tty.substr(5) : tty;
    FILE *f = fopen(zentra::SysPath("/var/run/utmp").c_str(), "rb");
    if (f == nullptr) {
        return kUnknown;
    }
    std::string host = kUnknown;
    struct utmp rec {};
    for (int i = 0; i < kMaxUtmpRecords && fread(&rec, sizeof(rec), 1, f) == 1; ++i) {
        if (rec.ut_type != USER_PROCESS) {
            continue;
        }
        size_t lineLen = strnlen(rec.ut_line, std::min(sizeof(rec.ut_line), kMaxTtyCompare));
        if (lineLen == 0 || term.size() < lineLen || term.compare(0, lineLen, rec.ut_line, lineLen) != 0) {
            continue;
        }
        // ut_host need not end in a NUL, hence the bounded length. A record with an empty host or
        // one over 63 bytes is passed over and the search goes on.
        size_t hostLen = strnlen(rec.ut_host, sizeof(rec.ut_host));
        if (hostLen < 1 || hostLen > kMaxHostLen) {
            continue;
        }
        host.assign(rec.ut_host, hostLen);
        break;
    }
    fclose(f);
    return host;
}

void BuildOpLogId()
{
    std::string user;
    int uid = 0;
    UserOf(zentra_getuid(), &user, &uid);
    std::string tty = kUnknown;
    std::string host = kUnknown;
    char ttyBuf[256] = {0};
    // Without a terminal on standard input, as in a daemon, both tty and host stay "UnKnown" and
    // the login records are not read.
    if (ttyname_r(STDIN_FILENO, ttyBuf, sizeof(ttyBuf)) == 0 && ttyBuf[0] != '\0') {
        tty = ttyBuf;
        host = HostOf(tty);
    }
    if (sprintf_s(g_opLogId, sizeof(g_opLogId), "[%s(%d)@%s@%s] ", user.c_str(), uid, host.c_str(), tty.c_str()) <
        0) {
        printf("Warn: Failed to format operation log id.\n");
        strcpy_s(g_opLogId, sizeof(g_opLogId), kFallbackId);
    }
}

}  // namespace
}  // namespace keyagent

extern "C" {

void InitOpLogId(void)
{
    // Threads arriving during the first call wait until the id is complete, so g_opLogId can be
    // read afterwards without a lock.
    std::call_once(keyagent::g_opLogIdOnce, keyagent::BuildOpLogId);
}

const char *GetOpLogId(void)
{
    InitOpLogId();
    return keyagent::g_opLogId;
}

}  // extern "C"

// The exported dump functions and the consumer registration.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "dump_internal.h"
#include "zdx_log.h"

namespace Zdx {

// An unset variable, a failed read and a variable set to nothing all come back as the empty
// string, so callers cannot tell them apart.
std::string SysUtils::GetEnv(const std::string &name)
{
    constexpr uint32_t ENV_BUF = 4095;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[ENV_BUF]());
    if (buf == nullptr || mmGetEnv(name.c_str(), buf.get(), ENV_BUF) != 0) {
        return "";
    }
    return buf.get();
}

std::string SysUtils::GetCurrentWorkDir()
{
    constexpr int32_t CWD_BUF = 4096;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[CWD_BUF]());
    if (buf == nullptr || mmGetCwd(buf.get(), CWD_BUF) != 0) {
        return "";
    }
    return buf.get();
}

std::string SysUtils::GetPid()
{
    pid_t pid = mmGetPid();
    // An empty pid keeps IdeDumpStart out of local mode: it compares the pid with a suffix that
    // must hold at least one character.
    return pid == -1 ? "" : std::to_string(pid);
}

namespace {

// Local time of the moment as "%Y%m%d%H%M%S" and its milliseconds; false
// when the clock or the calendar fails.
bool LocalNow(std::string *text, int64_t *millis)
{
    mmTimeval tv{};
    if (mmGetTimeOfDay(&tv, nullptr) != 0) {
        return false;
    }
    time_t secs = static_cast<time_t>(tv.tv_sec);
    mmDateTime dt{};
    if (mmLocalTimeR(&secs, &dt) != 0) {
        return false;
    }
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", dt.wYear, dt.wMonth, dt.wDay, dt.wHour, dt.wMinute,
                  dt.wSecond);
    *text = buf;
    *millis = tv.tv_usec / 1000;
    return true;
}

}  // namespace

uint64_t SysUtils::GetTimestamp()
{
    mmTimeval tv{};
    if (mmGetTimeOfDay(&tv, nullptr) != 0) {
        return 0;
    }
    // The seconds are widened to 64 bits before the multiplication, so the product is not cut to a
    // narrower type.
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

std::string SysUtils::GetCurrentTime()
{
    std::string text;
    int64_t millis = 0;
    return LocalNow(&text, &millis) ? text : "";
}

std::string SysUtils::GetCurrentTimeWithMillisecond()
{
    std::string text;
    int64_t millis = 0;
    if (!LocalNow(&text, &millis)) {
        // The fallback has the same 17 digits as a real stamp, so the length of the result does
        // not depend on whether the clock worked.
        return DEFAULT_MILLISECOND_TIME;
    }
    char ms[8];
    // Zero padding keeps the width fixed: 7 ms is appended as "007", after the 14 digits of date
    // and time.
    std::snprintf(ms, sizeof(ms), "%03d", static_cast<int>(millis));
    return text + ms;
}

}  // namespace Zdx

namespace {

// The one registration of the process, whichever ZdxDumpProcess it is made
// through.
struct DumpConsumer {
    std::mutex lock;  // guards callback and registered
    ZdxDumpProcess::Callback callback;
    bool registered = false;
};

DumpConsumer &Consumer()
{
    static DumpConsumer *consumer = new DumpConsumer;  // the record thread may outlive static destruction
    return *consumer;
}

}  // namespace

ZdxDumpProcess &ZdxDumpProcess::Instance()
{
    static ZdxDumpProcess instance;
    return instance;
}

void ZdxDumpProcess::MessageCallbackRegister(const Callback &callback)
{
    DumpConsumer &c = Consumer();
    std::lock_guard<std::mutex> g(c.lock);
    // The first registration wins. To replace a consumer, unregister the old one first; a second
    // call only logs.
    if (c.registered) {
        ZDX_LOGE("MessageCallback function has been registered, The registration does not take effect.");
        return;
    }
    c.callback = callback;
    // The flag is kept apart from the callback because an empty std::function can be registered
    // too. Registered() is then true while Current() is empty, and the record thread drops such
    // chunks instead of writing them to disk.
    c.registered = true;
}

void ZdxDumpProcess::MessageCallbackUnRegister()
{
    DumpConsumer &c = Consumer();
    std::lock_guard<std::mutex> g(c.lock);
    if (!c.registered) {
        ZDX_LOGW("MessageCallback is not registered!");
        return;
    }
    c.registered = false;
    c.callback = nullptr;
}

// The copy is made under the lock but run by the caller without it, so a consumer may itself
// register or unregister without deadlock. A copy taken just before an unregister can still be
// called after it.
ZdxDumpProcess::Callback ZdxDumpProcess::Current()
{
    DumpConsumer &c = Consumer();
    std::lock_guard<std::mutex> g(c.lock);
    return c.callback;
}

bool ZdxDumpProcess::Registered()
{
    DumpConsumer &c = Consumer();
    std::lock_guard<std::mutex> g(c.lock);
    return c.registered;
}

extern "C" {

IDE_SESSION IdeDumpStart(const char *privInfo)
{
    try {
        std::string pid = Zdx::SysUtils::GetPid();
        std::string info = privInfo != nullptr ? privInfo : "";
        // The whole text after the last semicolon must equal the pid. For process 4321,
        // "host:1;0;4321" selects local mode, while a suffix of "321" or "54321" goes to HDC. Null
        // info becomes the empty string here and ends in HdcDumpStart, which refuses it.
        size_t last = info.rfind(';');
        if (info.size() > pid.size() && last != std::string::npos && last + 1 < info.size() &&
            info.substr(last + 1) == pid) {
            return Zdx::SocDumpStart(privInfo);
        }
        return Zdx::HdcDumpStart(privInfo);
    } catch (...) {
        // No exception may cross the C interface, so whatever is thrown below becomes a null
        // session here and an error code in the two functions that follow.
        return nullptr;
    }
}

IdeErrorT IdeDumpData(IDE_SESSION session, const IdeDumpChunk *dumpChunk)
{
    try {
        // The handle value itself carries the mode: DEFAULT_SOC_SESSION goes to the local
        // functions and every other value, null included, to HDC. IdeDumpEnd must make the same
        // choice.
        if (reinterpret_cast<uintptr_t>(session) == Zdx::DEFAULT_SOC_SESSION) {
            return static_cast<IdeErrorT>(Zdx::SocDumpData(session, dumpChunk));
        }
        return static_cast<IdeErrorT>(Zdx::HdcDumpData(session, dumpChunk));
    } catch (...) {
        return IDE_DAEMON_UNKNOW_ERROR;
    }
}

IdeErrorT IdeDumpEnd(IDE_SESSION session)
{
    try {
        if (reinterpret_cast<uintptr_t>(session) == Zdx::DEFAULT_SOC_SESSION) {
            return static_cast<IdeErrorT>(Zdx::SocDumpEnd(session));
        }
        return static_cast<IdeErrorT>(Zdx::HdcDumpEnd(session));
    } catch (...) {
        return IDE_DAEMON_UNKNOW_ERROR;
    }
}

// Does no work and reports success; the HDC client is opened by HdcDumpStart when it is first
// needed.
int ZdxDataDumpServerInit(void)
{
    return 0;
}

int ZdxDataDumpServerUnInit(void)
{
    return 0;
}

}  // extern "C"

// Local mode: chunks queued for the record thread of this process.
#include <cstring>

#include "dump_internal.h"
#include "seam/sleep.h"
#include "zdx_file_utils.h"
#include "zdx_log.h"
#include "zdx_server_manager.h"

namespace Zdx {

namespace {

// Starts the recorder once per process and stops it at exit.
class ZdxDumpSocHelper {
public:
    // The function-local static is built on the first call, and the language makes that safe when
    // several threads arrive together. Its destructor runs at process exit and stops the recorder
    // through UnInit.
    static ZdxDumpSocHelper &Instance()
    {
        static ZdxDumpSocHelper instance;
        return instance;
    }
    ZdxDumpSocHelper() { (void)ZdxDumpRecord::Instance(); }  // the recorder outlives the helper
    ~ZdxDumpSocHelper() { UnInit(); }

    // The lock is held through both recorder calls, so two concurrent starts cannot launch the
    // thread twice. A failure leaves initialised_ false and the next start tries again; after a
    // success, later pids are ignored.
    bool Init(const std::string &pid)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (initialised_) {
            return true;
        }
        if (ZdxDumpRecord::Instance().Init(pid) != 0) {
            ZDX_LOGE("ZdxDumpRecord init failed.");
            return false;
        }
        if (ZdxDumpRecord::Instance().StartThread() != 0) {
            return false;
        }
        ZDX_LOGI("Zdx soc dump thread has been started.");
        initialised_ = true;
        return true;
    }

    void UnInit()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (initialised_) {
            ZDX_LOGI("start to do soc dump uninit");
            ZdxDumpRecord::Instance().UnInit();
            initialised_ = false;
        }
    }

private:
    std::mutex lock_;  // guards initialised_
    bool initialised_ = false;
};

// Builds a new message on each call, so a retry from DumpWithRetry copies the chunk again. A null
// message means the reason is in err. Otherwise the shared_ptr owns the memory and releases it
// through DumpMessageDeleter.
int DataProcess(const IdeDumpChunk &chunk)
{
    int err = 0;
    MsgProto *raw = BuildDumpMessage(chunk, &err);
    if (raw == nullptr) {
        return err;
    }
    HostDumpDataInfo info{std::shared_ptr<MsgProto>(raw, DumpMessageDeleter()), chunk.bufLen + DUMP_CHUNK_EXTRA};
    if (!ZdxDumpRecord::Instance().RecordDumpDataToQueue(info)) {
        return IDE_DAEMON_DUMP_QUEUE_FULL;
    }
    ZDX_LOGD("dump data process normal");
    return IDE_DAEMON_NONE_ERROR;
}

}  // namespace

void *SocDumpStart(const char *privInfo)
{
    std::string info = privInfo != nullptr ? privInfo : "";
    ZDX_LOGI("Soc dump start, privInfo: %s", info.c_str());
    size_t last = info.rfind(';');
    if (last == std::string::npos) {
        ZDX_LOGE("invalid info str: %s", info.c_str());
        return nullptr;
    }
    if (!ZdxDumpSocHelper::Instance().Init(info.substr(last + 1))) {
        return nullptr;
    }
    std::string hostId, hostPid;
    if (!StringUtils::ParsePrivInfo(info, hostId, hostPid)) {
        ZDX_LOGE("ParseConnectInfo failed");
        return nullptr;
    }
    return reinterpret_cast<void *>(DEFAULT_SOC_SESSION);
}

int SocDumpData(void *session, const IdeDumpChunk *chunk)
{
    return DumpWithRetry(session, chunk, [](const IdeDumpChunk &c) { return DataProcess(c); });
}

// Ending a session leaves the record thread running, because queued chunks may still wait and
// other sessions share it.
int SocDumpEnd(void *session)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    ZDX_LOGI("dump data finish");
    return IDE_DAEMON_NONE_ERROR;
}

}  // namespace Zdx

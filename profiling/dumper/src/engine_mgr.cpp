/*
 * Keeps two tables under one mutex, engines by module name and running jobs by module name, and
 * turns requests for a module into calls on them. Starting goes in two steps, registering the
 * engine and then building and starting a ModuleJob around it; stopping undoes them in reverse.
 * The manager's methods take mtx_ themselves, so the free functions call them one after another
 * and hold no lock in between. Results are plain codes: 0 for success, nonzero for failure.
 */
#include "engine_mgr.h"

#include <exception>
#include <new>

#include "prof_log.h"

namespace Kyprof::Engine {

namespace {
// Matched as a substring, so a longer module name that contains this text is accepted too.
constexpr char SUPPORTED_MODULE[] = "DATA_PREPROCESS";
}  // namespace

// A start that fails leaves the engine registered, so the same name is refused here until UnInit
// has removed it.
int Init(const std::string &module, const EngineIntf *engine)
{
    if (module.empty() || engine == nullptr) {
        PROF_LOGE("Initialization engine failed, module name is empty or engine is nullptr");
        return -1;
    }
    PROF_EVENT("[Init]Received request to init engine %s", module.c_str());
    try {
        if (EngineMgr::instance()->Init(module, engine) != 0) {
            PROF_LOGE("EngineMgr::Init failed");
            return -1;
        }
        return EngineMgr::instance()->ProfStart(module);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
}

int UnInit(const std::string &module)
{
    if (module.empty()) {
        PROF_LOGE("Failed to UnInit the engine, module name is empty or engine is nullptr");
        return -1;
    }
    PROF_EVENT("[UnInit]Received request to uninit engine %s", module.c_str());
    try {
        // The job gives its plug-in back through the engine, so it must stop before the engine is
        // dropped. Both calls run before either result is looked at, so a failed stop still frees
        // the name.
        const int stopped = EngineMgr::instance()->ProfStop(module);
        const int removed = EngineMgr::instance()->UnInit(module);
        if (stopped == -1 || removed == -1) {
            PROF_LOGE("EngineMgr::UnInit failed");
            return -1;
        }
        return 0;
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
}

int EngineMgr::Init(const std::string &module, const EngineIntf *engine)
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (module.find(SUPPORTED_MODULE) == std::string::npos) {
        PROF_LOGE("Initialization failed, module %s is not supported", module.c_str());
        return -1;
    }
    if (engine == nullptr) {
        return -1;
    }
    // A duplicate name is refused and the first engine stays, since a running job may be using it.
    if (engines_.count(module) != 0) {
        PROF_LOGE("Module %s has been initialized, cannot initialize a module with the same name.", module.c_str());
        return -1;
    }
    engines_.emplace(module, engine);
    PROF_LOGI("Initialized module %s successfully.", module.c_str());
    return 0;
}

int EngineMgr::UnInit(const std::string &module)
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (module.empty()) {
        return -1;
    }
    // erase returns the number of entries removed, so 0 means the name was not registered.
    if (engines_.erase(module) != 0) {
        PROF_LOGI("UnInit module %s successfully.", module.c_str());
        return 0;
    }
    PROF_LOGE("Module %s has been de-initialized.", module.c_str());
    return -1;
}

// CreatePlugin and the plug-in's Init run inside this call with mtx_ held. They must not call back
// into the manager on the same thread, because std::mutex cannot be locked twice.
int EngineMgr::ProfStart(const std::string &module)
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (jobs_.count(module) != 0) {
        PROF_LOGE("Find the module:%s in jobs_", module.c_str());
        return -1;
    }
    const auto engine = engines_.find(module);
    if (engine == engines_.end()) {
        PROF_LOGE("Cannot find the module:%s in engines_", module.c_str());
        return -1;
    }
    std::shared_ptr<ModuleJob> job;
    try {
        // The caller hands its engine over as a const pointer but keeps it
        // mutable: making and taking back plug-ins changes it.
        job = std::make_shared<ModuleJob>(module, const_cast<EngineIntf &>(*engine->second));
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    // The job is stored before it starts and stays stored if the start fails; ProfStop clears the
    // entry.
    jobs_[module] = job;
    return job->ProfStart();
}

int EngineMgr::ProfConfig(const std::string &module, const std::shared_ptr<ProfilerJobConfig> &config)
{
    std::lock_guard<std::mutex> hold(mtx_);
    const auto job = jobs_.find(module);
    if (job == jobs_.end()) {
        PROF_LOGE("Cannot find the module:%s in jobs_", module.c_str());
        return -1;
    }
    if (job->second == nullptr) {
        PROF_LOGE("job->sencod is nullptr");
        return -1;
    }
    // Holding the lock during the call keeps ProfStop from releasing the plug-in while it takes
    // the new config.
    return job->second->ProfConfig(config);
}

int EngineMgr::ProfStop(const std::string &module)
{
    std::lock_guard<std::mutex> hold(mtx_);
    const auto job = jobs_.find(module);
    if (job == jobs_.end()) {
        PROF_LOGE("cannot find the module:%s in jobs_", module.c_str());
        return -1;
    }
    int ret = -1;
    if (job->second == nullptr) {
        PROF_LOGE("job->second is nullptr");
    } else {
        ret = job->second->ProfStop();
    }
    // The entry goes whatever the stop returned, so the module can be started again.
    jobs_.erase(job);
    return ret;
}

int EngineMgr::ConfigHandler(const std::string &module, const std::shared_ptr<ProfilerJobConfig> &config)
{
    if (module.empty() || config == nullptr) {
        PROF_LOGE("Input parameter is error, module name is empty or config is nullptr");
        return -1;
    }
    try {
        return instance()->ProfConfig(module, config);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
}

}  // namespace Kyprof::Engine

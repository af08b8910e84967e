/*
 * Runs the profiling session of one module by tying together a dumper, which carries data out, and
 * a plug-in, which the engine makes. The dumper starts first and is handed to the plug-in as its
 * reporter; stopping takes the plug-in down first and the dumper after it. isStarted_ turns true
 * once the plug-in's Init succeeds and guards stopping and configuring.
 */
#include <exception>
#include <new>

#include "engine_mgr.h"
#include "prof_log.h"

namespace Kyprof::Engine {

ModuleJob::ModuleJob(const std::string &module, EngineIntf &engine) : module_(module), engine_(engine) {}

ModuleJob::~ModuleJob()
{
    // A session still running is stopped here, which calls into engine_, so the engine has to
    // outlive the job.
    if (isStarted_) {
        (void)ProfStop();
    }
}

std::shared_ptr<DataDumper> ModuleJob::CreateDumper(const std::string &module) const
{
    PROF_LOGI("CreateDumper NotInProcessDumper, module:%s", module.c_str());
    try {
        return std::make_shared<RpcDumper>(module);
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return nullptr;
    }
}

int ModuleJob::ProfStart()
{
    PROF_LOGI("ModuleJob, module:%s ProfStart", module_.c_str());
    if (isStarted_) {
        PROF_LOGW("This module has been started, needn't start again");
        return 0;
    }
    reporter_ = CreateDumper(module_);
    if (reporter_ == nullptr) {
        PROF_LOGE("Failed to create reporter %s", module_.c_str());
        return -1;
    }
    PROF_LOGI("The report %s is created successfully.", module_.c_str());
    // The reporter must be running before the plug-in sees it, since the plug-in may report from
    // its Init onwards.
    const int started = reporter_->Start();
    if (started != 0) {
        reporter_.reset();
        PROF_LOGE("Reporter Start failed");
        return started;
    }
    if (StartPlugin() != 0) {
        // A plug-in failure undoes the reporter's start. A failing Stop is just logged, as the
        // start has failed already.
        if (reporter_->Stop() != 0) {
            PROF_LOGE("%s reporter stop failed", module_.c_str());
        }
        reporter_.reset();
        PROF_LOGE("Engine CreatePlugin failed, please check the plugin code");
        return -1;
    }
    return 0;
}

int ModuleJob::StartPlugin()
{
    plugin_ = engine_.CreatePlugin();
    if (plugin_ == nullptr) {
        PROF_LOGE("Engine CreatePlugin failed, please check the plugin code");
        return -1;
    }
    // The plug-in gets a bare pointer while reporter_ keeps ownership, so it must not use the
    // pointer after its UnInit.
    Reporter *reporter = reporter_ == nullptr ? nullptr : static_cast<Reporter *>(reporter_.get());
    if (plugin_->Init(reporter) == 0) {
        isStarted_ = true;
        PROF_LOGI("Plug-in started successfully, module is %s", module_.c_str());
        return 0;
    }
    PROF_LOGE("Plugin Init failed, please check the plugin code");
    // A plug-in whose Init failed goes back to the engine that made it, without a call to its
    // UnInit.
    if (engine_.ReleasePlugin(plugin_) == 0) {
        plugin_ = nullptr;
        PROF_LOGI("Engine ReleasePlugin successfully.");
    } else {
        PROF_LOGE("Engine ReleasePlugin failed, please check the plugin code");
    }
    return -1;
}

int ModuleJob::StopPlugin()
{
    if (plugin_ == nullptr) {
        PROF_LOGW("ModuleJob plugin_ is NULL");
        return -1;
    }
    int ret = 0;
    if (plugin_->UnInit() != 0) {
        PROF_LOGE("Plugin UnInit failed, please check the plugin code");
        ret = -1;
    } else {
        PROF_LOGI("Plugin UnInit Success.");
    }
    // The release is tried even when UnInit failed; either failure makes the result -1.
    if (engine_.ReleasePlugin(plugin_) != 0) {
        PROF_LOGE("Engine ReleasePlugin failed, please check the plugin code");
        ret = -1;
    } else {
        PROF_LOGI("Engine ReleasePlugin Success.");
    }
    if (ret == 0) {
        plugin_ = nullptr;
    }
    return ret;
}

int ModuleJob::ProfStop()
{
    PROF_LOGI("ModuleJob, module:%s ProfStop", module_.c_str());
    if (!isStarted_) {
        PROF_LOGW("ModuleJob not started, so needn't to stop");
        return -1;
    }
    // The plug-in stops while the reporter still runs, so what it reports during UnInit has
    // somewhere to go.
    const int ret = StopPlugin();
    if (reporter_ != nullptr && reporter_->Stop() != 0) {
        PROF_LOGE("reporter_ stop failed. %s", module_.c_str());
    }
    reporter_.reset();
    // Cleared even after a failure, so the destructor does not stop the session a second time.
    isStarted_ = false;
    return ret;
}

int ModuleJob::ProfConfig(const std::shared_ptr<ProfilerJobConfig> &config)
{
    // isStarted_ also vouches for plugin_ being set, which the OnNewConfig call below relies on.
    if (config == nullptr || !isStarted_) {
        PROF_LOGE("Input parameter config is nullptr or module isn't started");
        return -1;
    }
    const auto modules = config->modules;
    const auto found = modules.find(module_);
    if (found == modules.end()) {
        PROF_LOGE("Cannot find the module info in the config");
        return -1;
    }
    std::shared_ptr<ModuleJobConfig> jobConfig;
    try {
        jobConfig = std::make_shared<ModuleJobConfig>();
        jobConfig->switches = found->second.switches;
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    PROF_LOGI("Call OnNewConfig to config module:%s", module_.c_str());
    // The config object is freed when this method returns, so the plug-in must copy whatever it
    // wants to keep.
    const int ret = plugin_->OnNewConfig(jobConfig.get());
    if (ret != 0) {
        PROF_LOGW("Plugin OnNewConfig failed, please check the plugin code");
    }
    return ret;
}

}  // namespace Kyprof::Engine

// Plug-in engines: a framework process profiles one of its modules by
// registering an engine object of its own under the module's dumper name
// ({module}-{hostPid}-{devId}). Starting the module's job opens an RPC dumper
// to the host first, then lets the engine make a plug-in that reports through
// the dumper's Reporter; stopping releases the plug-in first, then drains and
// closes the dumper. Engines and plug-ins are the framework's; the library
// only calls them.
#ifndef DEVPROF_ENGINE_MGR_H
#define DEVPROF_ENGINE_MGR_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rpc_dumper.h"
#include "singleton.h"

namespace Kyprof::Engine {

struct ModuleConfig {
    std::map<std::string, std::string> switches;
};

struct ProfilerJobConfig {
    std::map<std::string, ModuleConfig> modules;
};

struct ModuleJobConfig {
    std::map<std::string, std::string> switches;
};

class PluginIntf {
public:
    virtual ~PluginIntf() = default;
    // Start reporting through reporter: 0 on success.
    virtual int Init(Reporter *reporter) = 0;
    // The configuration is valid only during the call.
    virtual int OnNewConfig(ModuleJobConfig *config) = 0;
    virtual int UnInit() = 0;
};

class EngineIntf {
public:
    virtual ~EngineIntf() = default;
    virtual PluginIntf *CreatePlugin() = 0;
    virtual int ReleasePlugin(PluginIntf *plugin) = 0;
};

// The exported entry points: 0, or -1 (never an exception).
int Init(const std::string &module, const EngineIntf *engine);
int UnInit(const std::string &module);

class ModuleJob {
public:
    ModuleJob(const std::string &module, EngineIntf &engine);
    virtual ~ModuleJob();
    ModuleJob(const ModuleJob &) = delete;
    ModuleJob &operator=(const ModuleJob &) = delete;

    int ProfStart();
    int ProfConfig(const std::shared_ptr<ProfilerJobConfig> &config);
    int ProfStop();

private:
    std::shared_ptr<DataDumper> CreateDumper(const std::string &module) const;
    int StartPlugin();
    int StopPlugin();

    std::string module_;
    EngineIntf &engine_;
    PluginIntf *plugin_ = nullptr;
    bool isStarted_ = false;
    std::shared_ptr<DataDumper> reporter_;
};

class EngineMgr : public analysis::vtvp::common::singleton::Singleton<EngineMgr> {
public:
    ~EngineMgr() override = default;

    int Init(const std::string &module, const EngineIntf *engine);
    int UnInit(const std::string &module);
    int ProfStart(const std::string &module);
    int ProfConfig(const std::string &module, const std::shared_ptr<ProfilerJobConfig> &config);
    int ProfStop(const std::string &module);

    // Hands a new configuration to the module's running plug-in.
    static int ConfigHandler(const std::string &module, const std::shared_ptr<ProfilerJobConfig> &config);

private:
    std::map<std::string, const EngineIntf *> engines_;
    std::map<std::string, std::shared_ptr<ModuleJob>> jobs_;
    std::mutex mtx_;  // held by every operation from start to end
};

}  // namespace Kyprof::Engine

#endif

// Plug-in engines and module jobs against a host process: a framework's
// engine registered under a module's dumper name, its plug-in reporting
// through the module's dumper to prof_host_receiver, configuration, stops
// and the refusals. Each test runs in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_mgr.h"
#include "host_receiver_fixture.h"

namespace {

using namespace Kyprof::Engine;

// What the framework's plug-in saw and how it answers.
struct PluginScript {
    // The three results are what the plug-in answers, 0 meaning success. A test may change them
    // between calls, because the plug-in reads them afresh each time.
    int initResult = 0;
    int configResult = 0;
    int unInitResult = 0;
    int records = 3;  // reported from Init, tag "t1", 10 bytes each
    // Only noted, not owned; it stays null if Init was never called or was handed no reporter.
    Reporter *reporter = nullptr;
    std::vector<std::map<std::string, std::string>> configs;
    int unInits = 0;
};

class TestPlugin : public PluginIntf {
public:
    explicit TestPlugin(PluginScript &script) : script_(script) {}
    // Reports from within Init, so records flow before the start of the module has even returned.
    // A scripted failure leaves before the first record, and a failing Report turns into a failed
    // Init.
    int Init(Reporter *reporter) override
    {
        script_.reporter = reporter;
        if (script_.initResult != 0 || reporter == nullptr) {
            return script_.initResult;
        }
        for (int i = 0; i < script_.records; ++i) {
            // The buffer lives for one pass only, so the file content checked later also depends
            // on Report being done with the bytes when it returns.
            unsigned char bytes[10];
            // Record i is filled with the letter 'a' + i: three records give ten a, ten b and ten
            // c, which makes order and loss visible in the host's file.
            std::memset(bytes, 'a' + i, sizeof(bytes));
            ReporterData record{};
            std::strcpy(record.tag, "t1");
            record.dataLen = sizeof(bytes);
            record.data = bytes;
            if (reporter->Report(&record) != 0) {
                return -1;
            }
        }
        return 0;
    }
    int OnNewConfig(ModuleJobConfig *config) override
    {
        script_.configs.push_back(config->switches);
        return script_.configResult;
    }
    int UnInit() override
    {
        ++script_.unInits;
        return script_.unInitResult;
    }

private:
    // A reference, so the test sees what the plug-in recorded even after the plug-in is deleted.
    // The script must outlive the plug-in.
    PluginScript &script_;
};

class TestEngine : public EngineIntf {
public:
    // Ownership goes out with the raw pointer and comes back through ReleasePlugin.
    PluginIntf *CreatePlugin() override
    {
        ++created;
        return makesPlugins ? new TestPlugin(script) : nullptr;
    }
    // A refused release still has to put the plug-in somewhere: kept takes it over, so it is freed
    // with the engine instead of leaking.
    int ReleasePlugin(PluginIntf *plugin) override
    {
        ++released;
        if (releaseResult != 0) {
            kept.reset(plugin);
            return releaseResult;
        }
        delete plugin;
        return 0;
    }

    PluginScript script;
    bool makesPlugins = true;
    int releaseResult = 0;
    int created = 0;
    int released = 0;
    // Declared after script and therefore destroyed before it, since the plug-in held here refers
    // to the script.
    std::unique_ptr<PluginIntf> kept;
};

class EngineMgrTest : public devproftest::HostReceiverTest {
protected:
    // The process id in the name selects the host process that the module's dumper connects to, so
    // tests pass the receiver's id.
    static std::string Name(int hostPid, const std::string &module = "DATA_PREPROCESS")
    {
        return module + "-" + std::to_string(hostPid) + "-0";
    }
    // The switches are filed under the full module name. ConfigHandler looks up its own name
    // there, so a config made for another name counts as having no entry.
    static std::shared_ptr<ProfilerJobConfig> Config(const std::string &module)
    {
        auto config = std::make_shared<ProfilerJobConfig>();
        config->modules[module].switches = {{"aicpu", "on"}, {"interval", "20"}};
        return config;
    }
    TestEngine engine_;
};

TEST_F(EngineMgrTest, PluginReportsReachTheHostAndConfigurationReachesThePlugin)
{
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    const std::string name = Name(pid);
    ASSERT_EQ(Init(name, &engine_), 0);
    EXPECT_NE(engine_.script.reporter, nullptr);
    EXPECT_FALSE(LogWith("Plug-in started successfully, module is " + name).empty());
    // The name stays taken while its job is stored, even when the same engine is offered again.
    EXPECT_EQ(Init(name, &engine_), -1);
    EXPECT_FALSE(
        LogWith("Module " + name + " has been initialized, cannot initialize a module with the same name.").empty());

    EXPECT_EQ(EngineMgr::ConfigHandler(name, Config(name)), 0);
    ASSERT_EQ(engine_.script.configs.size(), 1u);
    EXPECT_EQ(engine_.script.configs[0].at("interval"), "20");
    engine_.script.configResult = 7;
    EXPECT_EQ(EngineMgr::ConfigHandler(name, Config(name)), 7);  // the plug-in's own result
    EXPECT_EQ(EngineMgr::ConfigHandler(name, Config("DATA_PREPROCESS-1-1")), -1);
    EXPECT_FALSE(LogWith("Cannot find the module info in the config").empty());
    EXPECT_EQ(EngineMgr::ConfigHandler(name, nullptr), -1);
    EXPECT_EQ(EngineMgr::ConfigHandler("", Config(name)), -1);

    // The module has to stop before the receiver is joined and its file read: stopping drains the
    // dumper, and joining makes sure that the host has finished writing.
    ASSERT_EQ(UnInit(name), 0);
    EXPECT_EQ(engine_.script.unInits, 1);
    EXPECT_EQ(engine_.released, 1);
    JoinReceiver(pid);
    EXPECT_EQ(receiverResult_.exitStatus, 0) << receiverResult_.err;
    // The dumper drained what the plug-in reported before it closed.
    EXPECT_EQ(tree_.ReadFile("/host/DATA_PREPROCESS.t1.bin"),
              std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c'));
    EXPECT_EQ(EngineMgr::ConfigHandler(name, Config(name)), -1);
    EXPECT_FALSE(LogWith("Cannot find the module:" + name + " in jobs_").empty());
}

TEST_F(EngineMgrTest, RefusedNamesAndEngines)
{
    EXPECT_EQ(Init("", &engine_), -1);
    EXPECT_EQ(Init("DATA_PREPROCESS-1-0", nullptr), -1);
    // An empty name and a null engine share one message, hence two lines.
    EXPECT_EQ(LogWith("Initialization engine failed, module name is empty or engine is nullptr").size(), 2u);
    EXPECT_EQ(Init("FRAMEWORK-1-0", &engine_), -1);
    EXPECT_FALSE(LogWith("Initialization failed, module FRAMEWORK-1-0 is not supported").empty());
    // The module name is checked before the engine is asked for a plug-in.
    EXPECT_EQ(engine_.created, 0);

    // Nothing was stored, and a name never registered cannot be uninitialised.
    EXPECT_EQ(UnInit("FRAMEWORK-1-0"), -1);
    EXPECT_FALSE(LogWith("cannot find the module:FRAMEWORK-1-0 in jobs_").empty());
    EXPECT_FALSE(LogWith("Module FRAMEWORK-1-0 has been de-initialized.").empty());
    EXPECT_EQ(UnInit(""), -1);
}

TEST_F(EngineMgrTest, FailedPluginStartsReleaseThePluginAndStopTheDumper)
{
    // With no plug-in there is nothing to hand back, so released stays 0. With a failing Init the
    // plug-in is released once, whether or not the engine accepts it.
    struct Case {
        bool makesPlugins;
        int initResult;
        int releaseResult;
        int released;
        const char *line;
    } cases[] = {
        {false, 0, 0, 0, "Engine CreatePlugin failed, please check the plugin code"},
        {true, 5, 0, 1, "Engine ReleasePlugin successfully."},
        {true, 5, 1, 1, "Engine ReleasePlugin failed, please check the plugin code"},
    };
    // Each case connects a dumper of its own before the plug-in fails, so the receiver is started
    // for three.
    const int pid = StartReceiver(static_cast<int>(std::size(cases)));
    ASSERT_GT(pid, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, lines left by an earlier case could satisfy the checks of this one.
        ClearLog();
        TestEngine engine;
        engine.makesPlugins = c.makesPlugins;
        engine.script.initResult = c.initResult;
        engine.releaseResult = c.releaseResult;
        // The name is the same in every pass. That works only because UnInit at the end of the
        // pass before removed the failed job.
        const std::string name = Name(pid);
        EXPECT_EQ(Init(name, &engine), -1);
        EXPECT_EQ(engine.released, c.released);
        EXPECT_FALSE(LogWith(c.line).empty());
        // The start failed after the job was stored: a second Init is a
        // duplicate, configuration finds no started module.
        EXPECT_EQ(Init(name, &engine), -1);
        EXPECT_EQ(EngineMgr::ConfigHandler(name, Config(name)), -1);
        EXPECT_FALSE(LogWith("Input parameter config is nullptr or module isn't started").empty());
        // UnInit reports the job that never started but clears both maps.
        EXPECT_EQ(UnInit(name), -1);
        EXPECT_FALSE(LogWith("ModuleJob not started, so needn't to stop").empty());
        // Again -1, but for another reason: the first call found a job that hadn't started, this
        // one finds no job. Only the log tells them apart.
        EXPECT_EQ(UnInit(name), -1);
        EXPECT_FALSE(LogWith("Module " + name + " has been de-initialized.").empty());
    }
    JoinReceiver(pid);
    EXPECT_EQ(receiverResult_.exitStatus, 0) << receiverResult_.err;
    // Each dumper was stopped again: every session was closed.
    int closed = 0;
    for (const auto &line : ReceiverLines()) {
        closed += line == "closed" ? 1 : 0;
    }
    EXPECT_EQ(closed, static_cast<int>(std::size(cases)));
}

TEST_F(EngineMgrTest, NoHostProcessMeansNoJob)
{
    const std::string name = Name(getpid());  // nobody serves this process id
    EXPECT_EQ(Init(name, &engine_), -1);
    EXPECT_FALSE(LogWith("Reporter Start failed").empty());
    // The reporter is started before the plug-in is created, so without a host the engine is never
    // called.
    EXPECT_EQ(engine_.created, 0);
    EXPECT_EQ(UnInit(name), -1);
    EXPECT_EQ(UnInit(name), -1);
}

TEST_F(EngineMgrTest, PluginStopFailuresAreReported)
{
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    const std::string name = Name(pid);
    engine_.script.unInitResult = 1;
    ASSERT_EQ(Init(name, &engine_), 0);
    // The plug-in's 1 comes out as -1, unlike ConfigHandler, which passes the plug-in's result
    // through unchanged.
    EXPECT_EQ(UnInit(name), -1);
    EXPECT_FALSE(LogWith("Plugin UnInit failed, please check the plugin code").empty());
    EXPECT_EQ(engine_.released, 1);  // handed back all the same
    JoinReceiver(pid);
    // Both maps are clear.
    EXPECT_EQ(UnInit(name), -1);
    EXPECT_FALSE(LogWith("Module " + name + " has been de-initialized.").empty());
}

}  // namespace

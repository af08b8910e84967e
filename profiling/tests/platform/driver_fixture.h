// Tests of the chip and driver layer run against the driver stand-in: each
// test describes its machine in a temporary tree and may force driver
// results; the configuration manager rereads the chip type on request.
#ifndef DEVPROF_TESTS_DRIVER_FIXTURE_H
#define DEVPROF_TESTS_DRIVER_FIXTURE_H

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config_manager.h"
#include "platform.h"
#include "platform_interface.h"
#include "../prof_log_fixture.h"
#include "testsupport/sysroot.h"

namespace devproftest {

// A chip description as a registering outside library would give one.
class TestChip : public ::Vtvp::Collect::Platform::PlatformInterface {
public:
    TestChip(std::set<::Vtvp::Collect::Platform::PlatformFeature> features, uint16_t monitors)
        : monitors_(monitors)
    {
        supportFeatures_ = std::move(features);
    }
    uint16_t GetMaxMonitorNumber() const override { return monitors_; }

private:
    uint16_t monitors_;
};

class DriverTest : public ProfLogTest {
protected:
    DriverTest() { UseMachine(""); }
    ~DriverTest() override { ForgetChips(); }

    // The driver reports platform type `type`, and a chip description with
    // these features and monitors is registered for it and loaded.
    void DescribeChip(int type, std::set<::Vtvp::Collect::Platform::PlatformFeature> features,
                      uint16_t monitors = 8, const std::string &machineKeys = "")
    {
        ForgetChips();
        UseMachine(ChipsOfType(type, 1, machineKeys));
        RereadChip();
        ::Vtvp::Collect::Platform::PlatformReflection::platformMap_[
            static_cast<::Vtvp::Collect::Platform::PlatformTypeEnum>(type)] = [features, monitors] {
            return std::make_shared<TestChip>(features, monitors);
        };
        Analysis::Vtvp::Common::Platform::Platform::instance()->Init();
    }

    // No chip description; the driver reports platform type `type`.
    void ForgetChips(int type = 0, const std::string &machineKeys = "")
    {
        ::Vtvp::Collect::Platform::PlatformReflection::platformMap_.clear();
        Analysis::Vtvp::Common::Platform::Platform::instance()->Uninit();
        UseMachine(ChipsOfType(type, 1, machineKeys));
        RereadChip();
    }

    // Every stand-in call from now on goes into this test's call log.
    void LogCalls()
    {
        callLog_ = std::make_unique<testsupport::ScopedEnv>("ZENTRA_SIM_CALL_LOG", tree_.Path("/calls.log"));
    }

    // Call log lines of `function` ("<function> <arguments...> => <result>").
    std::vector<std::string> Calls(const std::string &function) const
    {
        std::ifstream in(tree_.Path("/calls.log"));
        std::vector<std::string> hits;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(function + " ", 0) == 0) {
                hits.push_back(line);
            }
        }
        return hits;
    }

    // A machine description of its own for this test.
    void UseMachine(const std::string &text)
    {
        const std::string path = "/machine" + std::to_string(++machines_) + ".machine";
        tree_.WriteFile(path, text);
        machine_.reset();
        machine_ = std::make_unique<testsupport::ScopedEnv>("ZENTRA_SIM_MACHINE", tree_.Path(path));
    }

    // Driver results forced over the description ("fn=code,fn@dev=code").
    void Force(const std::string &items)
    {
        force_.reset();
        force_ = std::make_unique<testsupport::ScopedEnv>("ZENTRA_SIM_FORCE", items);
    }

    // A machine whose chips report `type` as their platform type; the other
    // keys go into [machine], where every chip finds them.
    static std::string ChipsOfType(int type, int chips = 1, const std::string &machineKeys = "")
    {
        std::string text = "[machine]\nhal_info.0.1 = " + std::to_string(type << 8) + "\n" + machineKeys;
        for (int i = 0; i < chips; ++i) {
            text += "[chip " + std::to_string(i) + "]\n";
        }
        return text;
    }

    // The configuration manager reads the driver again.
    static int RereadChip()
    {
        auto *config = Analysis::Vtvp::Common::Config::ConfigManager::instance();
        config->Uninit();
        return config->Init();
    }

private:
    int machines_ = 0;
    std::unique_ptr<testsupport::ScopedEnv> machine_;
    std::unique_ptr<testsupport::ScopedEnv> force_;
    std::unique_ptr<testsupport::ScopedEnv> callLog_;
};

}  // namespace devproftest

#endif

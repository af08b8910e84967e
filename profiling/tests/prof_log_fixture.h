// Tests of the profiling library read what it logged: a temporary tree holds
// the log file the device logging library writes (ZENTRA_SIM_YLOG) and any
// files a test needs.
#ifndef DEVPROF_TESTS_PROF_LOG_FIXTURE_H
#define DEVPROF_TESTS_PROF_LOG_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport/sysroot.h"

namespace devproftest {

class ProfLogTest : public ::testing::Test {
protected:
    ProfLogTest()
        : logPath_(tree_.Path("/prof.log")),
          logEnv_("ZENTRA_SIM_YLOG", logPath_),
          levelEnv_("ZENTRA_SIM_YLOG_LEVEL", std::string("0"))
    {
    }

    std::vector<std::string> LogLines() const
    {
        std::ifstream in(logPath_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Lines containing `text`.
    std::vector<std::string> LogWith(const std::string &text) const
    {
        std::vector<std::string> hits;
        for (const auto &line : LogLines()) {
            if (line.find(text) != std::string::npos) {
                hits.push_back(line);
            }
        }
        return hits;
    }

    void ClearLog() const { std::ofstream(logPath_, std::ios::trunc); }

    testsupport::Sysroot tree_;
    std::string logPath_;
    testsupport::ScopedEnv logEnv_;
    testsupport::ScopedEnv levelEnv_;
};

}  // namespace devproftest

#endif

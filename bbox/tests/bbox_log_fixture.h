// Collects the dump log of one test in a file of a temporary tree.
#ifndef BBOX_TESTS_BBOX_LOG_FIXTURE_H
#define BBOX_TESTS_BBOX_LOG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "bbox_log.h"
#include "testsupport/sysroot.h"

namespace bbox_test {

class LogCapture {
public:
    explicit LogCapture(uint32_t level = BBOX_LOG_INFO)
    {
        BboxDumpLogSetLogConfig(1, level);
        testing::internal::CaptureStdout();  // the "create dump log" line
        BboxDumpLogOpenStream(root.Root().c_str(), "dump.log");
        testing::internal::GetCapturedStdout();
    }
    ~LogCapture()
    {
        BboxDumpLogCloseStream();
        BboxDumpLogSetLogConfig(0, BBOX_LOG_INFO);
    }

    std::string Text() const { return root.Exists("/dump.log") ? root.ReadFile("/dump.log") : ""; }
    bool Has(const std::string &text) const { return Text().find(text) != std::string::npos; }

    testsupport::Sysroot root;
};

}  // namespace bbox_test

#endif

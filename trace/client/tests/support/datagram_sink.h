// A stand-in trace server for tests: binds the datagram socket at a host path
// (placed by the sysroot seam) and hands back what arrived, split into the
// save header and its payload.
#ifndef ZTRACE_TESTS_DATAGRAM_SINK_H
#define ZTRACE_TESTS_DATAGRAM_SINK_H

#include <string>
#include <vector>

#include "trace_msg.h"

namespace ztrace_test {

struct Save {
    ZtraceMsg head;
    std::string payload;
};

class DatagramSink {
public:
    explicit DatagramSink(const std::string &hostPath);
    ~DatagramSink();
    DatagramSink(const DatagramSink &) = delete;
    DatagramSink &operator=(const DatagramSink &) = delete;

    // Everything queued so far (waits up to waitMs for the first datagram).
    std::vector<Save> Drain(int waitMs = 0);
    const std::string &Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// The host path of the trace socket: plain, or with "_<vf>" behind it.
std::string TraceSocketHostPath(int vf = -1);

}  // namespace ztrace_test

#endif

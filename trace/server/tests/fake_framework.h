// A stand-in for the framework's connection handles: what a test queues is
// what the server receives, what the server sends is recorded.
#ifndef ZTRACE_SERVER_TESTS_FAKE_FRAMEWORK_H
#define ZTRACE_SERVER_TESTS_FAKE_FRAMEWORK_H

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trace_zdx.h"
#include "zdiag_utils.h"

namespace ztrace_test {

struct FakeHandle {
    std::mutex lock;  // the send thread and the test both reach a handle
    bool valid = true;
    bool statusFails = false;
    int32_t status = 1;
    int32_t devId = 0;
    int32_t pid = 0;
    int destroyed = 0;
    int sendWaitMs = 0;              // each send takes this long, as to a slow host
    int sendsBegun = 0;              // sends entered, finished or not
    bool sentWhileDestroyed = false;  // a send came after the handle was destroyed
    std::deque<std::string> incoming;
    std::vector<std::string> sent;

    std::vector<std::string> Sent()
    {
        std::lock_guard<std::mutex> hold(lock);
        return sent;
    }
    int Destroyed()
    {
        std::lock_guard<std::mutex> hold(lock);
        return destroyed;
    }
};

inline FakeHandle *Fake(TraceCommHandle h)
{
    return static_cast<FakeHandle *>(h);
}

inline const TraceZdxOps *FakeFrameworkOps()
{
    static const TraceZdxOps ops = {
        [](TraceCommHandle h) -> int {
            if (h == nullptr) {
                return -1;
            }
            std::lock_guard<std::mutex> hold(Fake(h)->lock);
            return Fake(h)->valid ? 0 : -1;
        },
        [](TraceCommHandle h) {
            std::lock_guard<std::mutex> hold(Fake(h)->lock);
            Fake(h)->destroyed++;
        },
        [](TraceCommHandle h, const char *data, uint32_t len) -> int {
            int waitMs = 0;
            {
                std::lock_guard<std::mutex> hold(Fake(h)->lock);
                waitMs = Fake(h)->sendWaitMs;
                Fake(h)->sendsBegun++;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            std::lock_guard<std::mutex> hold(Fake(h)->lock);
            Fake(h)->sentWhileDestroyed |= Fake(h)->destroyed > 0;
            Fake(h)->sent.emplace_back(data, len);
            return 0;
        },
        [](TraceCommHandle h, char **buf, uint32_t *len, uint32_t) -> int {
            std::lock_guard<std::mutex> hold(Fake(h)->lock);
            if (Fake(h)->incoming.empty()) {
                return 17;  // nothing arrived in time
            }
            std::string msg = Fake(h)->incoming.front();
            Fake(h)->incoming.pop_front();
            if (msg.size() > *len) {
                *len = 0;
                return -1;
            }
            std::memcpy(*buf, msg.data(), msg.size());
            *len = static_cast<uint32_t>(msg.size());
            return 0;
        },
        [](TraceCommHandle h, int attr, int32_t *value) -> int {
            std::lock_guard<std::mutex> hold(Fake(h)->lock);
            if (Fake(h)->statusFails && attr == kZdxAttrStatus) {
                return 1;
            }
            *value = attr == kZdxAttrStatus ? Fake(h)->status : attr == kZdxAttrDevId ? Fake(h)->devId : Fake(h)->pid;
            return 0;
        },
    };
    return &ops;
}

}  // namespace ztrace_test

#endif

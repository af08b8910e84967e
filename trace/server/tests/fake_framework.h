// A stand-in for the framework's connection handles: what a test queues is
// what the server receives, what the server sends is recorded.
#ifndef ZTRACE_SERVER_TESTS_FAKE_FRAMEWORK_H
#define ZTRACE_SERVER_TESTS_FAKE_FRAMEWORK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
    std::condition_variable changed;  // a flag of Set changed
    bool valid = true;
    bool statusFails = false;
    int32_t status = 1;
    int32_t devId = 0;
    int32_t pid = 0;
    int destroyed = 0;
    int sendWaitMs = 0;              // each send takes this long, as to a slow host
    bool held = false;               // a send waits until the test clears it
    bool stalled = false;            // the host takes nothing: every send times out
    int sendsBegun = 0;              // sends entered, finished or not
    bool sentWhileDestroyed = false;  // a send came after the handle was destroyed
    std::vector<uint64_t> sendOrder;  // of each message sent, its place among all sends of every handle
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
    int SendsBegun()
    {
        std::lock_guard<std::mutex> hold(lock);
        return sendsBegun;
    }
    std::vector<uint64_t> SendOrder()
    {
        std::lock_guard<std::mutex> hold(lock);
        return sendOrder;
    }
    void Set(bool FakeHandle::*flag, bool value)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            this->*flag = value;
        }
        changed.notify_all();
    }
};

// Places handed out to sends, across all handles.
inline std::atomic<uint64_t> g_fakeSends{0};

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
            std::unique_lock<std::mutex> hold(Fake(h)->lock);
            Fake(h)->changed.wait(hold, [h] { return !Fake(h)->held; });
            Fake(h)->sentWhileDestroyed |= Fake(h)->destroyed > 0;
            if (Fake(h)->stalled) {
                return kTraceZdxSendTimedOut;
            }
            Fake(h)->sent.emplace_back(data, len);
            Fake(h)->sendOrder.push_back(++g_fakeSends);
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

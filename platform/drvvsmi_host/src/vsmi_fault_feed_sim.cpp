// The event feed: `[machine] fault_event_feed = <file>` (relative to the
// description's folder, or absolute) holds one event a line,
// "<logic id> <event id> <assertion>". One thread of the library, started by
// the first subscription, reads the file every 20 ms and hands each new
// complete line, from the start of the file, to every subscriber of that
// chip, in order. The thread is stopped and joined when the library unloads.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim.h"
#include "vsmi_fault_feed.h"

namespace vsim {
namespace {

struct Subscriber {
    int logicId;
    vsmi_fault_event_callback callback;
};

std::string FeedPath()
{
    auto machine = zsim::Current();
    const std::string *name = machine->MachineValue("fault_event_feed");
    if (name == nullptr || name->empty()) {
        return "";
    }
    if ((*name)[0] == '/') {
        return *name;
    }
    std::string desc = zsim::MachinePath();
    size_t slash = desc.rfind('/');
    return slash == std::string::npos ? *name : desc.substr(0, slash + 1) + *name;
}

class Feed {
public:
    ~Feed()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void Add(int logicId, vsmi_fault_event_callback callback)
    {
        std::lock_guard<std::mutex> g(lock_);
        subscribers_.push_back({logicId, callback});
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
    }

private:
    void Run()
    {
        pthread_setname_np(pthread_self(), "vsmi_events");
        while (!stop_) {
            Deliver();
            usleep(20000);
        }
    }

    // Complete lines past those already delivered.
    void Deliver()
    {
        std::string path = FeedPath();
        if (path.empty()) {
            return;
        }
        std::ifstream in(path);
        std::string line;
        size_t index = 0;
        while (!stop_ && std::getline(in, line)) {
            if (in.eof()) {
                break;  // no line end yet: the writer is not done with it
            }
            if (index++ < delivered_) {
                continue;
            }
            ++delivered_;
            Send(line);
        }
    }

    void Send(const std::string &line)
    {
        auto fields = zsim::ParseIntList(line);
        if (!fields || fields->size() != 3) {
            return;
        }
        long long logic = (*fields)[0], id = (*fields)[1], assertion = (*fields)[2];
        std::vector<Subscriber> subs;
        {
            std::lock_guard<std::mutex> g(lock_);
            subs = subscribers_;
        }
        for (const auto &s : subs) {
            if (s.logicId != -1 && s.logicId != logic) {
                continue;
            }
            vsmi_event event;
            std::memset(&event, 0, sizeof(event));
            event.type = DMS_FAULT_EVENT;
            event.event_t.dms_event.event_id = static_cast<unsigned int>(id);
            event.event_t.dms_event.deviceid = static_cast<unsigned short>(logic);
            event.event_t.dms_event.assertion = static_cast<unsigned char>(assertion);
            s.callback(&event);
        }
    }

    std::mutex lock_;
    std::vector<Subscriber> subscribers_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    size_t delivered_ = 0;  // only the delivery thread touches it
};

Feed &TheFeed()
{
    static Feed feed;
    return feed;
}

}  // namespace

void AddFaultSubscriber(int logicId, vsmi_fault_event_callback callback)
{
    TheFeed().Add(logicId, callback);
}

}  // namespace vsim

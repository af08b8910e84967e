// The process's package-check helper thread.
#include "verify_helper.h"

#include <pthread.h>

#include <memory>
#include <system_error>

// One worker thread, started on first use, runs work offered by other threads; if it cannot be
// started, callers get null. A single slot holds the waiting work, and an offer is refused while
// another is waiting or running. One mutex guards the slot, the running work and the stop flag.
VerifyHelper *VerifyHelper::Process()
{
    static const std::unique_ptr<VerifyHelper> helper = []() -> std::unique_ptr<VerifyHelper> {
        try {
            return std::make_unique<VerifyHelper>();
        } catch (const std::system_error &) {
            return nullptr;
        }
    }();
    return helper.get();
}

VerifyHelper::VerifyHelper()
{
    worker_ = std::thread([this] {
        (void)pthread_setname_np(pthread_self(), "npuctl_verify");
        Run();
    });
}

VerifyHelper::~VerifyHelper()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool VerifyHelper::Offer(HelperWork *work)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_ || offered_ != nullptr || inside_ != nullptr) {
            return false;
        }
        offered_ = work;
    }
    changed_.notify_all();
    return true;
}

void VerifyHelper::Withdraw(HelperWork *work)
{
    std::unique_lock<std::mutex> hold(lock_);
    if (offered_ == work) {
        offered_ = nullptr;
    }
    // Once this returns, the worker is not inside work, so the caller may destroy it.
    changed_.wait(hold, [&] { return inside_ != work; });
}

void VerifyHelper::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || offered_ != nullptr; });
        // Work still waiting at shutdown is dropped.
        if (stopping_) {
            return;
        }
        HelperWork *work = offered_;
        inside_ = work;
        offered_ = nullptr;
        // Help runs unlocked so that Offer can refuse at once instead of blocking.
        hold.unlock();
        work->Help();
        hold.lock();
        inside_ = nullptr;
        changed_.notify_all();
    }
}

// A helper thread kept for the life of the process ("npuctl_verify") that
// lends a hand with one package check at a time. The checking thread never
// waits for the helper to be scheduled: the work is split into parts that
// whichever thread comes first claims, so a helper that starts late (a busy
// machine) only finds less to do. A check withdraws its offer before it
// ends, waiting only while the helper is inside it.
#ifndef UPGRADE_VERIFY_HELPER_H
#define UPGRADE_VERIFY_HELPER_H

#include <condition_variable>
#include <mutex>
#include <thread>

// Work a helper can take part in; Help runs on the helper thread and claims
// parts the way the offering thread does.
class HelperWork {
public:
    virtual void Help() = 0;

protected:
    ~HelperWork() = default;
};

class VerifyHelper {
public:
    // The process's helper, started on first use; null when no thread can
    // be had (the checking thread then does everything itself).
    static VerifyHelper *Process();

    VerifyHelper();
    // Stops and joins the thread; nothing may be offered any more.
    ~VerifyHelper();
    VerifyHelper(const VerifyHelper &) = delete;
    VerifyHelper &operator=(const VerifyHelper &) = delete;

    // False when the helper is busy with other work.
    bool Offer(HelperWork *work);
    // Returns once the helper will not touch `work` again.
    void Withdraw(HelperWork *work);

private:
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    HelperWork *offered_ = nullptr;  // guarded by lock_
    HelperWork *inside_ = nullptr;   // guarded by lock_
    bool stopping_ = false;          // guarded by lock_
    std::thread worker_;
};

// An offer withdrawn when it goes out of scope (declared after the work).
class HelperOffer {
public:
    explicit HelperOffer(HelperWork *work) : helper_(VerifyHelper::Process()), work_(work)
    {
        if (helper_ != nullptr && !helper_->Offer(work_)) {
            helper_ = nullptr;
        }
    }
    ~HelperOffer()
    {
        if (helper_ != nullptr) {
            helper_->Withdraw(work_);
        }
    }
    HelperOffer(const HelperOffer &) = delete;
    HelperOffer &operator=(const HelperOffer &) = delete;

private:
    VerifyHelper *helper_;
    HelperWork *work_;
};

#endif

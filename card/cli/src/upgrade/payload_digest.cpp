// The payload digest, hashed piece by piece as the file arrives.
#include "payload_digest.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace {

// The callbacks take at most 4 GiB - 1 per update; a package is 8 MiB.
constexpr uint64_t kMaxUpdate = 1u << 30;

}  // namespace

PayloadDigest::PayloadDigest(hpm::View payload, uint32_t hashAoid) : payload_(payload), hashAoid_(hashAoid)
{
    CmsvkMdCtx *raw = nullptr;
    if (CmsvkMdCreateCtx(&raw) != CMSVK_OK) {
        failed_ = true;
        return;
    }
    md_.reset(raw);
    if (CmsvkMdInit(md_.get(), hashAoid_) != CMSVK_OK) {
        failed_ = true;
        return;
    }
    try {
        worker_ = std::thread([this] {
            (void)pthread_setname_np(pthread_self(), "npuctl_digest");
            Run();
        });
    } catch (const std::system_error &) {
        // No thread to be had: Arrived hashes each piece in turn.
    }
}

PayloadDigest::~PayloadDigest()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        abandoned_ = true;
    }
    moved_.notify_one();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void PayloadDigest::Arrived(uint64_t bytes)
{
    bytes = std::min(bytes, payload_.Size());
    if (!worker_.joinable()) {
        if (!failed_ && md_ != nullptr && !Hash(bytes)) {
            failed_ = true;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        arrived_ = std::max(arrived_, bytes);
    }
    moved_.notify_one();
}

bool PayloadDigest::Hash(uint64_t upTo)
{
    while (done_ < upTo) {
        uint64_t len = std::min(upTo - done_, kMaxUpdate);
        if (CmsvkMdUpdate(md_.get(), payload_.Data() + done_, static_cast<uint32_t>(len)) != CMSVK_OK) {
            return false;
        }
        done_ += len;
    }
    return true;
}

void PayloadDigest::Run()
{
    while (done_ < payload_.Size()) {
        uint64_t upTo = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            moved_.wait(hold, [this] { return abandoned_ || arrived_ > done_; });
            if (arrived_ <= done_) {
                return;  // abandoned before the payload was in
            }
            upTo = arrived_;
        }
        if (!Hash(upTo)) {
            failed_ = true;
            return;
        }
    }
}

void PayloadDigest::Finish()
{
    if (failed_ || md_ == nullptr || done_ != payload_.Size()) {
        return;
    }
    uint8_t digest[64];
    uint32_t digestLen = 0;
    const uint32_t digestSize = sizeof(digest);
    if (CmsvkMdFinal(md_.get(), digest, &digestLen, &digestSize) == CMSVK_OK) {
        hex_ = hpm::HexText(digest, digestLen);
    }
    md_.reset();
}

const std::string &PayloadDigest::Wait()
{
    if (worker_.joinable()) {
        bool whole = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            whole = arrived_ == payload_.Size();
            abandoned_ = abandoned_ || !whole;
        }
        moved_.notify_one();
        worker_.join();
    }
    Finish();
    return hex_;
}

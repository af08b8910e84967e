// The digest of a package's payload, computed on a thread of its own
// ("npuctl_digest") while the file is still being read and, after that,
// while the caller checks the signature and the CRLs. The payload is nearly
// all of a package; the reader hands over each piece as it arrives, so when
// the last byte is in, little is left to hash.
#ifndef UPGRADE_PAYLOAD_DIGEST_H
#define UPGRADE_PAYLOAD_DIGEST_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cmsvk/cmsvk_callbacks.h"
#include "hpm_package.h"

class PayloadDigest {
public:
    // `payload` is where the bytes will be; none need be there yet.
    PayloadDigest(hpm::View payload, uint32_t hashAoid);
    // Stops waiting for bytes that will not come and joins the thread.
    ~PayloadDigest();
    PayloadDigest(const PayloadDigest &) = delete;
    PayloadDigest &operator=(const PayloadDigest &) = delete;

    // The first `bytes` of the payload are in place and will not change.
    void Arrived(uint64_t bytes);
    // The digest as lowercase hex; empty when hashing failed or the payload
    // did not arrive whole.
    const std::string &Wait();

private:
    void Run();
    // Hashes [done, upTo) of the payload.
    bool Hash(uint64_t upTo);
    void Finish();

    hpm::View payload_;
    uint32_t hashAoid_;
    struct MdFree {
        void operator()(CmsvkMdCtx *md) const { CmsvkMdDestoryCtx(md); }
    };
    std::unique_ptr<CmsvkMdCtx, MdFree> md_;
    uint64_t done_ = 0;  // hashed so far; only the hashing side touches it
    bool failed_ = false;
    std::string hex_;

    std::mutex lock_;
    std::condition_variable moved_;
    uint64_t arrived_ = 0;  // guarded by lock_
    bool abandoned_ = false;  // guarded by lock_
    std::thread worker_;
};

#endif

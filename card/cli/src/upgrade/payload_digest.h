// The digest of a package's payload, taken piece by piece as the file is
// read, through the CMS library's digest callbacks.
#ifndef UPGRADE_PAYLOAD_DIGEST_H
#define UPGRADE_PAYLOAD_DIGEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "cmsvk/cmsvk_callbacks.h"

class PayloadDigest {
public:
    explicit PayloadDigest(uint32_t hashAoid);

    // False once hashing has failed.
    bool Update(const uint8_t *data, uint64_t len);
    // The digest as lowercase hex; empty when hashing failed.
    std::string Finish();

private:
    struct MdFree {
        void operator()(CmsvkMdCtx *md) const { CmsvkMdDestoryCtx(md); }
    };
    std::unique_ptr<CmsvkMdCtx, MdFree> md_;  // null once failed or finished
};

#endif

// The payload digest, piece by piece.
#include "payload_digest.h"

#include <algorithm>

#include "hpm_package.h"

namespace {

// The callbacks take at most 4 GiB - 1 per update; a package is 8 MiB.
constexpr uint64_t kMaxUpdate = 1u << 30;

}  // namespace

// Failure is not reported here: if the context cannot be created or the hash is refused, md_ stays
// null, Update returns false and Finish returns an empty string.
PayloadDigest::PayloadDigest(uint32_t hashAoid)
{
    CmsvkMdCtx *raw = nullptr;
    if (CmsvkMdCreateCtx(&raw) != CMSVK_OK) {
        return;
    }
    md_.reset(raw);
    if (CmsvkMdInit(md_.get(), hashAoid) != CMSVK_OK) {
        md_.reset();
    }
}

bool PayloadDigest::Update(const uint8_t *data, uint64_t len)
{
    // The callback takes a 32-bit length, so 2.5 GiB goes in as 1, 1 and 0.5 GiB. A failed step
    // nulls md_, which ends the loop.
    while (md_ != nullptr && len > 0) {
        const uint64_t step = std::min(len, kMaxUpdate);
        if (CmsvkMdUpdate(md_.get(), data, static_cast<uint32_t>(step)) != CMSVK_OK) {
            md_.reset();
        }
        data += step;
        len -= step;
    }
    return md_ != nullptr;
}

std::string PayloadDigest::Finish()
{
    if (md_ == nullptr) {
        return "";
    }
    uint8_t digest[64];
    uint32_t digestLen = 0;
    const uint32_t digestSize = sizeof(digest);
    const bool ok = CmsvkMdFinal(md_.get(), digest, &digestLen, &digestSize) == CMSVK_OK;
    // Released on success and failure alike, so a second Finish returns an empty string.
    md_.reset();
    return ok ? hpm::HexText(digest, digestLen) : "";
}

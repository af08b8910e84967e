// SHA-256 for the upgrade path: the CPU's own SHA-256 instructions where it
// has them (x86-64 SHA extensions, ARMv8 SHA2), found at run time, with
// mbedTLS as the engine everywhere else. An upgrade package is up to 8 MiB
// and hashing it dominates its check, so the engine matters.
#ifndef UPGRADE_DIGEST_SHA256_H
#define UPGRADE_DIGEST_SHA256_H

#include <mbedtls/sha256.h>

#include <cstddef>
#include <cstdint>

namespace npu_digest {

constexpr size_t kSha256Block = 64;
constexpr size_t kSha256Len = 32;

// Compresses `count` whole 64-byte blocks into the eight state words.
using Sha256BlockFn = void (*)(uint32_t state[8], const uint8_t *blocks, size_t count);

// The compression on this CPU's SHA-256 instructions, or null when it has
// none (or tests turned them off).
Sha256BlockFn Sha256HardwareBlocks();

// Tests take the mbedTLS path on a CPU that has the instructions.
void Sha256AllowHardware(bool allowed);

// One digest in progress. Plain data: the upgrade callbacks allocate it
// through the CMS library's allocator and clear it before Sha256Start.
struct Sha256Ctx {
    Sha256BlockFn blocks;  // null: `fallback` does the work
    mbedtls_sha256_context fallback;
    uint32_t state[8];
    uint64_t length;  // bytes taken so far
    uint8_t pending[kSha256Block];
    size_t used;  // bytes waiting in `pending`
};

// Each returns 0, or mbedTLS's code from the fallback.
int Sha256Start(Sha256Ctx *ctx);
int Sha256Update(Sha256Ctx *ctx, const uint8_t *data, size_t len);
int Sha256Finish(Sha256Ctx *ctx, uint8_t out[kSha256Len]);
void Sha256Free(Sha256Ctx *ctx);

}  // namespace npu_digest

#endif

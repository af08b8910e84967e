// Engine choice and the message framing (buffering, padding, length) around
// the block compression of the CPU's instructions; mbedTLS whole when the
// CPU has none.
#include "sha256.h"

#include <mbedtls/platform_util.h>

#include <atomic>
#include <cstring>

#include "sha256_blocks.h"

namespace npu_digest {

// Computes a SHA-256 digest of a message that arrives in pieces of any size. Sha256Start stores a
// block function in the context, and each later call branches on that pointer: null hands the work
// to the mbedTLS context, anything else uses the state, length and pending bytes kept here. The
// order is Start, any number of Updates, Finish, then Free. The hardware switch is shared by all
// digests, but a digest reads it just once, at its start.
const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
static_assert(sizeof(kSha256RoundConstants) / sizeof(kSha256RoundConstants[0]) == 64, "one constant per round");

namespace {

// First 32 bits of the fractional parts of the square roots of the first
// eight primes.
constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr size_t kLengthField = 8;

// Relaxed order is enough for this flag, because no other data is published through it.
std::atomic<bool> g_hardwareAllowed{true};

Sha256BlockFn DetectHardware()
{
#if defined(__x86_64__)
    if (CpuHasShaExtensions()) {
        return Sha256BlocksShaExt;
    }
#endif
#if defined(__aarch64__)
    if (CpuHasArmSha2()) {
        return Sha256BlocksArmSha2;
    }
#endif
    return nullptr;
}

void PutBe32(uint8_t *out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

}  // namespace

Sha256BlockFn Sha256HardwareBlocks()
{
    // The CPU is asked once, on the first call; the switch is read on each call, so turning it off
    // and on again brings the detected function back.
    static const Sha256BlockFn detected = DetectHardware();
    return g_hardwareAllowed.load(std::memory_order_relaxed) ? detected : nullptr;
}

void Sha256AllowHardware(bool allowed)
{
    g_hardwareAllowed.store(allowed, std::memory_order_relaxed);
}

int Sha256Start(Sha256Ctx *ctx)
{
    // The choice stays in the context, so a later change of the switch cannot move a half-done
    // digest to the other engine.
    ctx->blocks = Sha256HardwareBlocks();
    if (ctx->blocks == nullptr) {
        mbedtls_sha256_init(&ctx->fallback);
        // The 0 selects SHA-256; 1 would select SHA-224.
        return mbedtls_sha256_starts_ret(&ctx->fallback, 0);
    }
    std::memcpy(ctx->state, kInitialState, sizeof(ctx->state));
    ctx->length = 0;
    ctx->used = 0;
    return 0;
}

int Sha256Update(Sha256Ctx *ctx, const uint8_t *data, size_t len)
{
    if (ctx->blocks == nullptr) {
        return mbedtls_sha256_update_ret(&ctx->fallback, data, len);
    }
    ctx->length += len;
    // Older bytes must be compressed before newer ones. With 50 bytes pending and 100 arriving, 14
    // complete the block, the next 64 are compressed in place and 22 are left pending.
    if (ctx->used > 0) {
        size_t take = kSha256Block - ctx->used < len ? kSha256Block - ctx->used : len;
        std::memcpy(ctx->pending + ctx->used, data, take);
        ctx->used += take;
        data += take;
        len -= take;
        if (ctx->used < kSha256Block) {
            return 0;
        }
        ctx->blocks(ctx->state, ctx->pending, 1);
        ctx->used = 0;
    }
    // Whole blocks straight from the caller's bytes, without a copy.
    size_t whole = len / kSha256Block;
    if (whole > 0) {
        ctx->blocks(ctx->state, data, whole);
        data += whole * kSha256Block;
        len -= whole * kSha256Block;
    }
    // Nothing is pending at this point, so the tail goes to the start of the buffer. It is under
    // 64 bytes, which keeps `used` below a full block between calls.
    if (len > 0) {
        std::memcpy(ctx->pending, data, len);
        ctx->used = len;
    }
    return 0;
}

int Sha256Finish(Sha256Ctx *ctx, uint8_t out[kSha256Len])
{
    if (ctx->blocks == nullptr) {
        return mbedtls_sha256_finish_ret(&ctx->fallback, out);
    }
    // The message, one 1 bit, zeros, and its length in bits (64-bit big
    // endian) closing the last block.
    const uint64_t bits = ctx->length * 8;
    // Update never leaves a full buffer, so there is room for this byte.
    ctx->pending[ctx->used++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte tail becomes 56 with the marker and still fits;
    // a 56-byte tail becomes 57, so this block is zero-filled and compressed, and the length goes
    // into another one.
    if (ctx->used > kSha256Block - kLengthField) {
        std::memset(ctx->pending + ctx->used, 0, kSha256Block - ctx->used);
        ctx->blocks(ctx->state, ctx->pending, 1);
        ctx->used = 0;
    }
    std::memset(ctx->pending + ctx->used, 0, kSha256Block - kLengthField - ctx->used);
    PutBe32(ctx->pending + kSha256Block - 8, static_cast<uint32_t>(bits >> 32));
    PutBe32(ctx->pending + kSha256Block - 4, static_cast<uint32_t>(bits));
    ctx->blocks(ctx->state, ctx->pending, 1);
    for (size_t i = 0; i < 8; ++i) {
        PutBe32(out + 4 * i, ctx->state[i]);
    }
    return 0;
}

void Sha256Free(Sha256Ctx *ctx)
{
    if (ctx->blocks == nullptr) {
        mbedtls_sha256_free(&ctx->fallback);
    }
    // What was hashed stays out of freed memory.
    mbedtls_platform_zeroize(ctx, sizeof(*ctx));
}

}  // namespace npu_digest

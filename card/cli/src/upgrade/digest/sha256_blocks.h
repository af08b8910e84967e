// SHA-256 block compression on one instruction set per source file. Each
// file is compiled for its instructions alone and is only called after the
// CPU was asked whether it has them, so the rest of the program stays
// generic.
#ifndef UPGRADE_DIGEST_SHA256_BLOCKS_H
#define UPGRADE_DIGEST_SHA256_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

namespace npu_digest {

// The round constants (first 32 bits of the fractional parts of the cube
// roots of the first 64 primes).
extern const uint32_t kSha256RoundConstants[64];

#if defined(__x86_64__)
bool CpuHasShaExtensions();
void Sha256BlocksShaExt(uint32_t state[8], const uint8_t *blocks, size_t count);
#endif

#if defined(__aarch64__)
bool CpuHasArmSha2();
void Sha256BlocksArmSha2(uint32_t state[8], const uint8_t *blocks, size_t count);
#endif

}  // namespace npu_digest

#endif

// SHA-256 blocks on the ARMv8 SHA2 instructions. This file alone is built
// with them (its compile flags, set only on aarch64) and holds nothing but
// the compression and the capability test, so no shared inline code is
// built for them; the compression runs only where the kernel reports the
// instructions.
#include "sha256_blocks.h"

#if defined(__aarch64__)

#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

namespace npu_digest {

bool CpuHasArmSha2()
{
    return (getauxval(AT_HWCAP) & HWCAP_SHA2) != 0;
}

// The state array holds A..H in order, which is the instructions' own
// order (ABCD and EFGH vectors). Each group of four rounds takes four
// message words plus their constants; from the fifth group on, the words
// come from the earlier sixteen through the schedule instructions.
void Sha256BlocksArmSha2(uint32_t state[8], const uint8_t *blocks, size_t count)
{
    uint32x4_t abcd = vld1q_u32(state);
    uint32x4_t efgh = vld1q_u32(state + 4);
    for (; count > 0; --count, blocks += 64) {
        const uint32x4_t abcdStart = abcd;
        const uint32x4_t efghStart = efgh;
        uint32x4_t w[4];  // the last sixteen message words, four per vector
        for (int group = 0; group < 16; ++group) {
            uint32x4_t words;
            if (group < 4) {
                // Big-endian message words into lanes.
                words = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 16 * group)));
            } else {
                // W[t-16] + s0(W[t-15]), then + W[t-7] + s1(W[t-2]).
                words = vsha256su0q_u32(w[group & 3], w[(group + 1) & 3]);
                words = vsha256su1q_u32(words, w[(group + 2) & 3], w[(group + 3) & 3]);
            }
            w[group & 3] = words;
            const uint32x4_t wk = vaddq_u32(words, vld1q_u32(kSha256RoundConstants + 4 * group));
            const uint32x4_t abcdBefore = abcd;
            abcd = vsha256hq_u32(abcd, efgh, wk);
            efgh = vsha256h2q_u32(efgh, abcdBefore, wk);
        }
        abcd = vaddq_u32(abcd, abcdStart);
        efgh = vaddq_u32(efgh, efghStart);
    }
    vst1q_u32(state, abcd);
    vst1q_u32(state + 4, efgh);
}

}  // namespace npu_digest

#endif

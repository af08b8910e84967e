// SHA-256 blocks on the x86-64 SHA extensions. Only the compression
// function is built for them (a target attribute), and it runs only where
// CPUID reports them, so the program keeps running on CPUs without.
#include "sha256_blocks.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace npu_digest {

namespace {

constexpr unsigned int kLeafFeatures = 1;
constexpr unsigned int kLeafExtended = 7;
constexpr unsigned int kEcxSsse3 = 1u << 9;
constexpr unsigned int kEcxSse41 = 1u << 19;
constexpr unsigned int kEbxSha = 1u << 29;

}  // namespace

bool CpuHasShaExtensions()
{
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(kLeafFeatures, &eax, &ebx, &ecx, &edx) == 0 || (ecx & kEcxSsse3) == 0 ||
        (ecx & kEcxSse41) == 0) {
        return false;
    }
    if (__get_cpuid_count(kLeafExtended, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & kEbxSha) != 0;
}

// The instructions keep the eight working variables as two vectors, ABEF
// and CDGH (A in the highest lane); the state array holds A..H in order.
// Each group of four rounds takes four message words plus their constants;
// from the fifth group on, the words come from the earlier sixteen through
// the schedule instructions.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksShaExt(uint32_t state[8], const uint8_t *blocks,
                                                                      size_t count)
{
    // Big-endian message words into lanes.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abefStart = abef;
        const __m128i cdghStart = cdgh;
        __m128i w[4];  // the last sixteen message words, four per vector
        for (int group = 0; group < 16; ++group) {
            __m128i words;
            if (group < 4) {
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * group)), byteSwap);
            } else {
                // W[t-16] + s0(W[t-15]), + W[t-7], + s1(W[t-2]).
                const __m128i older = w[group & 3];
                const __m128i old = w[(group + 1) & 3];
                const __m128i recent = w[(group + 2) & 3];
                const __m128i last = w[(group + 3) & 3];
                words = _mm_sha256msg1_epu32(older, old);
                words = _mm_add_epi32(words, _mm_alignr_epi8(last, recent, 4));
                words = _mm_sha256msg2_epu32(words, last);
            }
            w[group & 3] = words;
            __m128i wk = _mm_add_epi32(
                words, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kSha256RoundConstants + 4 * group)));
            // Two rounds each; after them the old ABEF is the new CDGH.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), hgfe);
}

}  // namespace npu_digest

#endif

#include "archive/Crc32.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define QUORVEX_CRC_CLMUL 1
#endif

namespace {

// T0 is the byte-at-a-time table; Tk[i] = T0[T(k-1)[i] & 0xFF] ^ (T(k-1)[i] >> 8)
// lets eight bytes be folded in one step. The tables are computed by the
// compiler, so they exist before any code of the process runs and are never
// written afterwards.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables BuildCrc32Tables()
{
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    return t;
}

constexpr Crc32Tables c_Crc32Tables = BuildCrc32Tables();

inline uint32_t LoadLE32(const uint8_t *p) noexcept
{
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

constexpr uint32_t c_nAdlerBase = 65521;
// The largest n for which 255 n (n + 1) / 2 + (n + 1) (BASE - 1) fits in
// 32 bits: the reductions can wait that long.
constexpr int64_t c_nAdlerNMax = 5552;

// The table-driven CRC over the inverted running value c.
uint32_t Crc32ByTables(uint32_t c, const uint8_t *p, int64_t Count) noexcept
{
    const auto &T = c_Crc32Tables;
    while (Count > 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        c = T[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
        --Count;
    }
    while (Count >= 8) {
        c ^= LoadLE32(p);
        const uint32_t b = LoadLE32(p + 4);
        c = T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^
            T[3][b & 0xFF] ^ T[2][(b >> 8) & 0xFF] ^ T[1][(b >> 16) & 0xFF] ^ T[0][b >> 24];
        p += 8;
        Count -= 8;
    }
    while (Count > 0) {
        c = T[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
        --Count;
    }
    return c;
}

#ifdef QUORVEX_CRC_CLMUL
// Folding with carry-less multiplication: four 128-bit lanes are folded
// 64 bytes at a time, then into one lane, then reduced to 32 bits (Barrett).
// Takes and gives the inverted running value; Count is a multiple of 16 and
// at least 64. The constants are x^k mod P for the reflected polynomial.
#define QUORVEX_CLMUL_TARGET __attribute__((target("sse4.1,pclmul")))

QUORVEX_CLMUL_TARGET inline __m128i Load128(const uint8_t *q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// acc folded across 128 bits by the constants k, plus the next block.
QUORVEX_CLMUL_TARGET inline __m128i Fold128(__m128i acc, __m128i k, __m128i next)
{
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), next), lo);
}

QUORVEX_CLMUL_TARGET uint32_t Crc32Clmul(uint32_t c, const uint8_t *p, int64_t Count) noexcept
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k1k2));
    p += 64;
    Count -= 64;
    while (Count >= 64) {
        x1 = Fold128(x1, x0, Load128(p));
        x2 = Fold128(x2, x0, Load128(p + 16));
        x3 = Fold128(x3, x0, Load128(p + 32));
        x4 = Fold128(x4, x0, Load128(p + 48));
        p += 64;
        Count -= 64;
    }
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k3k4));
    x1 = Fold128(x1, x0, x2);
    x1 = Fold128(x1, x0, x3);
    x1 = Fold128(x1, x0, x4);
    while (Count >= 16) {
        x1 = Fold128(x1, x0, Load128(p));
        p += 16;
        Count -= 16;
    }
    // 128 bits to 64, then the Barrett reduction to 32.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, x3), x0, 0x00), x2);
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
    x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, x3), x0, 0x10), x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Before this is set (in another unit's static initialisation) the tables
// alone are used, which give the same values.
const bool c_bHaveClmul = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
#endif

} // namespace

uint32_t CalcCrc32Portable(uint32_t Crc, const void *Data, int64_t Count) noexcept
{
    if (Data == nullptr || Count <= 0)
        return Crc;
    return ~Crc32ByTables(~Crc, static_cast<const uint8_t *>(Data), Count);
}

uint32_t CalcCrc32(uint32_t Crc, const void *Data, int64_t Count) noexcept
{
    if (Data == nullptr || Count <= 0)
        return Crc;
    const auto *p = static_cast<const uint8_t *>(Data);
    uint32_t c = ~Crc;
#ifdef QUORVEX_CRC_CLMUL
    if (c_bHaveClmul && Count >= 64) {
        const int64_t nBulk = Count & ~int64_t(15);
        c = Crc32Clmul(c, p, nBulk);
        p += nBulk;
        Count -= nBulk;
    }
#endif
    return ~Crc32ByTables(c, p, Count);
}

void UpdateCrc32(uint32_t &Crc, const void *Data, int64_t Count) noexcept
{
    Crc = CalcCrc32(Crc, Data, Count);
}

uint32_t CalcAdler32(uint32_t Adler, const void *Data, int64_t Count) noexcept
{
    if (Data == nullptr)
        return 1;
    const auto *p = static_cast<const uint8_t *>(Data);
    uint32_t s1 = Adler & 0xFFFF;
    uint32_t s2 = Adler >> 16;
    while (Count > 0) {
        int64_t n = Count < c_nAdlerNMax ? Count : c_nAdlerNMax;
        Count -= n;
#if defined(__SSE2__)
        // Sixteen bytes per step: s1 grows by their sum, s2 by 16 s1 plus
        // the bytes weighted 16, 15, ..., 1. The per-step s1 values are
        // summed in vsPrev and folded into s2 at the end of the block.
        const int64_t nSteps = n / 16;
        if (nSteps > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i wLo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i wHi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i vs1 = zero, vsPrev = zero, vs2 = zero;
            for (int64_t i = 0; i < nSteps; ++i) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                vsPrev = _mm_add_epi32(vsPrev, vs1);
                vs1 = _mm_add_epi32(vs1, _mm_sad_epu8(bytes, zero));
                vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), wLo));
                vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), wHi));
                p += 16;
            }
            alignas(16) uint32_t a1[4], aPrev[4], a2[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(a1), vs1);
            _mm_store_si128(reinterpret_cast<__m128i *>(aPrev), vsPrev);
            _mm_store_si128(reinterpret_cast<__m128i *>(a2), vs2);
            const uint64_t nSum1 = uint64_t(a1[0]) + a1[2];
            const uint64_t nPrev = uint64_t(aPrev[0]) + aPrev[2];
            const uint64_t nSum2 = uint64_t(a2[0]) + a2[1] + a2[2] + a2[3];
            const uint64_t t2 = s2 + uint64_t(nSteps) * 16 * s1 + 16 * nPrev + nSum2;
            s1 = static_cast<uint32_t>((s1 + nSum1) % c_nAdlerBase);
            s2 = static_cast<uint32_t>(t2 % c_nAdlerBase);
            n -= nSteps * 16;
        }
#else
        while (n >= 16) {
            for (int k = 0; k < 16; ++k) {
                s1 += p[k];
                s2 += s1;
            }
            p += 16;
            n -= 16;
        }
#endif
        while (n > 0) {
            s1 += *p++;
            s2 += s1;
            --n;
        }
        s1 %= c_nAdlerBase;
        s2 %= c_nAdlerBase;
    }
    return (s2 << 16) | s1;
}

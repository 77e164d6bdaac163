#include "platform/Pbkdf2Sha1.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUORVEX_HAVE_SHANI 1
#endif

namespace pbkdf2 {
namespace {

constexpr int kBlockBytes = 64;
constexpr int kDigestBytes = 20;
constexpr uint32_t kIv[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
// Independent chains run together, two at a time: two hide most of the SHA
// instructions' latency, and more run out of the sixteen registers those
// instructions can use (measured slower with three and four).
constexpr int kLanes = 2;

struct State
{
    uint32_t h[5];
};

// A message block as sixteen big-endian words already decoded.
struct Words
{
    uint32_t w[16];
};

uint32_t LoadBe(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void StoreBe(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

Words Decode(const uint8_t *p_Block)
{
    Words m;
    for (int i = 0; i < 16; ++i)
        m.w[i] = LoadBe(p_Block + 4 * i);
    return m;
}

inline uint32_t Rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

void CompressPortable(State &s, const Words &m)
{
    uint32_t w[80];
    std::memcpy(w, m.w, sizeof m.w);
    for (int t = 16; t < 80; ++t)
        w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t tmp = Rol(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = tmp;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    s.h[4] += e;
    OPENSSL_cleanse(w, sizeof w);
}

#ifdef QUORVEX_HAVE_SHANI

#define QUORVEX_SHANI_TARGET __attribute__((target("sha,ssse3,sse4.1")))
// The round groups must melt into their caller, or the lanes' registers go
// through memory at every call.
#define QUORVEX_SHANI_INLINE __attribute__((target("sha,ssse3,sse4.1"), always_inline))

bool CpuHasShaNi()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

// One group of four rounds for every lane. The round function is an
// immediate, hence the template.
template <int G, int N>
QUORVEX_SHANI_INLINE inline void NiGroup(__m128i (&abcd)[N], __m128i (&prev)[N], __m128i (&w)[N][4],
                                         const __m128i (&e0)[N])
{
    for (int l = 0; l < N; ++l) {
        __m128i cur;
        if constexpr (G < 4) {
            cur = w[l][G];
        } else {
            cur = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(w[l][G % 4], w[l][(G + 1) % 4]), w[l][(G + 2) % 4]),
                w[l][(G + 3) % 4]);
            w[l][G % 4] = cur;
        }
        __m128i e;
        if constexpr (G == 0)
            e = _mm_add_epi32(e0[l], cur);
        else
            e = _mm_sha1nexte_epu32(prev[l], cur);
        prev[l] = abcd[l];
        abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e, G / 5);
    }
}

template <int N, size_t... G>
QUORVEX_SHANI_INLINE inline void NiRounds(__m128i (&abcd)[N], __m128i (&prev)[N], __m128i (&w)[N][4],
                                          const __m128i (&e0)[N], std::index_sequence<G...>)
{
    (NiGroup<int(G), N>(abcd, prev, w, e0), ...);
}

// N independent compressions with the SHA instructions; their dependency
// chains interleave, so the units stay busy.
template <int N>
QUORVEX_SHANI_TARGET void CompressNi(State *const *s, const Words *const *m)
{
    __m128i abcd[N], save[N], e0[N], prev[N], w[N][4];
    for (int l = 0; l < N; ++l) {
        abcd[l] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s[l]->h)), 0x1B);
        save[l] = abcd[l];
        e0[l] = _mm_set_epi32(int(s[l]->h[4]), 0, 0, 0);
        prev[l] = abcd[l];
        for (int i = 0; i < 4; ++i)
            w[l][i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m[l]->w + 4 * i)), 0x1B);
    }
    NiRounds<N>(abcd, prev, w, e0, std::make_index_sequence<20>());
    for (int l = 0; l < N; ++l) {
        const __m128i e = _mm_sha1nexte_epu32(prev[l], e0[l]);
        abcd[l] = _mm_add_epi32(abcd[l], save[l]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(s[l]->h), _mm_shuffle_epi32(abcd[l], 0x1B));
        s[l]->h[4] = uint32_t(_mm_extract_epi32(e, 3));
    }
}

// The PBKDF2 iterations of N chains with every value in registers. In the
// instructions' layout a finished state already is the next message's first
// four words, and the rest of that message is the constant padding of a
// 20-byte digest after a key block, so no iteration touches memory.
// v_U holds each chain's first value on entry; v_Acc receives the XOR of all
// values from the second on, to be folded into the first by the caller.
template <int N>
QUORVEX_SHANI_TARGET void IterateNi(const State &p_Inner, const State &p_Outer, const State *p_U, State *v_Acc,
                                    uint32_t p_nRounds)
{
    const __m128i innerAbcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p_Inner.h)), 0x1B);
    const __m128i outerAbcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p_Outer.h)), 0x1B);
    const __m128i innerE = _mm_set_epi32(int(p_Inner.h[4]), 0, 0, 0);
    const __m128i outerE = _mm_set_epi32(int(p_Outer.h[4]), 0, 0, 0);
    const __m128i pad = _mm_set_epi32(0, int(0x80000000u), 0, 0);
    const __m128i bits = _mm_set_epi32(0, 0, 0, (kBlockBytes + kDigestBytes) * 8);
    __m128i abcd[N], e[N], accAbcd[N], accE[N];
    for (int l = 0; l < N; ++l) {
        abcd[l] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p_U[l].h)), 0x1B);
        e[l] = _mm_set_epi32(int(p_U[l].h[4]), 0, 0, 0);
        accAbcd[l] = _mm_setzero_si128();
        accE[l] = _mm_setzero_si128();
    }
    const auto compress = [&](const __m128i &p_Abcd, const __m128i &p_E) QUORVEX_SHANI_INLINE {
        __m128i w[N][4], save[N], prev[N], e0[N];
        for (int l = 0; l < N; ++l) {
            w[l][0] = abcd[l];
            w[l][1] = _mm_or_si128(e[l], pad);
            w[l][2] = _mm_setzero_si128();
            w[l][3] = bits;
            abcd[l] = p_Abcd;
            save[l] = p_Abcd;
            prev[l] = p_Abcd;
            e0[l] = p_E;
        }
        NiRounds<N>(abcd, prev, w, e0, std::make_index_sequence<20>());
        for (int l = 0; l < N; ++l) {
            e[l] = _mm_sha1nexte_epu32(prev[l], e0[l]);
            abcd[l] = _mm_add_epi32(abcd[l], save[l]);
        }
    };
    for (uint32_t it = 0; it < p_nRounds; ++it) {
        compress(innerAbcd, innerE);
        compress(outerAbcd, outerE);
        for (int l = 0; l < N; ++l) {
            accAbcd[l] = _mm_xor_si128(accAbcd[l], abcd[l]);
            accE[l] = _mm_xor_si128(accE[l], e[l]);
        }
    }
    for (int l = 0; l < N; ++l) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v_Acc[l].h), _mm_shuffle_epi32(accAbcd[l], 0x1B));
        v_Acc[l].h[4] = uint32_t(_mm_extract_epi32(accE[l], 3));
    }
}

#endif

// Compresses n lanes (at most kLanes), each its own state and block.
void CompressLanes(bool p_bNi, State *const *s, const Words *const *m, int n)
{
#ifdef QUORVEX_HAVE_SHANI
    if (p_bNi) {
        static_assert(kLanes == 2);
        return n == 1 ? CompressNi<1>(s, m) : CompressNi<2>(s, m);
    }
#endif
    (void)p_bNi;
    for (int l = 0; l < n; ++l)
        CompressPortable(*s[l], *m[l]);
}

void Compress(bool p_bNi, State &s, const Words &m)
{
    State *ps = &s;
    const Words *pm = &m;
    CompressLanes(p_bNi, &ps, &pm, 1);
}

// SHA-1 continued from a state that has taken p_nDone bytes (a multiple of
// the block size) over the rest of the message, finished with padding.
void Finish(bool p_bNi, State &s, uint64_t p_nDone, const uint8_t *p_Data, size_t p_nLength)
{
    const uint64_t bits = (p_nDone + p_nLength) * 8;
    for (; p_nLength >= size_t(kBlockBytes); p_Data += kBlockBytes, p_nLength -= kBlockBytes)
        Compress(p_bNi, s, Decode(p_Data));
    uint8_t tail[2 * kBlockBytes] = {};
    std::memcpy(tail, p_Data, p_nLength);
    tail[p_nLength] = 0x80;
    const size_t end = p_nLength + 9 <= size_t(kBlockBytes) ? kBlockBytes : 2 * kBlockBytes;
    for (int i = 0; i < 8; ++i)
        tail[end - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t at = 0; at < end; at += kBlockBytes)
        Compress(p_bNi, s, Decode(tail + at));
    OPENSSL_cleanse(tail, sizeof tail);
}

// The block that carries one 20-byte digest as the whole of a message that
// follows one key block: digest, padding, length 84 bytes in bits.
Words DigestBlock(const State &s)
{
    Words m{};
    std::memcpy(m.w, s.h, sizeof s.h);
    m.w[5] = 0x80000000u;
    m.w[15] = (kBlockBytes + kDigestBytes) * 8;
    return m;
}

} // namespace

bool KernelAvailable(Sha1Kernel p_Kernel)
{
    if (p_Kernel != Sha1Kernel::ShaNi)
        return true;
#ifdef QUORVEX_HAVE_SHANI
    static const bool has = CpuHasShaNi();
    return has;
#else
    return false;
#endif
}

void HmacSha1(const uint8_t *p_Password, size_t p_nPasswordLength, const uint8_t *p_Salt, size_t p_nSaltLength,
              uint32_t p_nIterations, uint8_t *v_Out, size_t p_nOutLength, Sha1Kernel p_Kernel)
{
    const bool ni = p_Kernel != Sha1Kernel::Portable && KernelAvailable(Sha1Kernel::ShaNi);
    const uint32_t iterations = std::max<uint32_t>(p_nIterations, 1);

    // The HMAC key: a password longer than a block is hashed first.
    uint8_t key[kBlockBytes] = {};
    if (p_nPasswordLength > size_t(kBlockBytes)) {
        State h{};
        std::memcpy(h.h, kIv, sizeof kIv);
        Finish(ni, h, 0, p_Password, p_nPasswordLength);
        for (int i = 0; i < 5; ++i)
            StoreBe(key + 4 * i, h.h[i]);
        OPENSSL_cleanse(&h, sizeof h);
    } else if (p_nPasswordLength > 0) {
        std::memcpy(key, p_Password, p_nPasswordLength);
    }
    uint8_t pad[kBlockBytes];
    State inner{}, outer{};
    std::memcpy(inner.h, kIv, sizeof kIv);
    std::memcpy(outer.h, kIv, sizeof kIv);
    for (int i = 0; i < kBlockBytes; ++i)
        pad[i] = key[i] ^ 0x36;
    Compress(ni, inner, Decode(pad));
    for (int i = 0; i < kBlockBytes; ++i)
        pad[i] = key[i] ^ 0x5C;
    Compress(ni, outer, Decode(pad));
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);

    // Salt followed by the block number, for the first iteration.
    uint8_t *first = static_cast<uint8_t *>(OPENSSL_malloc(p_nSaltLength + 4));
    if (!first)
        throw std::bad_alloc();
    if (p_nSaltLength > 0)
        std::memcpy(first, p_Salt, p_nSaltLength);

    const size_t blocks = (p_nOutLength + kDigestBytes - 1) / kDigestBytes;
    for (size_t base = 0; base < blocks; base += kLanes) {
        const int n = int(std::min<size_t>(kLanes, blocks - base));
        State s[kLanes], acc[kLanes];
        Words m[kLanes];
        State *ps[kLanes];
        const Words *pm[kLanes];
        for (int l = 0; l < n; ++l) {
            StoreBe(first + p_nSaltLength, uint32_t(base + size_t(l) + 1));
            s[l] = inner;
            Finish(ni, s[l], kBlockBytes, first, p_nSaltLength + 4);
            m[l] = DigestBlock(s[l]);
            s[l] = outer;
            Compress(ni, s[l], m[l]);
            acc[l] = s[l];
            m[l] = DigestBlock(s[l]);
            ps[l] = &s[l];
            pm[l] = &m[l];
        }
#ifdef QUORVEX_HAVE_SHANI
        if (ni && iterations > 1) {
            State more[kLanes];
            if (n == 2)
                IterateNi<2>(inner, outer, s, more, iterations - 1);
            else
                IterateNi<1>(inner, outer, s, more, iterations - 1);
            for (int l = 0; l < n; ++l)
                for (int i = 0; i < 5; ++i)
                    acc[l].h[i] ^= more[l].h[i];
            OPENSSL_cleanse(more, sizeof more);
        }
#endif
        for (uint32_t it = 1; it < iterations && !ni; ++it) {
            for (int l = 0; l < n; ++l)
                s[l] = inner;
            CompressLanes(ni, ps, pm, n);
            for (int l = 0; l < n; ++l) {
                m[l] = DigestBlock(s[l]);
                s[l] = outer;
            }
            CompressLanes(ni, ps, pm, n);
            for (int l = 0; l < n; ++l) {
                m[l] = DigestBlock(s[l]);
                for (int i = 0; i < 5; ++i)
                    acc[l].h[i] ^= s[l].h[i];
            }
        }
        for (int l = 0; l < n; ++l) {
            uint8_t t[kDigestBytes];
            for (int i = 0; i < 5; ++i)
                StoreBe(t + 4 * i, acc[l].h[i]);
            const size_t at = (base + size_t(l)) * kDigestBytes;
            std::memcpy(v_Out + at, t, std::min<size_t>(kDigestBytes, p_nOutLength - at));
            OPENSSL_cleanse(t, sizeof t);
        }
        OPENSSL_cleanse(s, sizeof s);
        OPENSSL_cleanse(acc, sizeof acc);
        OPENSSL_cleanse(m, sizeof m);
    }
    OPENSSL_clear_free(first, p_nSaltLength + 4);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
}

} // namespace pbkdf2

/*
 * Decodes three older compression methods: LZW with partial clearing (Shrink), follower-set
 * prediction with escaped back-references (Reduce), and Shannon-Fano coded literals, lengths and
 * distances (Implode). Each decoder reads bits, least significant first, through a BitReader on
 * the TLegacyIO. It writes bytes through a Window, which hands them to the same io whenever it
 * fills and once at the end, and which serves back-references from what it still holds. Output
 * stops at exactly p_nSize bytes. On truncated or damaged input a decoder stops early and writes
 * what it has decoded, reporting nothing except an allocation failure while the implode trees are
 * built.
 */
#include "archive/ZipLegacyDecoders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Bits of the compressed data, least significant first.
class BitReader
{
public:
    explicit BitReader(TLegacyIO &io) : f_io(io) {}

    // n bits (n <= 24), or -1 when the data ends first.
    int32_t Get(int n)
    {
        // New bytes go above the bits already held. With n <= 24 at most 23 bits are held before a
        // byte is added, so 31 bits at most fit in the 32-bit buffer.
        while (f_nBits < n) {
            const int b = f_io.ReadByte();
            // At the end of the data the bytes already taken stay buffered, so a failed call
            // consumes nothing it returns.
            if (b < 0)
                return -1;
            f_nBuf |= uint32_t(b) << f_nBits;
            f_nBits += 8;
        }
        const int32_t v = int32_t(f_nBuf & ((1u << n) - 1));
        f_nBuf >>= n;
        f_nBits -= n;
        return v;
    }

private:
    TLegacyIO &f_io;
    uint32_t f_nBuf = 0;
    int f_nBits = 0;
};

// The sliding window: bytes go out whenever it is full and at the end;
// references reach back into what it still holds.
class Window
{
public:
    // p_nSize is the window size; p_nTotal is the exact number of bytes to produce.
    Window(TLegacyIO &io, int32_t p_nSize, int64_t p_nTotal) : f_io(io), f_Buf(size_t(p_nSize)), f_nTotal(p_nTotal) {}

    bool Done() const { return f_nDone >= f_nTotal; }

    void Put(uint8_t c)
    {
        // Bytes beyond the total are dropped, so data that decodes to more stops at exactly
        // p_nTotal bytes and the decoders' loops end.
        if (Done())
            return;
        f_Buf[size_t(f_nPos++)] = c;
        ++f_nDone;
        if (f_nPos == int32_t(f_Buf.size()))
            Flush();
    }

    // Copies from dist bytes back; positions before the start of the
    // output read as zeros.
    void Copy(int32_t dist, int32_t len)
    {
        const int32_t size = int32_t(f_Buf.size());
        // The copy goes byte by byte, so an overlapping reference repeats a pattern: dist 1, len 4
        // writes the last byte four more times.
        for (int32_t k = 0; k < len && !Done(); ++k) {
            uint8_t c = 0;
            if (dist <= f_nDone && dist <= size)
                c = f_Buf[size_t((f_nPos - dist + size) % size)];
            Put(c);
        }
    }

    void Flush()
    {
        if (f_nPos > 0)
            f_io.Write(f_Buf.data(), f_nPos);
        f_nPos = 0;
    }

private:
    TLegacyIO &f_io;
    std::vector<uint8_t> f_Buf;
    int32_t f_nPos = 0;
    int64_t f_nDone = 0;
    int64_t f_nTotal;
};

// A 32 KiB window, used by the shrink and implode decoders.
constexpr int32_t SLIDE = 0x8000;

} // namespace

// ---------------------------------------------------------------------------
// Shrink

void LegacyUnshrink(TLegacyIO &io, int64_t p_nSize)
{
    // Codes 0..255 are literal bytes and 256 is the control code; from 257 up to 8191 codes are
    // built as the data goes, which 13 bits can hold.
    constexpr int MAX_CODES = 8192;
    constexpr int FIRST_FREE = 257;
    BitReader bits(io);
    Window out(io, SLIDE, p_nSize);
    std::vector<int16_t> parent(MAX_CODES, -1);
    std::vector<uint8_t> value(MAX_CODES, 0);
    std::vector<bool> used(MAX_CODES, false);
    for (int c = 0; c < 256; ++c) {
        used[size_t(c)] = true;
        value[size_t(c)] = uint8_t(c);
    }
    int codeSize = 9;
    int nextFree = FIRST_FREE;
    std::vector<uint8_t> stack;
    stack.reserve(MAX_CODES);

    // The string of a code, last byte first.
    auto spell = [&](int code) {
        stack.clear();
        // The length bound ends the walk should the parent links form a cycle.
        while (code >= 256 && stack.size() < size_t(MAX_CODES)) {
            stack.push_back(value[size_t(code)]);
            code = parent[size_t(code)];
            // A chain that runs into a freed code (parent -1) fails, and the caller stops
            // decoding.
            if (code < 0)
                return false;
        }
        stack.push_back(uint8_t(code));
        return true;
    };

    // The first code has to be a literal byte; anything else ends decoding with nothing written.
    int old = bits.Get(codeSize);
    if (old < 0 || old > 255) {
        out.Flush();
        return;
    }
    out.Put(uint8_t(old));
    while (!out.Done()) {
        const int code = bits.Get(codeSize);
        if (code < 0)
            break;
        if (code == 256) {
            const int control = bits.Get(codeSize);
            // Control 1 widens codes by one bit, up to 13; control 2 is a partial clear; other
            // values are ignored.
            if (control == 1 && codeSize < 13) {
                ++codeSize;
            } else if (control == 2) {
                // Partial clear: codes that head no other code are freed.
                std::vector<bool> isParent(MAX_CODES, false);
                // First pass: mark every built code that is the parent of another used code, so
                // that the second pass frees only leaf codes.
                for (int c = FIRST_FREE; c < MAX_CODES; ++c)
                    if (used[size_t(c)] && parent[size_t(c)] >= FIRST_FREE)
                        isParent[size_t(parent[size_t(c)])] = true;
                for (int c = FIRST_FREE; c < MAX_CODES; ++c)
                    if (used[size_t(c)] && !isParent[size_t(c)]) {
                        used[size_t(c)] = false;
                        parent[size_t(c)] = -1;
                    }
                // New codes then fill the lowest freed slots first.
                nextFree = FIRST_FREE;
                while (nextFree < MAX_CODES && used[size_t(nextFree)])
                    ++nextFree;
            } else if (control < 0) {
                break;
            }
            continue;
        }
        uint8_t first;
        if (used[size_t(code)]) {
            if (!spell(code))
                break;
            // The stack holds the string last byte first, so its back is the string's first byte.
            first = stack.back();
            for (auto it = stack.rbegin(); it != stack.rend(); ++it)
                out.Put(*it);
        } else {
            // A code defined by this very step: the previous string and its
            // own first byte.
            if (!spell(old))
                break;
            first = stack.back();
            for (auto it = stack.rbegin(); it != stack.rend(); ++it)
                out.Put(*it);
            out.Put(first);
        }
        // Once all 8192 codes are in use no new ones are added until a partial clear frees some.
        if (nextFree < MAX_CODES) {
            // The new code is the previous string followed by the first byte of the current one.
            parent[size_t(nextFree)] = int16_t(old);
            value[size_t(nextFree)] = first;
            used[size_t(nextFree)] = true;
            while (nextFree < MAX_CODES && used[size_t(nextFree)])
                ++nextFree;
        }
        old = code;
    }
    out.Flush();
}

// ---------------------------------------------------------------------------
// Reduce

void LegacyUnreduce(TLegacyIO &io, int64_t p_nSize, int p_nFactor)
{
    // Both tables are indexed by the factor 1..4: the low bits of the marker byte give the length,
    // the bits above them the top of the distance.
    static const uint8_t lengthMask[] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
    static const uint8_t distShift[] = {0, 7, 6, 5, 4};
    if (p_nFactor < 1 || p_nFactor > 4)
        return;
    BitReader bits(io);
    Window out(io, 0x4000, p_nSize);
    std::array<std::array<uint8_t, 64>, 256> followers{};
    std::array<uint8_t, 256> count{};
    // The follower sets come first, for byte 255 down to byte 0, each as a 6-bit count followed by
    // that many 8-bit bytes.
    for (int j = 255; j >= 0; --j) {
        const int32_t n = bits.Get(6);
        if (n < 0) {
            out.Flush();
            return;
        }
        count[size_t(j)] = uint8_t(n);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t f = bits.Get(8);
            if (f < 0) {
                out.Flush();
                return;
            }
            followers[size_t(j)][size_t(k)] = uint8_t(f);
        }
    }
    // Bits that index a follower set of n entries.
    auto indexBits = [](int n) {
        // The smallest b >= 1 with 2^b >= n: n = 1 or 2 gives 1, n = 5 gives 3.
        int b = 1;
        while ((1 << b) < n)
            ++b;
        return b;
    };
    constexpr int DLE = 144;
    int last = 0;
    int state = 0;
    int V = 0;
    int len = 0;
    const int mask = lengthMask[p_nFactor];
    while (!out.Done()) {
        int32_t c;
        if (count[size_t(last)] == 0) {
            c = bits.Get(8);
        } else {
            const int32_t flag = bits.Get(1);
            if (flag < 0)
                break;
            if (flag) {
                c = bits.Get(8);
            } else {
                const int32_t i = bits.Get(indexBits(count[size_t(last)]));
                // An index past 63 is clamped so that it stays inside the 64-entry set.
                c = i < 0 ? -1 : followers[size_t(last)][size_t(std::min<int32_t>(i, 63))];
            }
        }
        if (c < 0)
            break;
        // The next prediction keys on every decoded byte, including the escape byte 144 and the
        // bytes that follow it.
        last = c;
        switch (state) {
        case 0:
            if (c != DLE)
                out.Put(uint8_t(c));
            else
                state = 1;
            break;
        case 1:
            if (c != 0) {
                V = c;
                len = V & mask;
                // A length field with all its bits set takes one more byte to extend it. For
                // factor 4, V = 0x3F gives len 15, so the next byte (say 10) makes it 25.
                state = len == mask ? 2 : 3;
            } else {
                out.Put(uint8_t(DLE));
                state = 0;
            }
            break;
        case 2:
            len += c;
            state = 3;
            break;
        default: {
            // For factor 1, V = 0x85 and c = 20 give dist (1 * 256) + 20 + 1 = 277.
            const int32_t dist = ((V >> distShift[p_nFactor]) & (0xFF >> distShift[p_nFactor])) * 256 + c + 1;
            // Lengths are stored less 3, so len 5 copies 8 bytes.
            out.Copy(dist, len + 3);
            state = 0;
            break;
        }
        }
    }
    out.Flush();
}

// ---------------------------------------------------------------------------
// Implode

namespace {

// A Shannon-Fano code as a binary tree walked one bit at a time.
class SFTree
{
public:
    // Reads the tree of n codes from its compressed description; false when
    // the description is damaged.
    bool Read(BitReader &bits, int n)
    {
        // The description's byte count is stored less one; each description byte then gives a code
        // length and how many symbols in a row share it.
        const int32_t bytes = bits.Get(8);
        if (bytes < 0)
            return false;
        std::vector<int> lengths;
        for (int32_t k = 0; k <= bytes; ++k) {
            const int32_t b = bits.Get(8);
            if (b < 0)
                return false;
            // Example: byte 0x23 means three symbols of length 4.
            const int len = (b & 0x0F) + 1;
            const int times = (b >> 4) + 1;
            for (int t = 0; t < times; ++t)
                lengths.push_back(len);
        }
        if (int(lengths.size()) != n)
            return false;
        // Codes by ascending length (symbol order within a length), handed
        // out from the longest end upwards.
        std::vector<int> order(static_cast<size_t>(n), 0);
        for (int k = 0; k < n; ++k)
            order[size_t(k)] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return lengths[size_t(a)] < lengths[size_t(b)]; });
        // Codes are built left-aligned in 16 bits, and a code's top lastLength bits are taken as
        // its value.
        uint32_t code = 0;
        uint32_t increment = 0;
        int lastLength = 0;
        f_Nodes.assign(1, Node{});
        for (int k = n - 1; k >= 0; --k) {
            const int sym = order[size_t(k)];
            // The increment is added before it is updated, so the first (longest) code is all
            // zeros. Lengths 1, 2, 2 for symbols 0, 1, 2 give symbol 2 "00", symbol 1 "01" and
            // symbol 0 "1".
            code += increment;
            if (lengths[size_t(sym)] != lastLength) {
                lastLength = lengths[size_t(sym)];
                increment = 1u << (16 - lastLength);
            }
            if (!Insert((code >> (16 - lastLength)) & ((1u << lastLength) - 1), lastLength, sym))
                return false;
        }
        return true;
    }

    // The next symbol, or -1 at the end of the data or on a code the tree
    // does not have.
    int Decode(BitReader &bits) const
    {
        int node = 0;
        for (;;) {
            // Every length is at least 1, so the root itself never holds a symbol.
            if (f_Nodes[size_t(node)].symbol >= 0)
                return f_Nodes[size_t(node)].symbol;
            const int32_t b = bits.Get(1);
            if (b < 0)
                return -1;
            node = f_Nodes[size_t(node)].child[b];
            // A child of 0 means none, since the root is never a child; children always get higher
            // indexes than their parents, so the walk always ends.
            if (node <= 0)
                return -1;
        }
    }

private:
    struct Node {
        int child[2] = {0, 0};
        int symbol = -1;
    };

    bool Insert(uint32_t code, int length, int sym)
    {
        int node = 0;
        // The code's highest bit is matched first, against the first bit read in Decode.
        for (int k = length - 1; k >= 0; --k) {
            if (f_Nodes[size_t(node)].symbol >= 0)
                return false;
            const int b = int((code >> k) & 1);
            if (f_Nodes[size_t(node)].child[b] == 0) {
                f_Nodes[size_t(node)].child[b] = int(f_Nodes.size());
                f_Nodes.push_back(Node{});
            }
            node = f_Nodes[size_t(node)].child[b];
        }
        // A code that ends on a leaf or an inner node, or runs through a leaf, breaks the prefix
        // property and fails the whole description.
        if (f_Nodes[size_t(node)].symbol >= 0 || f_Nodes[size_t(node)].child[0] || f_Nodes[size_t(node)].child[1])
            return false;
        f_Nodes[size_t(node)].symbol = sym;
        return true;
    }

    std::vector<Node> f_Nodes;
};

} // namespace

void LegacyExplode(TLegacyIO &io, int64_t p_nSize, uint16_t p_nFlags)
{
    // Flag 0x02 gives 7 raw low distance bits instead of 6; flag 0x04 adds a literal tree and
    // raises the minimum match from 2 to 3.
    const bool bigWindow = (p_nFlags & 0x02) != 0;
    const bool literalTree = (p_nFlags & 0x04) != 0;
    const int lowBits = bigWindow ? 7 : 6;
    const int minMatch = literalTree ? 3 : 2;
    BitReader bits(io);
    Window out(io, SLIDE, p_nSize);
    SFTree literals, lengths, distances;
    try {
        // The trees come in this order: literals when present, then lengths, then distances, each
        // with 64 codes except the 256 literals.
        if ((literalTree && !literals.Read(bits, 256)) || !lengths.Read(bits, 64) || !distances.Read(bits, 64)) {
            out.Flush();
            return;
        }
    } catch (const std::bad_alloc &) {
        io.OutOfMemory();
        return;
    }
    while (!out.Done()) {
        const int32_t flag = bits.Get(1);
        if (flag < 0)
            break;
        if (flag) {
            const int32_t c = literalTree ? literals.Decode(bits) : bits.Get(8);
            if (c < 0)
                break;
            out.Put(uint8_t(c));
            continue;
        }
        const int32_t low = bits.Get(lowBits);
        const int high = distances.Decode(bits);
        if (low < 0 || high < 0)
            break;
        // With 7 low bits, high 3 and low 5 give (3 << 7 | 5) + 1 = 390.
        const int32_t dist = ((high << lowBits) | low) + 1;
        int32_t len = lengths.Decode(bits);
        if (len < 0)
            break;
        // Length code 63 is extended by a raw byte: 63 + 200 with the literal tree copies 266
        // bytes.
        if (len == 63) {
            const int32_t more = bits.Get(8);
            if (more < 0)
                break;
            len += more;
        }
        out.Copy(dist, len + minMatch);
    }
    out.Flush();
}

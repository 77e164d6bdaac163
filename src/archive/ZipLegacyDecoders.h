#pragma once
// Decoders of the early zip methods: Shrink (dynamic LZW), Reduce with
// factors 1 to 4 (follower sets and a back-reference state machine) and
// Implode (Shannon-Fano trees over a 4 or 8 KB window). Each decodes until
// the entry's size is produced or its input ends.

#include <cstdint>

// What a decoder reads from and writes to.
class TLegacyIO
{
public:
    virtual ~TLegacyIO() = default;
    // The next compressed byte, or -1 at the end of the data.
    virtual int ReadByte() = 0;
    // Hands on decoded bytes (the buffer may be changed in place).
    virtual void Write(uint8_t *p_Data, int32_t p_nCount) = 0;
    // A decoding table could not be had; decoding stops after this.
    virtual void OutOfMemory() = 0;
};

void LegacyUnshrink(TLegacyIO &io, int64_t p_nSize);
// p_nFactor 1 to 4 (methods 2 to 5).
void LegacyUnreduce(TLegacyIO &io, int64_t p_nSize, int p_nFactor);
// p_nFlags: the entry's general-purpose flags (bit 1: 8 KB window, bit 2:
// literal tree). The trees are walked bit by bit, so no table width needs
// choosing.
void LegacyExplode(TLegacyIO &io, int64_t p_nSize, uint16_t p_nFlags);

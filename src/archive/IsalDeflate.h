#pragma once
// Raw deflate of a whole input in one call with ISA-L's compressor, which
// at its levels 1 to 3 packs text and structured data several times faster
// than zlib's fastest level, and about as small as zlib's default level at
// its level 3. Incompressible stretches come out as stored blocks.

#include <cstddef>
#include <cstdint>
#include <memory>

class TIsalDeflater
{
public:
    // Levels 0 to 3; the level's work memory is taken here and kept for
    // every input. Raises std::bad_alloc when it cannot be had.
    explicit TIsalDeflater(int p_nLevel);

    int Level() const { return f_nLevel; }
    // Packs p_nLength bytes into v_Out, which has room for p_nRoom bytes;
    // the packed size, or 0 when the packed data do not fit the room (the
    // caller then packs the input some other way).
    size_t Deflate(const uint8_t *p_Input, size_t p_nLength, uint8_t *v_Out, size_t p_nRoom);

private:
    int f_nLevel;
    uint32_t f_nWorkSize;
    std::unique_ptr<uint8_t[]> f_Work;
};

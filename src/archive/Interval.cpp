#include "archive/Interval.h"

namespace {

[[noreturn]] void RaiseStartAboveEnd()
{
    throw EInvalidArgument(QStringLiteral("Start cannot be larger than End of interval"));
}

// The last position of a range; a size of 0 (or a range past the largest
// value) has none. Computed without wrapping, so an empty block at stream
// position 0 cannot turn into the range [0, 2^64 - 1].
uint64_t LastOf(uint64_t p_nStart, uint64_t p_nSize)
{
    if (p_nSize == 0 || p_nSize - 1 > UINT64_MAX - p_nStart)
        RaiseStartAboveEnd();
    return p_nStart + (p_nSize - 1);
}

} // namespace

TInterval::TInterval(uint64_t p_start, uint64_t p_end) : f_start(p_start), f_end(p_end)
{
    if (p_start > p_end)
        RaiseStartAboveEnd();
}

int TInterval::CompareTo(const TInterval &p_other) const
{
    if (f_start != p_other.f_start)
        return f_start < p_other.f_start ? -1 : 1;
    if (f_end != p_other.f_end)
        return f_end > p_other.f_end ? -1 : 1;
    return 0;
}

TStreamBlockRec::TStreamBlockRec(uint64_t p_offset, uint64_t p_Size, uint64_t p_streamOffset)
    : TInterval(p_streamOffset, LastOf(p_streamOffset, p_Size)), Offset(p_offset)
{
}

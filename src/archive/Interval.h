#pragma once
// Closed intervals of unsigned 64-bit values, and the block record that maps
// a range of a block stream to a position in its file.

#include "platform/Exception.h"

#include <cstdint>

QUORVEX_DECLARE_EXCEPTION(EInvalidArgument, Exception);

class TInterval
{
public:
    // Raises EInvalidArgument when p_start is above p_end.
    TInterval(uint64_t p_start, uint64_t p_end);
    virtual ~TInterval() = default;

    uint64_t Start() const { return f_start; }
    uint64_t End() const { return f_end; }

    bool Contains(uint64_t p_Point) const { return f_start <= p_Point && p_Point <= f_end; }
    bool Contains(const TInterval &p_Interval) const
    {
        return f_start <= p_Interval.f_start && p_Interval.f_end <= f_end;
    }
    bool Overlaps(const TInterval &p_interval) const
    {
        return f_start <= p_interval.f_end && f_end >= p_interval.f_start;
    }
    // By start ascending; equal starts by end descending (the longer first);
    // 0 only for equal intervals.
    int CompareTo(const TInterval &p_other) const;

protected:
    uint64_t f_start;
    uint64_t f_end;
};

// One block of a block stream: the stream range [start, end] it occupies
// and Offset, the file position of its first byte.
class TStreamBlockRec : public TInterval
{
public:
    // A range of p_Size bytes from p_streamOffset. A size of 0 has no range
    // and raises EInvalidArgument, wherever the block would stand.
    TStreamBlockRec(uint64_t p_offset, uint64_t p_Size, uint64_t p_streamOffset);

    uint64_t Offset;
    uint64_t Size() const { return f_end - f_start + 1; }
    uint64_t StreamOffset() const { return f_start; }
};

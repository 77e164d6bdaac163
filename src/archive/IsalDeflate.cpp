/*
 * Raw deflate of a whole buffer in one isal_deflate call, with the level clamped to the range
 * ISA-L supports and a work buffer sized for that level and reused for every call.
 */
#include "archive/IsalDeflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>

namespace {

uint32_t WorkSize(int p_nLevel)
{
    switch (p_nLevel) {
    case 1: return ISAL_DEF_LVL1_DEFAULT;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    case 3: return ISAL_DEF_LVL3_DEFAULT;
    default: return ISAL_DEF_LVL0_DEFAULT;
    }
}

} // namespace

TIsalDeflater::TIsalDeflater(int p_nLevel)
    : f_nLevel(std::clamp(p_nLevel, 0, int(ISAL_DEF_MAX_LEVEL))), f_nWorkSize(WorkSize(f_nLevel)),
      f_Work(f_nWorkSize ? std::make_unique_for_overwrite<uint8_t[]>(f_nWorkSize) : nullptr)
{
}

size_t TIsalDeflater::Deflate(const uint8_t *p_Input, size_t p_nLength, uint8_t *v_Out, size_t p_nRoom)
{
    constexpr size_t most = std::numeric_limits<uint32_t>::max();
    // The input must fit the library's 32-bit byte counts.
    if (p_nLength > most)
        return 0;
    isal_zstream zs;
    isal_deflate_init(&zs);
    zs.level = uint32_t(f_nLevel);
    zs.level_buf = f_Work.get();
    zs.level_buf_size = f_nWorkSize;
    zs.end_of_stream = 1;
    zs.flush = NO_FLUSH;
    zs.gzip_flag = IGZIP_DEFLATE;
    zs.next_in = const_cast<uint8_t *>(p_Input);
    zs.avail_in = uint32_t(p_nLength);
    zs.next_out = v_Out;
    zs.avail_out = uint32_t(std::min(p_nRoom, most));
    // Anything short of the end state means the output room ran out, and 0 is returned.
    if (isal_deflate(&zs) != COMP_OK || zs.internal_state.state != ZSTATE_END || zs.avail_in != 0)
        return 0;
    return size_t(zs.total_out);
}

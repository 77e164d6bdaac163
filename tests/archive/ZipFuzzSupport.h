#pragma once
// The reader every zip fuzz target starts from: the input as a caller's
// stream, no message pumping, the recovery scan on.

#include "archive/ZipReader.h"
#include "platform/Stream.h"

#include <cstddef>
#include <cstdint>

inline void OpenFuzzInput(TZipReader &v_Zip, TMemoryStream &v_Stream, const uint8_t *p_Data, size_t p_nSize)
{
    if (p_nSize)
        v_Stream.WriteBuffer(p_Data, int64_t(p_nSize));
    v_Zip.SetDoProcessMessages(false);
    v_Zip.SetIncompleteZipMode(izAssumeBad);
    v_Zip.SetArchiveStream(&v_Stream);
}

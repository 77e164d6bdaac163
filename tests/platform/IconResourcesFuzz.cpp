// libFuzzer target: an arbitrary byte string read as a program's icon
// resources and as an icon file. Nothing may crash, hang, touch memory out
// of bounds or allocate beyond the reader's limits.

#include "platform/IconResources.h"
#include "platform/Stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_Data, size_t p_nSize)
{
    TMemoryStream stream;
    if (p_nSize)
        stream.WriteBuffer(p_Data, int64_t(p_nSize));
    const int groups = win::CountIconGroups(stream);
    for (const int index : {0, 1, groups - 1, -1, -7, -32768}) {
        QList<win::TIconImage> images;
        if (win::ReadIcon(stream, index, images))
            win::IconFileBytes(images);
    }
    return 0;
}

// libFuzzer target: an arbitrary byte string read as an archive through a
// caller's stream, with the recovery scan enabled, then listed; and the same
// bytes parsed as a central extra field. Nothing may crash, hang or touch
// memory out of bounds, nor may the scan work out of proportion to the
// input; the engine's own exceptions are expected.

#include "ZipFuzzSupport.h"
#include "archive/ZipReader.h"
#include "platform/Stream.h"

#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_Data, size_t p_nSize)
{
    TMemoryStream stream;
    TZipReader zip;
    OpenFuzzInput(zip, stream, p_Data, p_nSize);
    try {
        if (ReadFuzzInput(zip, p_nSize)) {
            QStringList lines;
            zip.FillList(lines);
            zip.ZipComment();
            for (int32_t i = 0; i < zip.Count(); ++i) {
                zip.FileComment(i);
                zip.DateTime(i);
            }
            zip.Sort(ByDate);
            zip.Sort(ByName);
            zip.isZip64();
        }
    } catch (const Exception &) {
        // Damaged input is reported through the engine's exceptions.
    }

    TZipHeaderInfo entry;
    entry.Setcompressed_size(0xFFFFFFFFull);
    entry.Setuncompressed_size(0xFFFFFFFFull);
    entry.ParseCentralExtra(p_Data, int(std::min<size_t>(p_nSize, 65535)));
    return 0;
}

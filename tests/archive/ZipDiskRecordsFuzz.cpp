// libFuzzer target: an arbitrary byte string read as an archive, then the
// same bytes offered as each disk of a spanned set, as a disk without a
// volume label is checked against the records of the set. Nothing may
// crash, hang or touch memory out of bounds, nor may the read's scan work
// out of proportion to the input.

#include "ZipFuzzSupport.h"
#include "archive/ZipReader.h"
#include "platform/Stream.h"

#include <cstddef>
#include <cstdint>

namespace {

class DiskChecker : public TZipReader
{
public:
    using TZipReader::DiskRecordsMatch;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_Data, size_t p_nSize)
{
    TMemoryStream stream;
    DiskChecker zip;
    OpenFuzzInput(zip, stream, p_Data, p_nSize);
    try {
        ReadFuzzInput(zip, p_nSize);
    } catch (const Exception &) {
        // Damaged input is reported through the engine's exceptions; the
        // disk check below runs with whatever list there is.
    }
    for (int32_t n = 1; n <= 3; ++n)
        zip.DiskRecordsMatch(stream, n);
    return 0;
}

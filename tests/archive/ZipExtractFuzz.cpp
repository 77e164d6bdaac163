// libFuzzer target: an arbitrary byte string opened as an archive through a
// caller's stream, listed, tested, and every entry extracted to memory,
// with a fixed password for classic and AES entries. Every method's decoder
// runs on what the bytes hold. Nothing may crash, hang, touch memory out of
// bounds or allocate what an entry merely claims, nor may a scan work out of
// proportion to the input; the engine's own exceptions are expected.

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
    zip.SetPassword("secret");
    // No dialog: a message is answered with 0, a bad password keeps it.
    zip.SetOnHandleMessage([](TObject *, int32_t, const QString &, const QString &, uint32_t, int32_t &v_nAnswer) {
        v_nAnswer = 0;
    });
    zip.SetOnBadPassword([](TObject *, int32_t, QByteArray &) {});
    OpenFuzzInput(zip, stream, p_Data, p_nSize);
    try {
        if (!ReadFuzzInput(zip, p_nSize))
            return 0;
        QStringList lines;
        zip.FillList(lines);
        zip.CheckArchive();
        // Each entry on its own: one that raises does not hide the others.
        for (int32_t i = 0; i < std::min<int32_t>(zip.Count(), 64); ++i) {
            uint8_t *block = nullptr;
            try {
                zip.UnZipToBufferByIndex(block, i, false);
            } catch (const Exception &) { // damaged entries end with the engine's errors
            }
            ZipFreeMem(block);
        }
    } catch (const Exception &) {
        // Damaged input is reported through the engine's exceptions.
    }
    // A test or an extraction that reads the archive again is held to the
    // same bound.
    CheckScanWork(zip, p_nSize);
    return 0;
}

// libFuzzer target: arbitrary bytes as the deflated data of a one-entry
// archive (declared size and CRC taken from the first bytes), tested by the
// reader, which inflates them. Nothing may crash, hang or write out of
// bounds, nor may the reading of the archive work out of proportion to it;
// the engine's own exceptions are expected.

#include "ZipFuzzSupport.h"
#include "archive/ZipReader.h"
#include "platform/Stream.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

void Put16(QByteArray &b, uint32_t v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

void Put32(QByteArray &b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

QByteArray OneEntryArchive(const uint8_t *p_Data, size_t p_nSize)
{
    if (p_nSize < 7)
        return {};
    // Declared size up to 4 MiB, so a run stays short.
    const uint32_t usize = (uint32_t(p_Data[0]) | uint32_t(p_Data[1]) << 8 | uint32_t(p_Data[2]) << 16) & 0x3FFFFF;
    const uint32_t crc = uint32_t(p_Data[3]) | uint32_t(p_Data[4]) << 8 | uint32_t(p_Data[5]) << 16
                         | uint32_t(p_Data[6]) << 24;
    const QByteArray data(reinterpret_cast<const char *>(p_Data + 7), qsizetype(p_nSize - 7));
    const QByteArray name = "f.bin";
    QByteArray z;
    Put32(z, 0x04034b50u);
    Put16(z, 20);
    Put16(z, 0);
    Put16(z, 8);
    Put16(z, 0);
    Put16(z, 0x21);
    Put32(z, crc);
    Put32(z, uint32_t(data.size()));
    Put32(z, usize);
    Put16(z, uint32_t(name.size()));
    Put16(z, 0);
    z += name + data;
    const uint32_t central = uint32_t(z.size());
    Put32(z, 0x02014b50u);
    Put16(z, 20);
    Put16(z, 20);
    Put16(z, 0);
    Put16(z, 8);
    Put16(z, 0);
    Put16(z, 0x21);
    Put32(z, crc);
    Put32(z, uint32_t(data.size()));
    Put32(z, usize);
    Put16(z, uint32_t(name.size()));
    for (int i = 0; i < 4; ++i)
        Put16(z, 0);
    Put32(z, 0);
    Put32(z, 0);
    z += name;
    const uint32_t centralSize = uint32_t(z.size()) - central;
    Put32(z, 0x06054b50u);
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 1);
    Put16(z, 1);
    Put32(z, centralSize);
    Put32(z, central);
    Put16(z, 0);
    return z;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_Data, size_t p_nSize)
{
    const QByteArray archive = OneEntryArchive(p_Data, p_nSize);
    if (archive.isEmpty())
        return 0;
    {
        TMemoryStream stream;
        stream.WriteBuffer(archive.constData(), archive.size());
        TZipReader zip;
        zip.SetDoProcessMessages(false);
        zip.SetArchiveStream(&stream);
        try {
            zip.CheckArchive();
        } catch (const Exception &) {
            // Damaged data are reported through the engine's exceptions.
        }
        CheckScanWork(zip, size_t(archive.size()));
    }
    return 0;
}

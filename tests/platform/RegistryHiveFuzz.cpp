// libFuzzer target: arbitrary bytes read as a hive file. Nothing may crash,
// hang or touch memory out of bounds, and a hive that reads must save to a
// text that reads back to the same text: what is saved is never lost.

#include "platform/RegistryHive.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_Data, size_t p_nSize)
{
    const QByteArray bytes(reinterpret_cast<const char *>(p_Data), qsizetype(p_nSize));
    reg::RegHive hive;
    QString error;
    if (!hive.Parse(bytes, 0, &error))
        return 0;
    hive.RelativeTo();
    const QByteArray text = hive.Serialize();
    reg::RegHive again;
    if (!again.Parse(text, 0, &error) || again.Serialize() != text)
        __builtin_trap();
    return 0;
}

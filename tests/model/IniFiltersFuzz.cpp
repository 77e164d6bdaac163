// libFuzzer target: arbitrary bytes read as a job file (INI text) by the
// sources loader, current and legacy, and by the filter loaders on the
// sections they use; the same bytes also read as a legacy filter's binary
// form. Nothing may crash, hang, or take memory out of proportion to the
// input; the loaders' own exceptions are expected.

#include "model/FilterClass.h"
#include "model/FilterClass_3.h"
#include "model/SourcesClass.h"
#include "platform/Lists.h"
#include "platform/MemIniFile.h"
#include "platform/Stream.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_Data, size_t p_nSize)
{
    const QByteArray bytes(reinterpret_cast<const char *>(p_Data), static_cast<qsizetype>(p_nSize));
    TStringList lines;
    lines.SetText(TMemIniFile::DecodeText(bytes));
    TMemIniFile ini;
    ini.SetStrings(lines.ToStringList());
    try {
        for (const bool bLegacy : {false, true}) {
            TSources sources;
            sources.Load(ini, bLegacy);
        }
        TFilter filter;
        filter.Load(ini, QStringLiteral("FILTER"));
        TFilter_3 legacy;
        legacy.Load(ini, QStringLiteral("INCLUDE FILTER1_1"));
        TFilter_3 display;
        display.LoadDisplayIncludeFilters(ini, QStringLiteral("FILTER"));
        display.LoadDisplayExcludeFilters(ini, QStringLiteral("FILTER"));
    } catch (const Exception &) {
        // A malformed value or mask is reported through the loaders' errors.
    }

    TMemoryStream stream;
    if (p_nSize)
        stream.WriteBuffer(p_Data, int64_t(p_nSize));
    stream.Seek(0, soBeginning);
    try {
        TFilter_3 binary;
        binary.LoadBinary(stream);
    } catch (const Exception &) {
        // Short or damaged records raise the stream's errors.
    }
    return 0;
}

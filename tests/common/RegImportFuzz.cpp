// libFuzzer target: arbitrary bytes imported as a ".reg" file into empty
// hives, then the whole of HKEY_CURRENT_USER exported again. Nothing may
// crash, hang or touch memory out of bounds; the import's and export's own
// exceptions are expected. No hive is ever written to disk.

#include "common/CvRegistry.h"
#include "platform/Exception.h"
#include "platform/RegistryApi.h"
#include "platform/Stream.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

const QString &EmptyFolder()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot create a temporary folder: %s", qPrintable(dir.errorString()));
    static const QString path = dir.path();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    reg::SetFaultHook([](const QString &, reg::RegOperation p_Op) -> uint32_t {
        return p_Op == reg::RegOperation::Save ? uint32_t(win::ERROR_ACCESS_DENIED) : 0u;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_Data, size_t p_nSize)
{
    reg::SetRegistryFolder(EmptyFolder()); // drops what the last input wrote
    TMemoryStream in;
    if (p_nSize)
        in.WriteBuffer(p_Data, int64_t(p_nSize));
    in.SetPosition(0);
    try {
        TCvRegistry r;
        r.ImportFromStream(in);
    } catch (const Exception &) {
        // Faulty files end the import with the documented errors.
    }
    try {
        TCvRegistry r;
        r.SetRoot(win::HKEY_CURRENT_USER, QString());
        TMemoryStream out;
        r.ExportToStream(out, nullptr);
    } catch (const Exception &) {
        // A key name the format cannot hold stops the export.
    }
    return 0;
}

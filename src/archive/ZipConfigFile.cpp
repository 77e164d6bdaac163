#include "archive/ZipConfigFile.h"

#include "archive/BlockFileStream.h"
#include "archive/ZipReader.h"
#include "archive/ZipRecords.h"
#include "platform/PathUtils.h"

#include <memory>

QString ZipConfigFileName(const QString &p_strZipName)
{
    return win::ChangeFileExt(p_strZipName, QStringLiteral(".zfc"));
}

void SaveZipConfiguration(const QString &p_strFileName, const TSortedZip &p_Entries, const TEndCentral &p_EndRecord)
{
    try {
        TBlockFileStream file(p_strFileName, fmCreate);
        for (int32_t i = 0; i < p_Entries.Count(); ++i)
            p_Entries.Item(i)->SaveCentralToStream(file);
        // The save places the zip64 locator at the stream's position, which
        // must not change the caller's record.
        TEndCentral end(p_EndRecord);
        end.SaveToStream(file);
    } catch (const Exception &) {
        throw EConfigFileSaveError(QStringLiteral("Unable to save Zip Configuration File to disk"));
    }
}

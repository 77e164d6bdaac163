// Self-extracting archives: a stub program followed by the archive, with
// entry offsets counted from the start of the whole file.

#include "archive/ZipFileUtils.h"
#include "archive/ZipTools.h"
#include "archive/ZipWriter.h"
#include "platform/FileApi.h"
#include "platform/PathUtils.h"

namespace {

// Built on first use and kept for the process's life, so each stub copy passes the same detail
// text to CopyStreamChecked for its error message.
const QString &CreatingSFXText()
{
    static const QString text = QStringLiteral("While creating SFX");
    return text;
}

} // namespace

// Runs only while an SFX run holds an open stub: the stub is rewound and copied whole into the
// output ahead of the archive.
void TZipWriter::WriteSFXStub()
{
    if (!CreatingSFX || !SFXStubFile)
        return;
    const int64_t size = SFXStubFile->Size();
    SFXStubFile->Seek(0, soBeginning);
    // An empty stub is skipped, since a count of 0 tells CopyStreamChecked to copy the whole
    // source.
    if (size > 0)
        CopyStreamChecked(*zfile, *SFXStubFile, CreatingSFXText(), size);
}

void TZipWriter::MakeSFX(const QString &SFXStub, bool ModHeaders)
{
    Q_UNUSED(ModHeaders);
    if (FZipName.isEmpty())
        return;
    // The guard runs whether RunZipOperation returns or throws, so a later plain run sees no SFX
    // flag, no new name and no stub.
    struct Finally {
        TZipWriter *w;
        ~Finally()
        {
            w->CreatingSFX = false;
            w->SaveNewName.clear();
            w->SFXStubFile.reset();
        }
    } finally{this};
    // The stub is opened before CreatingSFX is set; if opening throws, the guard still resets the
    // state.
    SFXStubFile = std::make_unique<TLFNFileStream>(SFXStub, fmOpenRead | fmShareDenyWrite, false, FBufferedStreamSize,
                                                   false, nullptr, false, uint32_t(FRetryCnt), uint32_t(FRetrySleep));
    CreatingSFX = true;
    SaveNewName = win::ChangeFileExt(FZipName, QStringLiteral(".EXE"));
    RunZipOperation();
}

// Returns 0 without work when either name is empty, otherwise what Zip(0) returns; Options, when
// given, are appended after the stub's bytes in a temporary copy.
int32_t TZipWriter::MakeNewSFX(const QString &SFXStub, const QString &FName, const uint8_t *Options,
                               int32_t OptionsLen)
{
    if (FName.isEmpty() || SFXStub.isEmpty())
        return 0;
    QString madeStub;
    // Held until the stub is deleted (declared first, so released last).
    TTempFileLock stubLock;
    // Declared after stubLock, so it is destroyed first and deletes the temporary stub while the
    // lock is still held.
    struct Finally {
        TZipWriter *w;
        QString &stub;
        ~Finally()
        {
            w->CreatingSFX = false;
            w->SFXStubFile.reset();
            w->SaveNewName.clear();
            if (!stub.isEmpty())
                win::DeleteFileW(stub);
        }
    } finally{this, madeStub};

    // For an existing "C:\a.zip", SaveNewName becomes "C:\a.exe"; for a missing file or another
    // extension it stays empty.
    if (ZipFileExists(FName) && win::ExtractFileExt(FName).compare(QStringLiteral(".zip"), Qt::CaseInsensitive) == 0)
        SaveNewName = win::ChangeFileExt(FName, QStringLiteral(".exe"));
    SetZipName(FName);

    auto stub = std::make_unique<TLFNFileStream>(SFXStub, fmOpenRead | fmShareDenyWrite, false, FBufferedStreamSize,
                                                 false, nullptr, false, uint32_t(FRetryCnt), uint32_t(FRetrySleep));
    if (OptionsLen > 0 && Options) {
        // The stub with its options appended goes to a new private temporary
        // file rather than a fixed name in a shared folder.
        madeStub = MakeTempFileName(TempFolder(), stubLock);
        if (madeStub.isEmpty())
            throw EZipException(QStringLiteral("Cannot create a temporary file in \"%1\"").arg(TempFolder()));
        auto withOptions = std::make_unique<TLFNFileStream>(madeStub, fmCreate, FFlushFilesOnClose,
                                                            FBufferedStreamSize, false, nullptr, false,
                                                            uint32_t(FRetryCnt), uint32_t(FRetrySleep));
        SetZipStage(zsCreateSFX);
        if (stub->Size() > 0)
            CopyStreamChecked(*withOptions, *stub, CreatingSFXText(), stub->Size());
        withOptions->WriteBuffer(Options, OptionsLen);
        // The original stub is closed once copied; only the temporary copy is handed to the
        // writer.
        stub.reset();
        withOptions->Seek(0, soBeginning);
        SFXStubFile = std::move(withOptions);
    } else {
        SFXStubFile = std::move(stub);
    }
    CreatingSFX = true;
    return Zip(0);
}

// Rewrites the archive under the ".zip" name ("C:\a.exe" gives "C:\a.zip") with FPreserveStubs
// cleared for the run, then reads it back under that name.
void TZipWriter::SFXToZip(bool DeleteSFX)
{
    const QString oldName = FZipName;
    FPreserveStubs = false;
    struct Finally {
        TZipWriter *w;
        ~Finally()
        {
            w->FPreserveStubs = true;
            w->SaveNewName.clear();
        }
    } finally{this};
    SaveNewName = win::ChangeFileExt(FZipName, QStringLiteral(".zip"));
    FFilesList.clear();
    RunZipOperation();
    // Kept in a local because SaveNewName is cleared below and again by the guard.
    const QString newName = SaveNewName;
    ClearZip();
    SetZipName(newName);
    SaveNewName.clear();
    ReadZip();
    // An archive that already had the ".zip" name was rewritten in place:
    // there is no old file left to delete.
    if (DeleteSFX && oldName.compare(newName, Qt::CaseInsensitive) != 0)
        win::DeleteFileW(oldName);
}

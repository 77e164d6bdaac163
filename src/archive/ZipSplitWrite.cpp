// Multi-part output of the zip writer: block parts and spanned disks, the
// central directory across parts, the configuration file beside the
// archive, and Split, which cuts an existing archive into block parts.

#include "archive/ZipSplitWrite.h"

#include "archive/ZipConfigFile.h"
#include "archive/ZipFileUtils.h"
#include "archive/ZipTools.h"
#include "archive/ZipUI.h"
#include "archive/ZipWriter.h"
#include "platform/FileApi.h"
#include "platform/FileIdentity.h"
#include "platform/PathMap.h"
#include "platform/PathUtils.h"
#include "platform/WinError.h"

#include <QStorageInfo>

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr uint32_t SPAN_SIGNATURE = 0x08074B50;
constexpr int MSG_USER_CANCELED_ZIP = 187;
constexpr int64_t COPY_STEP = 65536;

IZipVolumes *g_Volumes = nullptr;

const QString &SplitCopyText()
{
    static const QString text = QStringLiteral("While splitting zip");
    return text;
}

// The owner of a temporary file that is of no use once its holder goes:
// the file is deleted, while the lock is still held, however the holder
// goes, also when it was never finished.
struct TTempFileOwner {
    TTempFileLock f_Lock;
    ~TTempFileOwner() { f_Lock.RemoveFile(); }
};

// An entry's temporary data in multi-part output. The owner is a base
// declared before the stream, so that it outlives the stream and deletes
// the file after it, also when the stream cannot be opened; what the
// buffer still holds is of no use to anyone.
class TEntryTempStream : private TTempFileOwner, public TLFNFileStream
{
public:
    TEntryTempStream(const QString &p_strName, TTempFileLock &&p_Lock, bool p_bFlushOut, int32_t p_nBufSize,
                     uint32_t p_nRetryCnt, uint32_t p_nRetrySleep)
        : TTempFileOwner{std::move(p_Lock)},
          TLFNFileStream(p_strName, fmCreate, p_bFlushOut, p_nBufSize, false, nullptr, false, p_nRetryCnt,
                         p_nRetrySleep)
    {
    }
    ~TEntryTempStream() override { DiscardBuffer(); }
};

// Whether two names lead to one file.
bool IsSameFile(const QString &p_strA, const QString &p_strB)
{
    QByteArray a, b;
    uint32_t error = 0;
    struct stat stA {}, stB {};
    return win::MapToNativePath(p_strA, a, error) && win::MapToNativePath(p_strB, b, error) &&
           ::stat(a.constData(), &stA) == 0 && ::stat(b.constData(), &stB) == 0 && stA.st_dev == stB.st_dev &&
           stA.st_ino == stB.st_ino;
}

} // namespace

QString SpanDiskLabel(int32_t p_nPart)
{
    return QStringLiteral("PKBACK# ") + QString::asprintf("%3.3d", p_nPart);
}

int64_t IZipVolumes::FreeSpace(const QString &p_strRoot)
{
    QByteArray native;
    uint32_t error = 0;
    if (!win::MapToNativePath(p_strRoot, native, error))
        return 0;
    const QStorageInfo info(QString::fromLocal8Bit(native));
    return info.isValid() ? info.bytesAvailable() : 0;
}

bool IZipVolumes::IsRemovable(const QString &p_strRoot) { return IsRemovableDrive(p_strRoot); }

bool IZipVolumes::SetLabel(const QString &p_strRoot, const QString &p_strLabel)
{
    SetDriveLabel(p_strRoot, QString());
    return SetDriveLabel(p_strRoot, p_strLabel);
}

int64_t IZipVolumes::ClusterSize(const QString &p_strRoot) { return GetClusterSize(p_strRoot); }

IZipVolumes &ZipVolumes()
{
    static IZipVolumes builtIn;
    return g_Volumes ? *g_Volumes : builtIn;
}

void SetZipVolumes(IZipVolumes *p_Volumes) { g_Volumes = p_Volumes; }

// ---------------------------------------------------------------------------
// Settings

void TZipWriter::SetMultiZipInfo(const TMultiZipInfo &v)
{
    FMultiZipInfo.Assign(v);
    TZipReader::SetMultiMode(v.MultiMode());
    TZipReader::SetCheckDiskLabels(v.CheckDiskLabels());
}

void TZipWriter::SetMultiMode(TMultiMode v)
{
    FMultiZipInfo.SetMultiMode(v);
    TZipReader::SetMultiMode(v);
}

void TZipWriter::SetCheckDiskLabels(bool v)
{
    FMultiZipInfo.SetCheckDiskLabels(v);
    TZipReader::SetCheckDiskLabels(v);
}

// ---------------------------------------------------------------------------
// Parts

QString TZipWriter::ArchiveDriveRoot() const
{
    if (FZipName.size() >= 2 && FZipName.at(1) == QLatin1Char(':'))
        return FZipName.left(2) + QLatin1Char('\\');
    return GetCurrentDirOfDrive(0).left(3);
}

int64_t TZipWriter::RoomInPart() const { return AmountToWrite - (zfile ? zfile->Size() : 0); }

void TZipWriter::RaiseDiskCanceled()
{
    throw EUserCanceled(ZipMessageText(MSG_USER_CANCELED_ZIP) + QStringLiteral(" (") + FZipName + QLatin1Char(')'));
}

void TZipWriter::OpenPartStream()
{
    auto part = std::make_unique<TLFNFileStream>(tmpZipName, fmCreate, FFlushFilesOnClose, FBufferedStreamSize,
                                                 false, nullptr, false, uint32_t(FRetryCnt), uint32_t(FRetrySleep));
    if (!f_strPartIdentityOf.isEmpty()) {
        // The parts of an archive that is split hold its data: they belong
        // to its owner and group and have its mode, whoever splits it.
        QByteArray model;
        uint32_t error = 0;
        if (!win::MapToNativePath(f_strPartIdentityOf, model, error)) {
            win::SetLastError(error);
            win::RaiseLastOSError();
        }
        if (!platform::TakeOverIdentity(part->Handle(), model)) {
            win::SetLastErrorFromErrno();
            win::RaiseLastOSError();
        }
    }
    f_OwnZFile = std::move(part);
    zfile = f_OwnZFile.get();
    NoteNewName(tmpZipName);
    f_lstSplitParts.append(tmpZipName);
    AmountWritten = 0;
}

void TZipWriter::CheckPartSizes() const
{
    // A part of 0 bytes holds nothing: every write would start another part,
    // without end.
    const int64_t first = FMultiZipInfo.FirstBlockSize() != 0 ? FMultiZipInfo.FirstBlockSize()
                                                               : FMultiZipInfo.BlockSize();
    if (FMultiZipInfo.BlockSize() <= 0 || first < 0)
        throw EZipException(QStringLiteral("The part size for \"%1\" must be greater than 0").arg(FZipName));
}

QString TZipWriter::FirstPartName()
{
    QString name;
    if (MultiMode() == mmBlocks) {
        name = FZipNameNoExtension;
        DoFileNameForSplitPart(name, 1, spFirst);
        // The name event may set the sizes; no part exists before they are
        // known to be usable.
        CheckPartSizes();
        return name;
    }
    name = FZipName;
    DoGetNextDisk(1, name);
    if (name.isEmpty())
        RaiseDiskCanceled();
    if (ZipFileExists(name))
        win::DeleteFileW(name);
    if (FOnPrepareNextDisk)
        FOnPrepareNextDisk(this, 1);
    return name;
}

void TZipWriter::LabelDisk()
{
    if (MultiMode() != mmSpan || !FMultiZipInfo.WriteDiskLabels())
        return;
    const QString root = ArchiveDriveRoot();
    // A disk that refuses its label still holds a valid part.
    if (ZipVolumes().IsRemovable(root))
        ZipVolumes().SetLabel(root, SpanDiskLabel(CurrentDisk + 1));
}

void TZipWriter::StartNextPart()
{
    if (MultiMode() == mmNone)
        return;
    CloseOutputChecked();
    if (MultiMode() == mmSpan) {
        LabelDisk();
        QString name = tmpZipName;
        DoGetNextDisk(CurrentDisk + 2, name);
        if (name.isEmpty())
            RaiseDiskCanceled();
        tmpZipName = name;
        ++CurrentDisk;
        if (ZipFileExists(tmpZipName))
            win::DeleteFileW(tmpZipName);
        if (FOnPrepareNextDisk)
            FOnPrepareNextDisk(this, CurrentDisk + 1);
        AmountToWrite = ZipVolumes().FreeSpace(ArchiveDriveRoot());
    } else {
        QString name = FZipNameNoExtension;
        DoFileNameForSplitPart(name, CurrentDisk + 2, spMiddle);
        CheckPartSizes();
        tmpZipName = f_strPartsDir.isEmpty() ? name : f_strPartsDir + win::ExtractFileName(name);
        ++CurrentDisk;
        AmountToWrite = FMultiZipInfo.BlockSize();
    }
    OpenPartStream();
    if (tmpecrec)
        tmpecrec->Setnum_entries_this_disk(0);
}

void TZipWriter::PrepareMultiPart()
{
    // The run's reservation starts from the setting each time; the setting
    // itself stays as given, so a reused writer does not reserve more and
    // more.
    int64_t reserve = FMultiZipInfo.SaveOnFirstDisk();
    if (FMultiZipInfo.SaveZipInfoOnFirstDisk()) {
        // Room for the copy of the directory: a 46-byte header per file plus
        // the estimated bytes of all stored names, the end record with the
        // comment, and a margin.
        reserve += int64_t(FFilesList.size()) * 46 + FilenameSize + 22 + (tmpecrec ? tmpecrec->zip_comment_length() : 0)
                 + 2048;
        if (MultiMode() == mmSpan) {
            int64_t cluster = 4096;
            try {
                cluster = ZipVolumes().ClusterSize(ArchiveDriveRoot());
            } catch (const Exception &) { // an unknown cluster size counts as 4096 bytes
            }
            f_dwClusterSize = uint32_t(cluster);
            reserve += cluster;
        }
    }
    if (MultiMode() == mmSpan)
        AmountToWrite = ZipVolumes().FreeSpace(ArchiveDriveRoot()) - reserve;
    else
        AmountToWrite = (FMultiZipInfo.FirstBlockSize() != 0 ? FMultiZipInfo.FirstBlockSize()
                                                             : FMultiZipInfo.BlockSize())
                      - reserve;
    const int64_t total = TotalPlus(f_nTotalUncompressedSize, 0);
    f_nTotalUncompressedSize = TotalPlus(total, uint64_t(total));
    const uint8_t sig[4] = {uint8_t(SPAN_SIGNATURE), uint8_t(SPAN_SIGNATURE >> 8), uint8_t(SPAN_SIGNATURE >> 16),
                            uint8_t(SPAN_SIGNATURE >> 24)};
    zfile->WriteBuffer(sig, sizeof sig);
    f_nHeadersOnPart = -1;
    f_nCentralDone = 0;
    f_nPartCentralStart = 0;
}

void TZipWriter::BeforeLocalHeader(TZipHeaderInfo &v_Entry)
{
    if (MultiMode() == mmNone)
        return;
    // The final header is written once the data are known and may carry
    // more than the provisional one (the AES field, zip64 sizes): the room
    // check counts them, so that the part never grows past its size.
    v_Entry.Setrelative_offset(uint64_t(zfile->Position()));
    const int64_t headerSize = v_Entry.LocalHeaderBound(f_bEncrypting && FUseAESEncryption);
    if (headerSize >= RoomInPart())
        StartNextPart();
    v_Entry.Setdisk_number_start(uint32_t(CurrentDisk));
    v_Entry.Setrelative_offset(uint64_t(zfile->Position()));
    if (v_Entry.filename().isEmpty())
        return; // folders have no data
    // The data go to a temporary stream first, so that the local header can
    // be written whole before them once their size is known.
    TTempFileLock lock;
    mZipName = MakeTempFileName(TempFolder(), lock);
    if (mZipName.isEmpty())
        throw EZipException(QStringLiteral("Cannot create a temporary file in \"%1\". %2")
                                .arg(TempFolder(), win::SystemErrorText(win::GetLastError()).trimmed()));
    mfile = std::make_unique<TEntryTempStream>(mZipName, std::move(lock), FFlushFilesOnClose, FBufferedStreamSize,
                                               uint32_t(FRetryCnt), uint32_t(FRetrySleep));
}

void TZipWriter::CopyEntryFromTemp(TZipHeaderInfo &v_Entry)
{
    // The rewritten local header may be longer than the provisional one.
    zfile->Seek(0, soEnd);
    const int64_t size = mfile->Size();
    if (FOnStartSpanCopy)
        FOnStartSpanCopy(this, v_Entry.filename(), size);
    if (RoomInPart() <= 0)
        StartNextPart();
    if (FOnTotalPercentDone)
        f_nTotalUncompressedSize =
            TotalMinus(TotalPlus(f_nTotalUncompressedSize, uint64_t(size)), v_Entry.uncompressed_size());
    mfile->Seek(0, soBeginning);
    SetZipStage(zsCopyFromTemp);
    int64_t left = size;
    while (left > 0) {
        const int64_t room = RoomInPart();
        if (room <= 0) {
            StartNextPart();
            continue;
        }
        const int64_t step = std::min(left, room);
        CopyStreamChecked(*zfile, *mfile, QStringLiteral("While writing compressed file in zip"), step);
        left -= step;
        if (left > 0 || RoomInPart() <= 0)
            StartNextPart();
    }
    SetZipStage(zsArchive);
}

void TZipWriter::BeforeCentralHeader(TZipHeaderInfo &v_Entry)
{
    if (MultiMode() == mmNone)
        return;
    const bool first = f_nHeadersOnPart < 0;
    if (first) {
        f_nHeadersOnPart = 0;
        f_nPartCentralStart = zfile->Position();
    }
    if (RoomInPart() < v_Entry.CentralSize()) {
        f_nCentralDone += zfile->Position() - f_nPartCentralStart;
        StartNextPart();
        f_nPartCentralStart = zfile->Position();
        f_nHeadersOnPart = 0;
        if (first) {
            tmpecrec->Setoffset_central(0);
            tmpecrec->Setstart_central_disk(uint32_t(CurrentDisk));
        }
    }
    ++f_nHeadersOnPart;
}

void TZipWriter::BeforeEndRecord()
{
    if (MultiMode() == mmNone)
        return;
    if (f_nHeadersOnPart < 0) {
        f_nHeadersOnPart = 0;
        f_nPartCentralStart = zfile->Position();
    }
    tmpecrec->Setsize_central(uint64_t(f_nCentralDone + zfile->Position() - f_nPartCentralStart));
    if (RoomInPart() < tmpecrec->EndCentralSize()) {
        StartNextPart();
        f_nHeadersOnPart = 0;
    }
    tmpecrec->Setnum_entries_this_disk(uint64_t(f_nHeadersOnPart));
}

void TZipWriter::FinishMultiPart()
{
    if (MultiMode() == mmSpan) {
        LabelDisk();
    } else if (MultiMode() == mmBlocks) {
        QString name = FZipNameNoExtension;
        DoFileNameForSplitPart(name, CurrentDisk + 1, spLast);
        // The last part takes the archive's name in one step: an archive of
        // that name stays whole until then.
        if (name.compare(tmpZipName, Qt::CaseInsensitive) != 0)
            RenameOrCopyFile(tmpZipName, name);
        FZipName = name;
    }
    FNumDisks = CurrentDisk + 1;
    if (FMultiZipInfo.SaveZipInfoOnFirstDisk() && ecrec.this_disk() != 0)
        SaveConfigurationFile();
}

void TZipWriter::SaveConfigurationFile()
{
    if (MultiMode() == mmSpan) {
        AskForNewDisk(1);
        CloseZip();
    }
    SaveZipConfiguration(ZipConfigFileName(FZipName), *files, ecrec);
}

// ---------------------------------------------------------------------------
// Split

void TZipWriter::RemoveSplitParts(const QString &p_strSource)
{
    // A name the naming event pointed at the archive itself is not a part
    // to remove.
    for (const QString &part : std::exchange(f_lstSplitParts, QStringList()))
        if (ZipFileExists(part) && !IsSameFile(part, p_strSource))
            win::DeleteFileW(part);
}

void TZipWriter::SplitCopyEntryData(int32_t p_nIndex, int64_t p_nAmount, int64_t p_nArchiveSize, int64_t &v_nCopied)
{
    if (RoomInPart() <= 0)
        StartNextPart();
    int64_t left = p_nAmount;
    const bool progress = FOnFilePercentDone || FOnTotalPercentDone;
    while (left > 0) {
        int64_t round = std::min(left, RoomInPart());
        if (round <= 0) {
            StartNextPart();
            if (FOnFileUpdateInSplit)
                FOnFileUpdateInSplit(this, p_nIndex, uint32_t(CurrentDisk));
            continue;
        }
        if (progress) {
            for (int64_t done = 0; done < round;) {
                while (PauseOperation)
                    ZipUI().Sleep(1000), ZipUI().PumpMessages();
                const int64_t step = std::min(COPY_STEP, round - done);
                SetZipStage(zsSplit);
                CopyStreamChecked(*zfile, *theZipFile, SplitCopyText(), step);
                done += step;
                v_nCopied += step;
                if (FOnFilePercentDone)
                    FOnFilePercentDone(this, PercentOf(p_nAmount - left + done, p_nAmount), p_nAmount);
                if (FOnTotalPercentDone)
                    FOnTotalPercentDone(this, PercentOf(v_nCopied, p_nArchiveSize));
            }
        } else {
            SetZipStage(zsSplit);
            CopyStreamChecked(*zfile, *theZipFile, SplitCopyText(), round);
            v_nCopied += round;
        }
        left -= round;
        if (left == 0 && RoomInPart() > 0)
            break;
        StartNextPart();
        if (FOnFileUpdateInSplit)
            FOnFileUpdateInSplit(this, p_nIndex, uint32_t(CurrentDisk));
    }
}

bool TZipWriter::Split(bool DeleteOriginal)
{
    const TOperationMode oldMode = SetOperationMode(omZip);
    const bool oldKeep = FKeepZipOpen;
    FKeepZipOpen = true;
    bool ok = false;
    bool oldBusy = FBusy;
    std::unique_ptr<TSortedZip> parts;
    f_lstSplitParts.clear();
    f_lstNewNameFolders.clear();
    try {
        ReadZip();
        SetMultiMode(mmBlocks);
        CancelOperation = false;
        oldBusy = SetBusy(true);
        CurrentDisk = 0;
        Sort(ByNone);
        AmountToWrite = FMultiZipInfo.FirstBlockSize() != 0 ? FMultiZipInfo.FirstBlockSize()
                                                              : FMultiZipInfo.BlockSize();
        parts = std::make_unique<TSortedZip>(dupAccept);
        parts->SetCapacity(Count());
        OpenZip();
        const int64_t archiveSize = theZipFile->Size();
        int64_t copied = 0;

        // Parts are named after the archive without its extension, as a
        // zip run names them and the reader looks for them.
        tmpZipName = FZipNameNoExtension;
        DoFileNameForSplitPart(tmpZipName, 1, spFirst);
        CheckPartSizes();
        // Every part goes to the destination folder (the archive's own
        // folder when none is set), not only the first.
        QString destDir = FDestDir.isEmpty() ? win::ExtractFileDir(FZipName) : FDestDir;
        while (destDir.endsWith(QLatin1Char('\\')))
            destDir.chop(1);
        if (!DirectoryExistsLP(destDir))
            ForceDirectoriesQuiet(destDir);
        f_strPartsDir = destDir + QLatin1Char('\\');
        tmpZipName = f_strPartsDir + win::ExtractFileName(tmpZipName);
        f_strPartIdentityOf = FZipName;
        OpenPartStream();
        tmpecrec = std::make_unique<TEndCentral>();
        if (ecrec.ZipHasComment())
            tmpecrec->SetZipComment(ZipComment());

        for (int32_t i = 0; i < Count(); ++i) {
            while (PauseOperation)
                ZipUI().Sleep(1000), ZipUI().PumpMessages();
            auto copy = std::make_unique<TZipHeaderInfo>(*files->Item(i));
            if (!copy->IsCommentLoaded() && copy->HasComment())
                copy->Setfilecomment(FileComment(i));
            theZipFile->Seek(int64_t(copy->relative_offset()), soBeginning);
            local_file_header lrec;
            uint8_t raw[local_file_header::SIZE];
            theZipFile->ReadBuffer(raw, sizeof raw);
            lrec.Decode(raw);
            if (lrec.Signature != ZipSignatures().Local)
                throw EBadZipFile(QStringLiteral("Local header of \"%1\" not found (%2)").arg(copy->FullName(), FZipName));
            // The header writer writes the zip64, AES and Unicode fields from
            // the entry; other local extra fields are not carried over.
            theZipFile->Seek(int64_t(lrec.filename_length) + lrec.extra_field_length, soCurrent);
            copy->SetLextra_field_length(0);
            const bool keepDescriptor =
                copy->HasDescriptor() && copy->Encrypted() && copy->compression_method() != ZIP_METHOD_AES;
            if (!keepDescriptor)
                copy->Setgeneral_purpose_bit_flag(copy->general_purpose_bit_flag() & ~ZIP_FLAG_DESCRIPTOR);
            copy->Setrelative_offset(uint64_t(zfile->Position()));
            if (FOnUpdate)
                FOnUpdate(this, uaKeeping, i);
            if (FOnFileUpdateInSplit)
                FOnFileUpdateInSplit(this, i, uint32_t(CurrentDisk));
            if (copy->LocalHeaderBound(false) >= RoomInPart()) {
                StartNextPart();
                copy->Setrelative_offset(0);
            }
            copy->Setdisk_number_start(uint32_t(CurrentDisk));
            copy->SaveLocalToStream(*zfile);
            const int64_t amount = int64_t(copy->compressed_size());
            if (amount > 0)
                SplitCopyEntryData(i, amount, archiveSize, copied);
            tmpecrec->Setnum_entries(tmpecrec->num_entries() + 1);
            tmpecrec->Setnum_entries_this_disk(tmpecrec->num_entries_this_disk() + 1);
            parts->AddObject(copy.release());
        }

        tmpecrec->Setoffset_central(uint64_t(zfile->Position()));
        tmpecrec->Setstart_central_disk(uint32_t(CurrentDisk));
        f_nHeadersOnPart = -1;
        f_nCentralDone = 0;
        for (int32_t i = 0; i < parts->Count(); ++i) {
            TZipHeaderInfo *e = parts->Item(i);
            BeforeCentralHeader(*e);
            e->SaveCentralToStream(*zfile, theZipFile, true);
        }
        BeforeEndRecord();
        tmpecrec->Setthis_disk(uint32_t(CurrentDisk));
        tmpecrec->SaveToStream(*zfile);
        CloseOutputChecked();
        ok = true;
    } catch (...) {
        parts.reset();
        DropOutput();
        RemoveSplitParts(FZipName);
        tmpecrec.reset();
        f_strPartsDir.clear();
        f_strPartIdentityOf.clear();
        FKeepZipOpen = oldKeep;
        FOperationMode = oldMode;
        FBusy = oldBusy;
        SetZipStage(zsIdle);
        throw;
    }
    parts.reset();
    FKeepZipOpen = oldKeep;
    CloseZip();
    const auto idle = [&] {
        f_lstSplitParts.clear();
        f_strPartsDir.clear();
        f_strPartIdentityOf.clear();
        FOperationMode = oldMode;
        FBusy = oldBusy;
        tmpecrec.reset();
        SetZipStage(zsIdle);
    };
    const QString source = FZipName;
    try {
        if (ok) {
            // Every part is on disk (closing each flushed it); their names
            // are before the last part takes the archive's.
            FlushNewNames();
            QString name = FZipNameNoExtension;
            DoFileNameForSplitPart(name, CurrentDisk + 1, spLast);
            name = f_strPartsDir + win::ExtractFileName(name);
            bool replaced = false;
            // Also a single part takes the last part's name: it is the whole
            // archive, and readers look for it under that name.
            if (name.compare(tmpZipName, Qt::CaseInsensitive) != 0) {
                // The last part takes its name in one step, with the identity
                // of the archive that was split; when that archive has the
                // name, it stays whole until the part replaces it.
                replaced = IsSameFile(name, source);
                RenameOrCopyFile(tmpZipName, name, source);
            }
            if (DeleteOriginal) {
                ClearZip();
                if (!replaced)
                    win::DeleteFileW(source);
            }
            FNumDisks = CurrentDisk + 1;
        }
    } catch (...) {
        RemoveSplitParts(source);
        idle();
        throw;
    }
    idle();
    return ok;
}

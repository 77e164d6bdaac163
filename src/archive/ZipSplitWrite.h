#pragma once
// Settings of multi-part output (block parts of a fixed size, or spanned
// removable disks) and the volume queries the writer makes for spanned
// disks. The multi-part writing itself is part of TZipWriter
// (ZipSplitWrite.cpp).

#include "archive/ZipReader.h"

#include <QString>
#include <cstdint>
#include <memory>

class TMultiZipInfo
{
public:
    void Assign(const TMultiZipInfo &p_Source) { *this = p_Source; }

    int64_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int64_t v) { FBlockSize = v; }
    int64_t FirstBlockSize() const { return FFirstBlockSize; }
    void SetFirstBlockSize(int64_t v) { FFirstBlockSize = v; }
    int64_t SaveOnFirstDisk() const { return FSaveOnFirstDisk; }
    void SetSaveOnFirstDisk(int64_t v) { FSaveOnFirstDisk = v; }
    bool SaveZipInfoOnFirstDisk() const { return FSaveZipInfo; }
    void SetSaveZipInfoOnFirstDisk(bool v) { FSaveZipInfo = v; }
    TMultiMode MultiMode() const { return FMultiMode; }
    void SetMultiMode(TMultiMode v) { FMultiMode = v; }
    bool CheckDiskLabels() const { return FCheckDiskLabels; }
    void SetCheckDiskLabels(bool v) { FCheckDiskLabels = v; }
    bool WriteDiskLabels() const { return FWriteDiskLabels; }
    void SetWriteDiskLabels(bool v) { FWriteDiskLabels = v; }

private:
    int64_t FBlockSize = 1457600;
    int64_t FFirstBlockSize = 0;
    int64_t FSaveOnFirstDisk = 0;
    bool FSaveZipInfo = false;
    TMultiMode FMultiMode = mmNone;
    bool FCheckDiskLabels = true;
    bool FWriteDiskLabels = true;
};

// The label of spanned disk number p_nPart (from 1): "PKBACK# 001".
QString SpanDiskLabel(int32_t p_nPart);

// Volume queries for spanned output, given a drive root such as "A:\".
// Tests replace them to simulate disks with folders.
class IZipVolumes
{
public:
    virtual ~IZipVolumes() = default;
    // Free bytes on the volume; 0 when unknown.
    virtual int64_t FreeSpace(const QString &p_strRoot);
    virtual bool IsRemovable(const QString &p_strRoot);
    // Clears the label, then sets it; false on failure.
    virtual bool SetLabel(const QString &p_strRoot, const QString &p_strLabel);
    // Raises when the cluster size cannot be found.
    virtual int64_t ClusterSize(const QString &p_strRoot);
};

IZipVolumes &ZipVolumes();
// Replaces the volume queries (nullptr restores the built-in ones); the
// caller keeps ownership.
void SetZipVolumes(IZipVolumes *p_Volumes);

#pragma once
// One file as the backup model sees it (TFileInfo), and the file-open
// family the archive engine opens files with.
//
// The open family takes the system's access, sharing and creation values
// (or a stream open-mode code that maps to them), opens the long-path form
// of the path and hands back a file descriptor. For the open-locked-files
// option it first tries the path with its drive replaced from the
// process-wide drive-substitution table, when the host has filled it and
// switched it on. Failed opens never raise: they give INVALID_FILE_HANDLE
// and the system error code.

#include "common/FileUtils.h"
#include "platform/Lists.h"
#include "services/CvList.h"

#include <QString>
#include <cstdint>
#include <memory>

// Desired access.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
// Share mode.
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
// Creation disposition.
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;

// Files are POSIX descriptors; the caller closes what it gets.
inline constexpr int INVALID_FILE_HANDLE = -1;

// "R", "H", "S", "A", "C", "E", "O" for read-only, hidden, system, archive,
// compressed, encrypted and offline, in that order.
QString FileAttributesToLetters(TCvFileAttributes p_Attributes);

// Size of a file by path; 0 when it cannot be found or is a folder.
int64_t GetFileSizeByName(const QString &p_strFileName);

// Access (bits 0-1), sharing (bits 4-7) and the disposition of a create
// (bit 2: CREATE_NEW, else CREATE_ALWAYS) of an open-mode code. False, with
// nothing written, for access 3 or a sharing nibble above 4.
bool DecodeFileMode(uint16_t p_nMode, uint32_t &v_nDesiredAccess, uint32_t &v_nShareMode,
                    uint32_t &v_nCreationDisposition);

// The system's file create on the long-path form of the path. With
// p_bUseSubstitution, and unless the disposition is CREATE_ALWAYS, the
// substituted path (SubstituteDrivePath) is tried first. v_nError is 0 on
// success, else the system error code.
int CreateFileLong(const QString &p_strFileName, uint32_t p_nDesiredAccess, uint32_t p_nShareMode,
                   uint32_t p_nCreationDisposition, uint32_t p_nFlagsAndAttributes, uint32_t &v_nError,
                   bool p_bUseSubstitution = false);
// Read and write access, no sharing, CREATE_ALWAYS, no substitution.
int FileCreateReadWrite(const QString &p_strFileName, uint32_t &v_nError);
// A rejected mode gives INVALID_FILE_HANDLE and ERROR_INVALID_PARAMETER
// without touching the disk.
int FileCreateEx(const QString &p_strFileName, uint16_t p_nMode, uint32_t &v_nError,
                 bool p_bUseSubstitution = false);
int FileOpenLong(const QString &p_strFileName, uint32_t p_nDesiredAccess, uint32_t p_nShareMode,
                 uint32_t p_nFlagsAndAttributes, uint32_t &v_nError, bool p_bUseSubstitution = false);
int FileOpenEx(const QString &p_strFileName, uint16_t p_nMode, uint32_t &v_nError, bool p_bUseSubstitution = false);

// ------------------------------------------------- drive substitution

// One entry of the drive-substitution table: name=value lines whose name is
// a drive ("C:" or "C:\") and whose value replaces that drive in a path.
class TDriveSubstitution : public TObject
{
public:
    TStringList &Lines() { return f_lstLines; }
    const TStringList &Lines() const { return f_lstLines; }

private:
    TStringList f_lstLines;
};

// The process-wide table, owned by this unit. The host hands its table
// over (an owning TCvList of TDriveSubstitution) before files are opened;
// nullptr drops it.
void SetDriveSubstitutions(std::unique_ptr<TCvList> p_lstTable);
// The table in force, or nullptr.
TCvList *GetDriveSubstitutions();
// The switch that turns substitution on; off at start.
void SetDriveSubstitutionEnabled(bool p_bEnabled);
bool IsDriveSubstitutionEnabled();
// Frees the table.
void FileTypesShutdown();

// The first entry with a line named by the drive with a trailing "\", or
// else by the drive without one (names compare ignoring case); nullptr and
// both indexes -1 when none has.
TDriveSubstitution *FindDriveSubstitution(const QString &p_strDrive, int32_t &v_nEntry, int32_t &v_nLine);
// The path with its drive replaced, or an empty text when the switch is
// off, the path has no drive letter or no entry names its drive.
QString SubstituteDrivePath(const QString &p_strPath);

// ------------------------------------------------------------ TFileInfo

class TFileInfo : public TObject
{
public:
    TFileInfo() { Reset(); }

    // From another TFileInfo: name, attributes, size, times, flags and CRC.
    // Any other source raises EConvertError.
    virtual void Assign(const TObject *p_Source);
    // Clears everything but the file name.
    void Reset();

    // From one entry of a search in p_strParentDir. Times the drive keeps in
    // local time (m_bIsUTC clear) are turned from UTC into local time.
    void Fill(const TFileIterationInfo &p_SearchRec, const QString &p_strParentDir);
    // From the file or folder at the path; False, leaving the record as it
    // was, when it cannot be found. A drive root ("C:", "C:\") gives a
    // folder record named by the root with a trailing "\".
    bool Fill(const QString &p_strFile);

    // Size, times, attribute letters, CRC and flags as one tab-separated
    // line of fixed-width columns; the name is not part of it.
    QString ToString() const;
    // The short name of the file, or its name when it has none; empty when
    // the file cannot be found.
    QString DosName() const;

    const QString &FileName() const { return f_strFileName; }
    void SetFileName(const QString &p_strValue) { f_strFileName = p_strValue; }
    TCvFileAttributes Attributes() const { return f_setFileAttributes; }
    void SetAttributes(TCvFileAttributes p_Value) { f_setFileAttributes = p_Value; }
    const win::FILETIME &Created() const { return f_DateCreated; }
    void SetCreated(const win::FILETIME &p_Value) { f_DateCreated = p_Value; }
    const win::FILETIME &Modified() const { return f_DateModified; }
    void SetModified(const win::FILETIME &p_Value) { f_DateModified = p_Value; }
    const win::FILETIME &Accessed() const { return f_DateAccessed; }
    void SetAccessed(const win::FILETIME &p_Value) { f_DateAccessed = p_Value; }
    // 0 for a folder, whatever was stored.
    int64_t Size() const { return Directory() ? 0 : f_nSize; }
    void SetSize(int64_t p_nValue) { f_nSize = p_nValue; }
    bool Directory() const { return (f_nFlag & FlagDirectory) != 0; }
    void SetDirectory(bool p_bValue) { SetFlag(FlagDirectory, p_bValue); }
    bool HasUTCTimes() const { return (f_nFlag & FlagHasUTCTimes) != 0; }
    void SetHasUTCTimes(bool p_bValue) { SetFlag(FlagHasUTCTimes, p_bValue); }
    bool HasCrc() const { return (f_nFlag & FlagHasCrc) != 0; }
    // 0 until a CRC is stored; storing one, 0 included, sets HasCrc.
    uint32_t Crc() const { return HasCrc() ? f_nCRC : 0; }
    void SetCrc(uint32_t p_nValue)
    {
        f_nCRC = p_nValue;
        SetFlag(FlagHasCrc, true);
    }

private:
    enum : uint8_t { FlagHasCrc = 1, FlagDirectory = 2, FlagHasUTCTimes = 4 };
    void SetFlag(uint8_t p_nFlag, bool p_bValue)
    {
        f_nFlag = p_bValue ? uint8_t(f_nFlag | p_nFlag) : uint8_t(f_nFlag & ~p_nFlag);
    }

    QString f_strFileName;
    int64_t f_nSize = 0;
    win::FILETIME f_DateAccessed;
    win::FILETIME f_DateModified;
    win::FILETIME f_DateCreated;
    uint32_t f_nCRC = 0;
    TCvFileAttributes f_setFileAttributes;
    uint8_t f_nFlag = 0;
};

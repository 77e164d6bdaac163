#pragma once
// The code base's one door to file-system calls on paths. Every operation
// turns its path into the long form ("\\?\C:\...", "\\?\UNC\server\share\...")
// before the system call, and reports a flag or the system error code, never
// an exception. Also the code base's file-attribute set, the long-path file
// search and three small INI helpers.

#include "platform/FileApi.h"

#include <QString>
#include <cstdint>

// The two long-path prefixes.
extern const QString LongPathPrefix;    // "\\?\"
extern const QString LongPathUNCPrefix; // "\\?\UNC\"

enum TCvFileAttribute : uint8_t {
    faReadOnly,
    faArchive,
    faSysFile,
    faHidden,
    faDirectory,
    faError,
    faEncrypted,
    faTemporary,
    faSparseFile,
    faReparsePoint,
    faCompressed,
    faOffline,
    faNotIndexed,
};

// A set of TCvFileAttribute held in 16 bits (bit number = position).
class TCvFileAttributes
{
public:
    constexpr TCvFileAttributes() = default;
    constexpr TCvFileAttributes(std::initializer_list<TCvFileAttribute> p_Members)
    {
        for (const TCvFileAttribute a : p_Members)
            f_nBits = uint16_t(f_nBits | Bit(a));
    }
    static constexpr TCvFileAttributes FromBits(uint16_t p_nBits)
    {
        TCvFileAttributes set;
        set.f_nBits = uint16_t(p_nBits & ((1u << (faNotIndexed + 1)) - 1));
        return set;
    }

    constexpr uint16_t Bits() const { return f_nBits; }
    constexpr bool Contains(TCvFileAttribute p_Attr) const { return (f_nBits & Bit(p_Attr)) != 0; }
    constexpr bool IsEmpty() const { return f_nBits == 0; }
    constexpr void Include(TCvFileAttribute p_Attr) { f_nBits = uint16_t(f_nBits | Bit(p_Attr)); }
    constexpr void Exclude(TCvFileAttribute p_Attr) { f_nBits = uint16_t(f_nBits & ~Bit(p_Attr)); }

    constexpr TCvFileAttributes operator+(TCvFileAttributes p_Other) const
    {
        return FromBits(uint16_t(f_nBits | p_Other.f_nBits));
    }
    constexpr TCvFileAttributes operator-(TCvFileAttributes p_Other) const
    {
        return FromBits(uint16_t(f_nBits & ~p_Other.f_nBits));
    }
    constexpr TCvFileAttributes operator*(TCvFileAttributes p_Other) const
    {
        return FromBits(uint16_t(f_nBits & p_Other.f_nBits));
    }
    constexpr bool operator==(const TCvFileAttributes &) const = default;

private:
    static constexpr uint16_t Bit(TCvFileAttribute p_Attr) { return uint16_t(1u << p_Attr); }
    uint16_t f_nBits = 0;
};

// One long-path file search.
struct TFileIterationInfo {
    win::FindHandle m_hFindHandle = 0;
    win::WIN32_FIND_DATAW m_FDW;
    bool m_bIsUTC = false; // the searched drive keeps its file times in UTC
};

// Path form.
QString AddLongPathPrefix(const QString &p_strPath);
QString RemoveLongPathPrefix(const QString &p_strPath);

// File operations.
bool FileExistsLong(const QString &p_strPath);
bool DirectoryExistsLong(const QString &p_strPath);
bool PathExistsLong(const QString &p_strPath);
uint32_t DeleteFileLong(const QString &p_strPath);
bool MoveFileLong(const QString &p_strOldPath, const QString &p_strNewPath);
uint32_t SetFileAttributesLong(const QString &p_strPath, uint32_t p_nAttributes);
bool ClearFileAttributes(const QString &p_strPath);
bool ResetFileAttributes(const QString &p_strPath);
bool CreateDirectoryLong(const QString &p_strPath, uint32_t &v_nErrorCode);
bool ForceDirectoriesLong(const QString &p_strPath, uint32_t &v_nErrorCode);

// File search. The search goes on with win::FindNextFileW on m_hFindHandle
// into m_FDW and ends with FindCloseLong.
uint32_t FindFirstLong(const QString &p_strFileName, TFileIterationInfo &v_Info, bool p_bTestUTC);
void FindCloseLong(TFileIterationInfo &v_Info);
TCvFileAttributes GetFindAttributes(const TFileIterationInfo &p_Info);
int64_t GetFindSize(const TFileIterationInfo &p_Info);
bool IsFindDirectory(const TFileIterationInfo &p_Info);
TCvFileAttributes FileAttributesToSet(uint32_t p_nAttributes);

// Whether a file system (as GetVolumeFileSystem names it) keeps file times
// in UTC: every one but the FAT family, which keeps local times.
bool FileSystemKeepsUtcTimes(const QString &p_strFileSystem);

// INI helpers (whole-file in-memory INI document; paths in Windows form).
void IniWriteString(const QString &p_strFileName, const QString &p_strSection, const QString &p_strKey,
                    const QString &p_strValue);
QString IniReadString(const QString &p_strFileName, const QString &p_strSection, const QString &p_strKey,
                      const QString &p_strDefault);
bool IniSectionExists(const QString &p_strFileName, const QString &p_strSection);

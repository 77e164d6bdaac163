/*
 * File operations that accept over-long paths by adding the long-path prefix before each platform
 * call, plus removing that prefix, converting attributes and a few INI helpers. Several operations
 * return 0 on success or the system's last error code instead of throwing. Directory iteration
 * runs FindFirstLong, then the Find accessors, then FindCloseLong on the same TFileIterationInfo.
 * FindFirstLong can also ask the drive cache for the volume's file system to decide whether found
 * times are UTC. Each INI helper opens the file anew and catches its errors, so callers get
 * defaults or false.
 */
#include "common/FileUtils.h"

#include "common/DrivesCache.h"
#include "platform/MemIniFile.h"
#include "platform/PathUtils.h"
#include "platform/WinError.h"

const QString LongPathPrefix = QStringLiteral("\\\\?\\");
const QString LongPathUNCPrefix = QStringLiteral("\\\\?\\UNC\\");

namespace {

// System attribute bit -> member of TCvFileAttributes.
constexpr struct {
    uint32_t nBit;
    TCvFileAttribute Attr;
} kAttributeMap[] = {
    {win::FILE_ATTRIBUTE_READONLY, faReadOnly},
    {win::FILE_ATTRIBUTE_HIDDEN, faHidden},
    {win::FILE_ATTRIBUTE_SYSTEM, faSysFile},
    {win::FILE_ATTRIBUTE_DIRECTORY, faDirectory},
    {win::FILE_ATTRIBUTE_ARCHIVE, faArchive},
    {win::FILE_ATTRIBUTE_TEMPORARY, faTemporary},
    {win::FILE_ATTRIBUTE_SPARSE_FILE, faSparseFile},
    {win::FILE_ATTRIBUTE_REPARSE_POINT, faReparsePoint},
    {win::FILE_ATTRIBUTE_COMPRESSED, faCompressed},
    {win::FILE_ATTRIBUTE_OFFLINE, faOffline},
    {win::FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, faNotIndexed},
    {win::FILE_ATTRIBUTE_ENCRYPTED, faEncrypted},
};

} // namespace

QString AddLongPathPrefix(const QString &p_strPath)
{
    if (p_strPath.startsWith(LongPathPrefix, Qt::CaseInsensitive))
        return p_strPath;
    // A UNC path "\\srv\sh" becomes "\\?\UNC\srv\sh"; a drive path "C:\x" becomes "\\?\C:\x".
    if (p_strPath.startsWith(QLatin1String("\\\\")))
        return p_strPath.left(2) + QStringLiteral("?\\UNC\\") + p_strPath.mid(2);
    // Relative paths get the prefix too; the system then rejects them.
    return LongPathPrefix + p_strPath;
}

QString RemoveLongPathPrefix(const QString &p_strPath)
{
    const QString path = p_strPath.trimmed();
    // The UNC prefix must be tested first because the plain prefix is its start; otherwise
    // "\\?\UNC\srv" would come back as "UNC\srv".
    if (path.startsWith(LongPathUNCPrefix, Qt::CaseInsensitive))
        return QStringLiteral("\\\\") + path.mid(LongPathUNCPrefix.size());
    if (path.startsWith(LongPathPrefix, Qt::CaseInsensitive))
        return path.mid(LongPathPrefix.size());
    return path;
}

bool FileExistsLong(const QString &p_strPath)
{
    return win::FileExists(AddLongPathPrefix(p_strPath));
}

bool DirectoryExistsLong(const QString &p_strPath)
{
    const bool exists = win::DirectoryExists(win::IncludeTrailingPathDelimiter(AddLongPathPrefix(p_strPath)));
    // A drive that is not ready reads as a missing folder.
    return exists && win::GetLastError() != win::ERROR_NOT_READY;
}

bool PathExistsLong(const QString &p_strPath)
{
    return FileExistsLong(p_strPath) || DirectoryExistsLong(p_strPath);
}

uint32_t DeleteFileLong(const QString &p_strPath)
{
    // A read-only file cannot be deleted; whether the reset works shows in
    // the delete's own result.
    ResetFileAttributes(p_strPath);
    // Returns 0 on success, otherwise the system error code of the failed delete.
    return win::DeleteFileW(AddLongPathPrefix(p_strPath)) ? 0 : win::GetLastError();
}

bool MoveFileLong(const QString &p_strOldPath, const QString &p_strNewPath)
{
    return win::MoveFileW(AddLongPathPrefix(p_strOldPath), AddLongPathPrefix(p_strNewPath));
}

uint32_t SetFileAttributesLong(const QString &p_strPath, uint32_t p_nAttributes)
{
    return win::SetFileAttributesW(AddLongPathPrefix(p_strPath), p_nAttributes) ? 0 : win::GetLastError();
}

bool ClearFileAttributes(const QString &p_strPath)
{
    return SetFileAttributesLong(p_strPath, win::FILE_ATTRIBUTE_NORMAL) == 0;
}

bool ResetFileAttributes(const QString &p_strPath)
{
    return ClearFileAttributes(p_strPath);
}

bool CreateDirectoryLong(const QString &p_strPath, uint32_t &v_nErrorCode)
{
    // The trailing delimiter is removed after the prefix is added, so "C:\a\" is created as
    // "\\?\C:\a".
    const QString path = win::ExcludeTrailingPathDelimiter(AddLongPathPrefix(p_strPath));
    if (win::CreateDirectoryW(path)) {
        v_nErrorCode = 0;
        return true;
    }
    v_nErrorCode = win::GetLastError();
    return false;
}

bool ForceDirectoriesLong(const QString &p_strPath, uint32_t &v_nErrorCode)
{
    v_nErrorCode = 0;
    if (p_strPath.isEmpty())
        return true;
    const QString path = win::ExcludeTrailingPathDelimiter(p_strPath);
    // Texts shorter than three characters, such as "C:" left over from "C:\", count as existing
    // roots and end the recursion.
    if (path.size() < 3 || DirectoryExistsLong(path))
        return true;
    const QString parent = win::ExtractFilePath(path);
    // Stops the recursion when no shorter parent can be split off.
    if (parent == path)
        return true;
    // Parents first; the first folder that cannot be made stops the walk.
    return ForceDirectoriesLong(parent, v_nErrorCode) && CreateDirectoryLong(path, v_nErrorCode);
}

bool FileSystemKeepsUtcTimes(const QString &p_strFileSystem)
{
    // The FAT family stores local times; every Linux file system and the
    // other Windows ones keep UTC.
    static const QStringList fat = {QStringLiteral("vfat"),  QStringLiteral("msdos"), QStringLiteral("fat"),
                                    QStringLiteral("umsdos"), QStringLiteral("fat12"), QStringLiteral("fat16"),
                                    QStringLiteral("fat32")};
    // An empty name, meaning an unknown file system, counts as not keeping UTC.
    return !p_strFileSystem.isEmpty() && !fat.contains(p_strFileSystem, Qt::CaseInsensitive);
}

uint32_t FindFirstLong(const QString &p_strFileName, TFileIterationInfo &v_Info, bool p_bTestUTC)
{
    // Reset first, so a failed search leaves an invalid handle and the default UTC flag behind.
    v_Info = TFileIterationInfo();
    if (p_bTestUTC) {
        QString fileSystem;
        const QString root = win::IncludeTrailingPathDelimiter(win::ExtractFileDrive(p_strFileName));
        // The cached lookup is used here; when it fails, m_bIsUTC keeps its default value.
        if (GetVolumeFileSystem(root, fileSystem, true))
            v_Info.m_bIsUTC = FileSystemKeepsUtcTimes(fileSystem);
    }
    v_Info.m_hFindHandle = win::FindFirstFileW(AddLongPathPrefix(p_strFileName), v_Info.m_FDW);
    return v_Info.m_hFindHandle == win::INVALID_HANDLE_VALUE ? win::GetLastError() : 0;
}

void FindCloseLong(TFileIterationInfo &v_Info)
{
    if (v_Info.m_hFindHandle != 0 && v_Info.m_hFindHandle != win::INVALID_HANDLE_VALUE)
        win::FindClose(v_Info.m_hFindHandle);
    // The handle is set to invalid after closing, so a second call on the same info does nothing.
    v_Info.m_hFindHandle = win::INVALID_HANDLE_VALUE;
}

TCvFileAttributes GetFindAttributes(const TFileIterationInfo &p_Info)
{
    return FileAttributesToSet(p_Info.m_FDW.dwFileAttributes);
}

int64_t GetFindSize(const TFileIterationInfo &p_Info)
{
    // The high part supplies the upper 32 bits: high 1 with low 0 gives 4294967296.
    return int64_t((uint64_t(p_Info.m_FDW.nFileSizeHigh) << 32) | p_Info.m_FDW.nFileSizeLow);
}

bool IsFindDirectory(const TFileIterationInfo &p_Info)
{
    return (p_Info.m_FDW.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TCvFileAttributes FileAttributesToSet(uint32_t p_nAttributes)
{
    TCvFileAttributes set;
    for (const auto &m : kAttributeMap) {
        // Only the low 16 attribute bits are examined; any higher bit is ignored even if it
        // appears in the table.
        if (p_nAttributes & 0xFFFF & m.nBit)
            set.Include(m.Attr);
    }
    return set;
}

void IniWriteString(const QString &p_strFileName, const QString &p_strSection, const QString &p_strKey,
                    const QString &p_strValue)
{
    if (p_strFileName.isEmpty())
        return;
    const QString folder = win::ExtractFilePath(p_strFileName);
    uint32_t ignored = 0;
    // An error while creating the folder is ignored; if the folder is still missing, the write
    // below fails and is caught.
    if (!folder.isEmpty() && !DirectoryExistsLong(folder))
        ForceDirectoriesLong(folder, ignored);
    try {
        TMemIniFile ini(p_strFileName);
        ini.WriteString(p_strSection, p_strKey, p_strValue);
        ini.UpdateFile();
    } catch (const EIniFileError &) {
        // A layout value that cannot be stored is not worth an error box:
        // the window just opens at its default place next time.
    }
}

QString IniReadString(const QString &p_strFileName, const QString &p_strSection, const QString &p_strKey,
                      const QString &p_strDefault)
{
    try {
        // Each call reads the file again, so repeated reads pick up changes made in between.
        return TMemIniFile(p_strFileName).ReadString(p_strSection, p_strKey, p_strDefault);
    } catch (const EIniFileError &) {
        // An unreadable file counts as an absent one.
        return p_strDefault;
    }
}

bool IniSectionExists(const QString &p_strFileName, const QString &p_strSection)
{
    // A missing file gives false without building an INI object.
    if (!win::FileExists(p_strFileName))
        return false;
    try {
        return TMemIniFile(p_strFileName).SectionExists(p_strSection);
    } catch (const EIniFileError &) {
        return false;
    }
}

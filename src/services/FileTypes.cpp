/*
 * Opens and creates files named by Windows-form paths on a POSIX system. The public create and
 * open calls all reduce to CreateFileLong, which may first try a drive-substituted path and then
 * opens the long-prefixed path through SystemCreateFile, returning a descriptor and a Windows
 * error code. The substitution table and its enable flag are process-wide: the lookup holds the
 * read lock while it uses a table entry, and replacing the table takes the write lock. TFileInfo
 * collects a file's name, size, attributes and times from a directory search, or builds them for a
 * drive root, and formats them as text.
 */
#include "services/FileTypes.h"

#include "platform/PathMap.h"
#include "platform/PathUtils.h"
#include "platform/WinError.h"
#include "services/GeneralizedDate.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QReadWriteLock g_SubstitutionLock;
std::unique_ptr<TCvList> g_lstDriveSubstitutions;
std::atomic<bool> g_bUseDriveSubstitution{false};

uint32_t LastErrnoAsError()
{
    // The system reports a file that a create-new finds as "file exists",
    // not as the generic "already exists".
    return errno == EEXIST ? win::ERROR_FILE_EXISTS : win::ErrnoToError(errno);
}

// The system's file create on a Windows-form path (with or without the
// long-path prefix). Sharing is kept with the advisory locks the file
// streams use: no sharing or deny-read takes the exclusive lock, deny-write
// the shared one, full sharing none. A file to be replaced is truncated
// only after its lock was granted, so a refused open leaves it whole.
int SystemCreateFile(const QString &p_strPath, uint32_t p_nDesiredAccess, uint32_t p_nShareMode,
                     uint32_t p_nCreationDisposition, uint32_t p_nFlagsAndAttributes, uint32_t &v_nError)
{
    // A path that cannot be mapped fails with whatever error the mapping set.
    QByteArray native;
    if (!win::MapToNativePath(p_strPath, native, v_nError))
        return INVALID_FILE_HANDLE;

    const bool bRead = (p_nDesiredAccess & GENERIC_READ) != 0;
    const bool bWrite = (p_nDesiredAccess & GENERIC_WRITE) != 0;
    // Access with neither the read nor the write bit opens read-only; O_CLOEXEC keeps the
    // descriptor out of child processes.
    int nFlags = O_CLOEXEC | (bWrite ? (bRead ? O_RDWR : O_WRONLY) : O_RDONLY);
    bool bTruncate = false;
    switch (p_nCreationDisposition) {
    case CREATE_NEW: nFlags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: nFlags |= O_CREAT; bTruncate = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: nFlags |= O_CREAT; break;
    // TRUNCATE_EXISTING without write access is rejected; it never creates a missing file, so that
    // case fails at the open.
    case TRUNCATE_EXISTING:
        if (!bWrite) {
            v_nError = win::ERROR_INVALID_PARAMETER;
            return INVALID_FILE_HANDLE;
        }
        bTruncate = true;
        break;
    default: v_nError = win::ERROR_INVALID_PARAMETER; return INVALID_FILE_HANDLE;
    }
    // Only affects a newly created file, and the process umask still applies.
    const mode_t nMode = (p_nFlagsAndAttributes & win::FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    int fd;
    do {
        fd = ::open(native.constData(), nFlags, nMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        v_nError = LastErrnoAsError();
        return INVALID_FILE_HANDLE;
    }
    // Every failure after a successful open goes through here, so the descriptor is closed.
    auto fail = [&](uint32_t p_nError) {
        ::close(fd);
        v_nError = p_nError;
        return INVALID_FILE_HANDLE;
    };
    struct stat st {};
    // On POSIX an open of a folder for reading succeeds, so it is refused here as access denied.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        return fail(win::ERROR_ACCESS_DENIED);

    int nLock = 0;
    switch (p_nShareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) {
    case 0:
    case FILE_SHARE_WRITE: nLock = LOCK_EX; break;
    case FILE_SHARE_READ: nLock = LOCK_SH; break;
    default: break;
    }
    // LOCK_NB makes a lock that is already held fail at once instead of waiting; any flock failure
    // is reported as a sharing violation.
    if (nLock != 0 && ::flock(fd, nLock | LOCK_NB) != 0)
        return fail(win::ERROR_SHARING_VIOLATION);

    // An empty file is left alone, so no truncate call is made for it.
    if (bTruncate && st.st_size != 0) {
        // A descriptor without write access cannot truncate; the path can.
        const int nRc = bWrite ? ::ftruncate(fd, 0) : ::truncate(native.constData(), 0);
        if (nRc != 0)
            return fail(LastErrnoAsError());
    }
    // Success clears the error, so callers may test either the descriptor or the code.
    v_nError = 0;
    return fd;
}

bool IsDriveRoot(const QString &p_strPath)
{
    const QString strDrive = win::ExtractFileDrive(p_strPath);
    // Only two-character drives such as "C:" count: "C:" and "C:\" match, while "C:\x" and shares
    // do not.
    return strDrive.size() == 2 && (p_strPath.compare(strDrive, Qt::CaseInsensitive) == 0 ||
                                    p_strPath.compare(strDrive + win::PathDelim, Qt::CaseInsensitive) == 0);
}

QString FileTimeHex(const win::FILETIME &p_ft)
{
    // Always 16 uppercase hex digits: a value of 255 gives "00000000000000FF".
    return QString::number(FileTimeToUInt64(p_ft), 16).toUpper().rightJustified(16, QLatin1Char('0'));
}

QString BoolText(bool p_bValue)
{
    return p_bValue ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

QString FileAttributesToLetters(TCvFileAttributes p_Attributes)
{
    static const struct {
        TCvFileAttribute Attr;
        char chLetter;
    } s_Letters[] = {
        {faReadOnly, 'R'},   {faHidden, 'H'},    {faSysFile, 'S'}, {faArchive, 'A'},
        {faCompressed, 'C'}, {faEncrypted, 'E'}, {faOffline, 'O'},
    };
    QString strResult;
    // Letters come in table order, so read-only plus archive gives "RA"; directory and other
    // attributes have no letter.
    for (const auto &l : s_Letters) {
        if (p_Attributes.Contains(l.Attr))
            strResult += QLatin1Char(l.chLetter);
    }
    return strResult;
}

int64_t GetFileSizeByName(const QString &p_strFileName)
{
    TFileIterationInfo info;
    const uint32_t nError = FindFirstLong(p_strFileName, info, true);
    // The search is closed before the error is checked, so it is released on every path.
    FindCloseLong(info);
    if (nError != 0 || IsFindDirectory(info))
        return 0;
    return GetFindSize(info);
}

bool DecodeFileMode(uint16_t p_nMode, uint32_t &v_nDesiredAccess, uint32_t &v_nShareMode,
                    uint32_t &v_nCreationDisposition)
{
    static const uint32_t s_Access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static const uint32_t s_Share[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
    // Bits 0-1 pick the access: 0 read, 1 write, 2 both, 3 rejected. Bits 4-7 pick the sharing: 0
    // and 1 none, 2 read, 3 write, 4 both, above 4 rejected. Bit 2 chooses CREATE_NEW over
    // CREATE_ALWAYS, and other bits are ignored. Example: 0x42 decodes to read and write, full
    // sharing and CREATE_ALWAYS.
    const unsigned nAccess = p_nMode & 0x3;
    const unsigned nShare = (p_nMode >> 4) & 0xF;
    if (nAccess > 2 || nShare > 4)
        return false;
    v_nDesiredAccess = s_Access[nAccess];
    v_nShareMode = s_Share[nShare];
    v_nCreationDisposition = (p_nMode & 0x4) ? CREATE_NEW : CREATE_ALWAYS;
    return true;
}

int CreateFileLong(const QString &p_strFileName, uint32_t p_nDesiredAccess, uint32_t p_nShareMode,
                   uint32_t p_nCreationDisposition, uint32_t p_nFlagsAndAttributes, uint32_t &v_nError,
                   bool p_bUseSubstitution)
{
    v_nError = 0;
    // A replacing create skips the substitute and always uses the given path.
    if (p_bUseSubstitution && p_nCreationDisposition != CREATE_ALWAYS) {
        const QString strSubstituted = SubstituteDrivePath(p_strFileName);
        if (!strSubstituted.isEmpty()) {
            uint32_t nError = 0;
            const int fd = SystemCreateFile(strSubstituted, p_nDesiredAccess, p_nShareMode, p_nCreationDisposition,
                                            p_nFlagsAndAttributes, nError);
            // A failed substitute open falls through to the given path and its error is dropped;
            // on success v_nError stays 0 and the last error is not set.
            if (fd != INVALID_FILE_HANDLE)
                return fd;
        }
    }
    // The error that is returned and set as the last error comes only from this attempt.
    const int fd = SystemCreateFile(AddLongPathPrefix(p_strFileName), p_nDesiredAccess, p_nShareMode,
                                    p_nCreationDisposition, p_nFlagsAndAttributes, v_nError);
    win::SetLastError(v_nError);
    return fd;
}

int FileCreateReadWrite(const QString &p_strFileName, uint32_t &v_nError)
{
    // No sharing, replacement of any existing file, and no substitution.
    return CreateFileLong(p_strFileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL,
                          v_nError, false);
}

int FileCreateEx(const QString &p_strFileName, uint16_t p_nMode, uint32_t &v_nError, bool p_bUseSubstitution)
{
    uint32_t nAccess = 0, nShare = 0, nDisposition = 0;
    if (!DecodeFileMode(p_nMode, nAccess, nShare, nDisposition)) {
        v_nError = win::ERROR_INVALID_PARAMETER;
        return INVALID_FILE_HANDLE;
    }
    return CreateFileLong(p_strFileName, nAccess, nShare, nDisposition, win::FILE_ATTRIBUTE_NORMAL, v_nError,
                          p_bUseSubstitution);
}

int FileOpenLong(const QString &p_strFileName, uint32_t p_nDesiredAccess, uint32_t p_nShareMode,
                 uint32_t p_nFlagsAndAttributes, uint32_t &v_nError, bool p_bUseSubstitution)
{
    v_nError = 0;
    return CreateFileLong(p_strFileName, p_nDesiredAccess, p_nShareMode, OPEN_EXISTING, p_nFlagsAndAttributes, v_nError,
                          p_bUseSubstitution);
}

int FileOpenEx(const QString &p_strFileName, uint16_t p_nMode, uint32_t &v_nError, bool p_bUseSubstitution)
{
    uint32_t nAccess = 0, nShare = 0, nDisposition = 0;
    if (!DecodeFileMode(p_nMode, nAccess, nShare, nDisposition)) {
        v_nError = win::ERROR_INVALID_PARAMETER;
        return INVALID_FILE_HANDLE;
    }
    // The disposition decoded from bit 2 is not used here; an open always uses OPEN_EXISTING.
    return FileOpenLong(p_strFileName, nAccess, nShare, win::FILE_ATTRIBUTE_NORMAL, v_nError, p_bUseSubstitution);
}

// ------------------------------------------------- drive substitution

void SetDriveSubstitutions(std::unique_ptr<TCvList> p_lstTable)
{
    std::unique_ptr<TCvList> lstOld;
    {
        QWriteLocker lock(&g_SubstitutionLock);
        // The old table is moved out under the lock but destroyed only when lstOld leaves scope,
        // after the lock has been released.
        lstOld = std::move(g_lstDriveSubstitutions);
        g_lstDriveSubstitutions = std::move(p_lstTable);
    }
}

TCvList *GetDriveSubstitutions()
{
    QReadLocker lock(&g_SubstitutionLock);
    return g_lstDriveSubstitutions.get();
}

void SetDriveSubstitutionEnabled(bool p_bEnabled)
{
    // SubstituteDrivePath reads this flag without taking the lock.
    g_bUseDriveSubstitution = p_bEnabled;
}

bool IsDriveSubstitutionEnabled()
{
    return g_bUseDriveSubstitution;
}

void FileTypesShutdown()
{
    // Replacing the table with null destroys the current one.
    SetDriveSubstitutions(nullptr);
}

namespace {

// The caller must hold g_SubstitutionLock. Entries are searched in list order, and the first whose
// lines name the drive, with or without the trailing delimiter, wins; items that are not
// TDriveSubstitution are skipped. Both indexes stay -1 when nothing matches.
TDriveSubstitution *FindDriveSubstitutionLocked(const QString &p_strDrive, int32_t &v_nEntry, int32_t &v_nLine)
{
    v_nEntry = -1;
    v_nLine = -1;
    if (!g_lstDriveSubstitutions)
        return nullptr;
    const QString strWithDelim = win::IncludeTrailingPathDelimiter(p_strDrive);
    const QString strWithoutDelim = win::ExcludeTrailingPathDelimiter(p_strDrive);
    for (int32_t i = 0; i < g_lstDriveSubstitutions->Count(); ++i) {
        auto *pEntry = dynamic_cast<TDriveSubstitution *>(g_lstDriveSubstitutions->Items(i));
        if (!pEntry)
            continue;
        int32_t nLine = pEntry->Lines().IndexOfName(strWithDelim);
        if (nLine < 0)
            nLine = pEntry->Lines().IndexOfName(strWithoutDelim);
        if (nLine >= 0) {
            v_nEntry = i;
            v_nLine = nLine;
            return pEntry;
        }
    }
    return nullptr;
}

} // namespace

TDriveSubstitution *FindDriveSubstitution(const QString &p_strDrive, int32_t &v_nEntry, int32_t &v_nLine)
{
    QReadLocker lock(&g_SubstitutionLock);
    return FindDriveSubstitutionLocked(p_strDrive, v_nEntry, v_nLine);
}

QString SubstituteDrivePath(const QString &p_strPath)
{
    // An empty result means no substitution, which is what CreateFileLong tests for.
    if (!g_bUseDriveSubstitution)
        return QString();
    try {
        const QString strPath = RemoveLongPathPrefix(p_strPath);
        const QString strDrive = win::ExtractFileDrive(strPath);
        // Only drive letters are substituted, never shares.
        if (strDrive.isEmpty() || strDrive.size() >= 4)
            return QString();
        // The lock is held until the value has been read, so the table cannot be replaced while
        // its entry is in use.
        QReadLocker lock(&g_SubstitutionLock);
        int32_t nEntry = -1, nLine = -1;
        TDriveSubstitution *pEntry = FindDriveSubstitutionLocked(strDrive, nEntry, nLine);
        if (!pEntry)
            return QString();
        const QString strValue = pEntry->Lines().ValueFromIndex(nLine);
        QString strRest = strPath.mid(strDrive.size());
        // A replacement written with its trailing "\" must not double the
        // delimiter that starts the rest of the path.
        if (strValue.endsWith(win::PathDelim) && strRest.startsWith(win::PathDelim))
            strRest.remove(0, 1);
        // Example: a line for "D:" with the value "E:\Mirror\" turns "D:\a\b.txt" into
        // "E:\Mirror\" plus "a\b.txt", which is "E:\Mirror\a\b.txt".
        return strValue + strRest;
    } catch (const std::exception &) {
        // A damaged table means no substitution: the plain path is opened.
        return QString();
    }
}

// ------------------------------------------------------------ TFileInfo

void TFileInfo::Reset()
{
    // Clears every field except the file name.
    f_nFlag = 0;
    f_nSize = 0;
    f_DateAccessed = win::FILETIME();
    f_DateModified = win::FILETIME();
    f_DateCreated = win::FILETIME();
    f_nCRC = 0;
    f_setFileAttributes = TCvFileAttributes();
}

void TFileInfo::Assign(const TObject *p_Source)
{
    const auto *pSource = dynamic_cast<const TFileInfo *>(p_Source);
    // Any source that is not a TFileInfo goes to RaiseAssignError.
    if (!pSource)
        RaiseAssignError(p_Source, this);
    f_strFileName = pSource->f_strFileName;
    f_setFileAttributes = pSource->f_setFileAttributes;
    f_nSize = pSource->f_nSize;
    f_DateAccessed = pSource->f_DateAccessed;
    f_DateModified = pSource->f_DateModified;
    f_DateCreated = pSource->f_DateCreated;
    f_nFlag = pSource->f_nFlag;
    f_nCRC = pSource->f_nCRC;
}

void TFileInfo::Fill(const TFileIterationInfo &p_SearchRec, const QString &p_strParentDir)
{
    // The found entry brings no CRC, so the flag is cleared; the old f_nCRC value stays but is no
    // longer marked valid.
    SetFlag(FlagHasCrc, false);
    f_strFileName = win::IncludeTrailingPathDelimiter(p_strParentDir) + p_SearchRec.m_FDW.cFileName;
    f_setFileAttributes = GetFindAttributes(p_SearchRec);
    SetDirectory(IsFindDirectory(p_SearchRec));
    // Folders always get size 0.
    f_nSize = Directory() ? 0 : GetFindSize(p_SearchRec);
    SetHasUTCTimes(p_SearchRec.m_bIsUTC);
    const win::FILETIME &ftAccess = p_SearchRec.m_FDW.ftLastAccessTime;
    const win::FILETIME &ftWrite = p_SearchRec.m_FDW.ftLastWriteTime;
    const win::FILETIME &ftCreate = p_SearchRec.m_FDW.ftCreationTime;
    // Times from a search that reports UTC are stored unchanged; otherwise each goes through
    // FileTimeToLocalFileTime, and HasUTCTimes records which of the two was done.
    if (p_SearchRec.m_bIsUTC) {
        f_DateAccessed = ftAccess;
        f_DateModified = ftWrite;
        f_DateCreated = ftCreate;
    } else {
        f_DateAccessed = FileTimeToLocalFileTime(ftAccess);
        f_DateModified = FileTimeToLocalFileTime(ftWrite);
        f_DateCreated = FileTimeToLocalFileTime(ftCreate);
    }
}

bool TFileInfo::Fill(const QString &p_strFile)
{
    const QString strFile = win::ExcludeTrailingPathDelimiter(p_strFile);
    // Example: "C:\" loses its delimiter to become "C:", counts as a root, and comes back as the
    // folder "C:\" with only the directory attribute and zero times.
    if (IsDriveRoot(strFile)) {
        // A search cannot name a root; it is a folder of its own.
        const QString strRoot = win::IncludeTrailingPathDelimiter(strFile);
        if (!DirectoryExistsLong(strRoot))
            return false;
        Reset();
        f_strFileName = strRoot;
        SetDirectory(true);
        f_setFileAttributes = TCvFileAttributes{faDirectory};
        return true;
    }
    TFileIterationInfo info;
    const uint32_t nError = FindFirstLong(strFile, info, true);
    FindCloseLong(info);
    // Any search error gives false and leaves the object unchanged.
    if (nError != 0)
        return false;
    Fill(info, win::ExtractFilePath(strFile));
    return true;
}

QString TFileInfo::ToString() const
{
    // Tab-separated name=value fields without the file name; each value is right-aligned with
    // spaces to a fixed width, so size 1024 becomes seven spaces and "1024" in 11 columns.
    return QStringLiteral("Size=%1\tDateAccessed=%2\tDateModified=%3\tDateCreated=%4\tAttrib=%5\tHasCrc=%6\tCRC=%7\tUtcTime=%8")
        .arg(QString::number(f_nSize), 11)
        .arg(FileTimeHex(f_DateAccessed), 17)
        .arg(FileTimeHex(f_DateModified), 17)
        .arg(FileTimeHex(f_DateCreated), 17)
        .arg(FileAttributesToLetters(f_setFileAttributes), 13)
        .arg(BoolText(HasCrc()), 5)
        .arg(QString::number(f_nCRC), 11)
        .arg(BoolText(HasUTCTimes()), 5);
}

QString TFileInfo::DosName() const
{
    TFileIterationInfo info;
    const uint32_t nError = FindFirstLong(f_strFileName, info, false);
    FindCloseLong(info);
    if (nError != 0)
        return QString();
    // The short alternate name when the search reports one, otherwise the last part of the stored
    // name; the result is empty when the file is not found.
    if (!info.m_FDW.cAlternateFileName.isEmpty())
        return info.m_FDW.cAlternateFileName;
    return win::ExtractFileName(f_strFileName);
}

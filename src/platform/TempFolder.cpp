/*
 * Creates and checks per-user private folders, turning each system failure into a Windows error
 * code plus a short reason. MakePrivateFolder maps a Windows-form name to a native path, and
 * MakePrivateNativeFolder creates missing parents and the folder with mode 0700, then inspects the
 * folder with lstat and rejects links, non-folders, foreign owners and group or other rights.
 * UserTempFolder joins these with UserTempFolderPath and raises ETempFolderError with
 * TempFolderErrorText when the check fails.
 */
#include "platform/TempFolder.h"

#include "platform/PathMap.h"
#include "platform/PathUtils.h"
#include "platform/WinError.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {

QString ErrorReason(uint32_t p_nError)
{
    // Trimmed and stripped of a final period so the reason sits inside TempFolderErrorText, which
    // adds its own period.
    QString strText = SystemErrorText(p_nError).trimmed();
    if (strText.endsWith(QLatin1Char('.')))
        strText.chop(1);
    return strText;
}

uint32_t MakePrivateNativeFolder(const QByteArray &p_Native, QString &v_strReason)
{
    v_strReason.clear();
    QByteArray native = p_Native;
    // "dir/" would make lstat look through a link named dir.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    // Only absolute native paths are handled; an empty or relative one is an invalid name.
    if (native.isEmpty() || !native.startsWith('/')) {
        v_strReason = ErrorReason(ERROR_INVALID_NAME);
        return ERROR_INVALID_NAME;
    }
    // Missing parents first; only the folder itself is checked, the parents
    // are the caller's choice of place.
    for (qsizetype nSlash = native.indexOf('/', 1); nSlash > 0; nSlash = native.indexOf('/', nSlash + 1)) {
        // The search starts at index 1 so the root itself is skipped; e.g. "/a/b/c" creates "/a"
        // and "/a/b", and an existing parent (EEXIST) is left as it is.
        const QByteArray parent = native.left(nSlash);
        if (::mkdir(parent.constData(), 0700) != 0 && errno != EEXIST) {
            const uint32_t nError = ErrnoToError(errno);
            v_strReason = ErrorReason(nError);
            return nError;
        }
    }
    // EEXIST is accepted here too, because an existing folder is judged by the checks below rather
    // than by who created it.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        const uint32_t nError = ErrnoToError(errno);
        v_strReason = ErrorReason(nError);
        return nError;
    }
    struct stat st {};
    // lstat, not stat, so a symbolic link in place of the folder is seen as a link and not
    // followed.
    if (::lstat(native.constData(), &st) != 0) {
        const uint32_t nError = ErrnoToError(errno);
        v_strReason = ErrorReason(nError);
        return nError;
    }
    if (S_ISLNK(st.st_mode)) {
        v_strReason = QStringLiteral("it is a symbolic link");
        return ERROR_ACCESS_DENIED;
    }
    if (!S_ISDIR(st.st_mode)) {
        v_strReason = QStringLiteral("it is not a folder");
        return ERROR_DIRECTORY;
    }
    if (st.st_uid != ::geteuid()) {
        v_strReason = QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
        return ERROR_ACCESS_DENIED;
    }
    // Any group or other bit fails; e.g. mode 0755 leaves 055 and is reported as "mode 0755".
    if ((st.st_mode & 077) != 0) {
        v_strReason = QStringLiteral("other users have access to it (mode %1, 0700 expected)")
                          .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

} // namespace

QString UserTempFolderPath()
{
    // The effective user id in the name gives each user a folder of their own, e.g. quorvex-1000
    // for id 1000.
    return IncludeTrailingPathDelimiter(NativeToWindowsPath(QDir::tempPath())) + QStringLiteral("quorvex-") +
           QString::number(::geteuid());
}

uint32_t MakePrivateFolder(const QString &p_strFolder, QString &v_strReason)
{
    QByteArray native;
    uint32_t nError = 0;
    if (!MapToNativePath(p_strFolder, native, nError)) {
        v_strReason = ErrorReason(nError);
        return nError;
    }
    return MakePrivateNativeFolder(native, v_strReason);
}

QString TempFolderErrorText(const QString &p_strFolder, const QString &p_strReason)
{
    return QStringLiteral("The temporary folder \"%1\" cannot be used: %2.").arg(p_strFolder, p_strReason);
}

QString UserTempFolder()
{
    const QString strFolder = UserTempFolderPath();
    QString strReason;
    if (MakePrivateFolder(strFolder, strReason) != ERROR_SUCCESS)
        throw ETempFolderError(TempFolderErrorText(strFolder, strReason));
    return strFolder;
}

} // namespace win

/*
 * Checks that a path in Windows form exists, by mapping it to a native path and calling stat, and
 * returns the path unchanged as its long form; an empty, unmappable or missing path sets the last
 * error instead.
 */
#include "platform/LongPathName.h"

#include "platform/PathMap.h"
#include "platform/WinError.h"

#include <sys/stat.h>

namespace win {

bool GetLongPathName(const QString &p_strPath, QString &v_strLong)
{
    v_strLong.clear();
    QByteArray native;
    uint32_t error = ERROR_SUCCESS;
    if (p_strPath.isEmpty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!MapToNativePath(p_strPath, native, error)) {
        SetLastError(error);
        return false;
    }
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    v_strLong = p_strPath;
    return true;
}

} // namespace win

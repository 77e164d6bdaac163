#pragma once
// The long form of a path in Windows form. Linux names have no short (8.3)
// aliases, so the long form of an existing path is the path as given; a
// path that does not exist (or cannot be mapped) has none.

#include <QString>
#include <cstdint>

namespace win {

// True with the long form in v_strLong when the path exists; False with the
// last error set (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_INVALID_NAME, ...) otherwise.
bool GetLongPathName(const QString &p_strPath, QString &v_strLong);

} // namespace win

#pragma once
// Private folders for temporary files and logs.
//
// The system temp folder is shared by every user, so the program keeps its
// temporary files in a folder of its own below it, one per user. A folder
// counts as private when it is a real folder (not a symbolic link), owned
// by the effective user, with no rights for group or others. A folder that
// is missing is created with exactly those rights; one that exists in any
// other shape is refused, never repaired: another user who could plant it
// could also have opened files in it or be waiting to swap it.

#include "platform/Exception.h"

#include <QString>
#include <cstdint>

QUORVEX_DECLARE_EXCEPTION(ETempFolderError, Exception);

namespace win {

// The effective user's folder below the system temp folder, in Windows
// form without a trailing delimiter; nothing is created.
QString UserTempFolderPath();

// Makes sure the Windows-form folder is private, creating it and its
// missing parents (mode 0700) first. 0 when it is; otherwise a Windows
// error code, with a one-line reason in v_strReason.
uint32_t MakePrivateFolder(const QString &p_strFolder, QString &v_strReason);

// UserTempFolderPath, made private; raises ETempFolderError when it cannot be.
QString UserTempFolder();

// The message of ETempFolderError for a folder and a reason.
QString TempFolderErrorText(const QString &p_strFolder, const QString &p_strReason);

} // namespace win

#pragma once
// What a file that replaces another by rename must carry over, so that the
// replacement reads and belongs as the replaced file did: built in a
// private temporary file, it would otherwise keep that file's private mode
// and the owner of the process that made it.

#include <QByteArray>
#include <sys/types.h>

namespace platform {

// The mode a newly created file gets under the process's umask.
mode_t NewFileMode();

// Gives the open file p_fd the identity of the file at the native path
// p_native, which it is about to replace (links followed): its owner and
// group where the process may set them (as another user, only a group the
// user belongs to), then its mode. When nothing is there yet, the file gets
// the mode a new file gets. False, with errno set, when the mode could not
// be set or the file there could not be looked at; an owner or group the
// process may not give is left as it is.
bool TakeOverIdentity(int p_fd, const QByteArray &p_native);

} // namespace platform

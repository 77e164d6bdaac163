#include "platform/FileIdentity.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

mode_t NewFileMode()
{
    // Read from the process status: setting the umask to read it back would
    // race other threads.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint nMask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mode_t(nMask);
            }
        }
    }
    return 0644;
}

bool TakeOverIdentity(int p_fd, const QByteArray &p_native)
{
    struct stat old {};
    if (::stat(p_native.constData(), &old) != 0) {
        // Only a file that is not there is a new file; one that cannot be
        // looked at is not given a mode on a guess.
        if (errno != ENOENT)
            return false;
        return ::fchmod(p_fd, NewFileMode()) == 0;
    }
    struct stat mine {};
    if (::fstat(p_fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
        // Owner and group first: changing them may clear set-id bits, which
        // the mode below gives back.
        if (::fchown(p_fd, old.st_uid, old.st_gid) != 0 && mine.st_gid != old.st_gid)
            (void)::fchown(p_fd, uid_t(-1), old.st_gid); // not a group of ours: the file keeps its own
    }
    return ::fchmod(p_fd, old.st_mode & 07777) == 0;
}

} // namespace platform

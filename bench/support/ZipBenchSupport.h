#pragma once
// Shared by the zip benchmarks: paths in the engine's form, the corpus file
// list, a timer and the switch that takes write-through off to show its cost.

#include "archive/BufferedFileStream.h"
#include "platform/Exception.h"
#include "platform/PathMap.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace zipbench {

inline QString WinPath(const QString &p) { return win::NativeToWindowsPath(QFileInfo(p).absoluteFilePath()); }

// The exit code of a benchmark's run: an error of the engine (a damaged
// archive, a full disk) is printed and gives 1, as a failed run does.
template<class F>
int ExitCodeOf(F &&p_Run)
{
    try {
        return p_Run();
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
}

// Every file under the folder, sorted, in the engine's path form.
inline QStringList CorpusFiles(const QString &p_strDir)
{
    QStringList files;
    QDirIterator it(p_strDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (QString &f : files)
        f = WinPath(f);
    return files;
}

// The engine opens the archives it writes, and files it extracts to a
// network share, with write-through (data on the medium when a write
// returns). These calls open them as the engine does and then take the flag
// off, only to measure what it costs.
class TNoWriteThroughCalls : public TBufferedFileCalls
{
public:
    int Open(const QString &FileName, bool Create, bool ReadOnlyFallback, uint32_t &Error) override
    {
        const int fd = TBufferedFileCalls::Open(FileName, Create, ReadOnlyFallback, Error);
        if (fd < 0)
            return fd;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || !(flags & O_DSYNC))
            return fd;
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const int plain = ::open(self.constData(), (flags & O_ACCMODE) | O_CLOEXEC);
        if (plain < 0)
            return fd;
        ::close(fd);
        return plain;
    }
};

inline void TakeWriteThroughOff() { SetBufferedFileCalls(std::make_shared<TNoWriteThroughCalls>()); }

class Timer
{
public:
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - f_Start).count();
    }

private:
    std::chrono::steady_clock::time_point f_Start = std::chrono::steady_clock::now();
};

} // namespace zipbench

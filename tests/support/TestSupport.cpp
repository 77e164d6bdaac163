/*
 * Implements the small file, folder and standard-error helpers the tests share. Failures that
 * would leave a test working on a wrong path throw std::runtime_error instead of returning, so
 * they end the test. CapturedStderr swaps file descriptor 2 for an unlinked temporary file between
 * construction and Take(). The destructor calls Take, so the original stream comes back even when
 * a test never asks for the bytes.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // Throws rather than returning empty, so an unreadable file is not taken for an empty one.
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as a failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool copyRegistryPrefix(const QString &folder)
{
    // Stops at the first hive that cannot be copied; hives copied before it stay in the folder.
    // QFile::copy does not overwrite, so a folder that already holds a hive also fails.
    for (const char *name : {"system.reg", "user.reg", "userdef.reg"})
        if (!QFile::copy(fixture(QStringLiteral("registry/prefix/") + QLatin1String(name)),
                         folder + QLatin1Char('/') + QLatin1String(name)))
            return false;
    return true;
}

QByteArray utf16z(const QString &s)
{
    // Copies size() units of two bytes each from the string's UTF-16 buffer, then two zero bytes
    // for the closing NUL unit.
    QByteArray d(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    d.append(2, '\0');
    return d;
}

namespace {

void CheckCreated(const QTemporaryDir &p_dir, const QString &p_strTemplate)
{
    if (!p_dir.isValid())
        throw std::runtime_error("cannot create the temporary folder " + p_strTemplate.toStdString() + ": "
                                 + p_dir.errorString().toStdString());
}

} // namespace

TempDir::TempDir()
{
    // The default QTemporaryDir template lies in QDir::tempPath(), so that path is named in the
    // error.
    CheckCreated(*this, QDir::tempPath());
}

TempDir::TempDir(const QString &p_strTemplate) : QTemporaryDir(p_strTemplate)
{
    CheckCreated(*this, p_strTemplate);
}

QString SharedMemoryFolder(QString *p_pWhy)
{
    const QByteArray shm = "/dev/shm";
    QByteArray probe = shm + "/quorvex-probe-XXXXXX";
    // A file is actually created and removed, since the folder may exist yet refuse new files.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        if (p_pWhy)
            *p_pWhy = QStringLiteral("no file can be created in /dev/shm (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    ::close(fd);
    ::unlink(probe.constData());
    return QString::fromLatin1(shm);
}

QString OtherFileSystemFolder(QString *p_pWhy)
{
    const QString shm = SharedMemoryFolder(p_pWhy);
    if (shm.isEmpty())
        return QString();
    struct stat temp {}, other {};
    // st_dev tells the file systems apart; a failed stat is reported with the same reason as a
    // shared device.
    if (::stat(QFile::encodeName(QDir::tempPath()).constData(), &temp) != 0
        || ::stat(QFile::encodeName(shm).constData(), &other) != 0 || temp.st_dev == other.st_dev) {
        if (p_pWhy)
            *p_pWhy = QStringLiteral("/dev/shm is on the same file system as the temporary folder");
        return QString();
    }
    return shm;
}

CapturedStderr::CapturedStderr()
{
    QByteArray name = QFile::encodeName(QDir::tempPath()) + "/stderr-XXXXXX";
    // The file is unlinked at once, so it lives on only through the open descriptor and vanishes
    // when that is closed.
    f_file = ::mkstemp(name.data());
    if (f_file < 0)
        throw std::runtime_error("cannot create a file for standard error");
    ::unlink(name.constData());
    // Flushing first keeps text buffered before the capture out of the file.
    std::fflush(stderr);
    f_saved = ::dup(STDERR_FILENO);
    if (f_saved < 0 || ::dup2(f_file, STDERR_FILENO) < 0)
        throw std::runtime_error("cannot redirect standard error");
}

CapturedStderr::~CapturedStderr()
{
    Take();
    if (f_file >= 0)
        ::close(f_file);
}

QByteArray CapturedStderr::Take()
{
    // A second Take, or the destructor after a Take, finds f_saved at -1 and answers empty.
    if (f_saved < 0)
        return {};
    std::fflush(stderr);
    ::dup2(f_saved, STDERR_FILENO);
    ::close(f_saved);
    f_saved = -1;
    QByteArray bytes;
    char buffer[4096];
    ::lseek(f_file, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(f_file, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

} // namespace testsupport

#pragma once
// Small helpers shared by the tests.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Whether the build runs under a sanitizer whose runtime reserves address
// space and opens files of its own (address, thread, memory), so that a test
// that limits either must step aside. gcc says so by a macro of its own,
// clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEX_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUORVEX_SANITIZER_RUNTIME 1
#endif
#endif

namespace testsupport {

// Path of a committed fixture below tests/fixtures.
inline QString fixture(const QString &relative)
{
    return QStringLiteral(QUORVEX_FIXTURES) + QLatin1Char('/') + relative;
}

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// Copies the three hives of the fixture registry prefix into a folder;
// false when one of them cannot be copied.
bool copyRegistryPrefix(const QString &folder);

// A text as the registry stores a string value: UTF-16LE with its closing NUL.
QByteArray utf16z(const QString &s);

// A temporary folder that is certainly there: constructing one fails the
// test (an exception) when the folder cannot be created, so no test goes
// on with an empty path, which would put its files at "/".
class TempDir : public QTemporaryDir
{
public:
    TempDir();
    explicit TempDir(const QString &p_strTemplate);
};

// The shared-memory folder /dev/shm when a file can be created there, else
// empty with the reason in *p_pWhy.
QString SharedMemoryFolder(QString *p_pWhy = nullptr);

// A folder on another file system than the temporary folder, for moves and
// copies between file systems: the shared-memory folder when it is usable
// and a file system of its own; else empty with the reason in *p_pWhy.
QString OtherFileSystemFolder(QString *p_pWhy = nullptr);

// Sends what the process writes to standard error (file descriptor 2) into
// a temporary file while it lives; Take() ends the capture and answers the
// bytes written meanwhile.
class CapturedStderr
{
public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr &) = delete;
    CapturedStderr &operator=(const CapturedStderr &) = delete;
    QByteArray Take();

private:
    int f_saved = -1;
    int f_file = -1;
};

} // namespace testsupport

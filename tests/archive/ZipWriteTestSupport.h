#pragma once
// Shared pieces of the writer tests: random data, the peer tools, and a
// fixture with its own folder, Windows-form paths and a writer whose
// temporary files stay inside that folder.

#include "archive/ZipWriter.h"
#include "platform/PathMap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace zipwritetest {

inline QByteArray Noise(int size, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b)
        c = char(g.generate());
    return b;
}

// Exit code of a peer tool with its merged output, -1 when it is not
// installed, -2 when it did not finish.
inline int RunPeer(const QString &tool, const QStringList &args, QByteArray *output = nullptr)
{
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty())
        return -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, args);
    if (!p.waitForFinished(60000))
        return -2;
    if (output)
        *output = p.readAll();
    return p.exitCode();
}

class WriterFixture : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
    QString Native(const QString &rel) const { return dir.filePath(rel); }
    QString Win(const QString &rel) const { return win::NativeToWindowsPath(dir.filePath(rel)); }
    QString Put(const QString &rel, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(dir.filePath(rel)).absolutePath());
        testsupport::writeFile(dir.filePath(rel), bytes);
        return Win(rel);
    }
    // A writer on the archive (none when empty), temporary files in "tmp".
    std::unique_ptr<TZipWriter> Writer(const QString &archive)
    {
        auto w = std::make_unique<TZipWriter>();
        QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
        w->SetTempPath(Win(QStringLiteral("tmp")));
        if (!archive.isEmpty())
            w->SetZipName(Win(archive));
        return w;
    }
};

} // namespace zipwritetest

// Prints the time of writing one set of files into a new archive at level 6
// (and stored), of updating that archive with one changed file (every other
// entry copied as it is), and of zip and python's zipfile on the same files.

#include "archive/ZipWriter.h"
#include "platform/PathMap.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

QByteArray TextLike(int size, unsigned seed)
{
    static const char *words[] = {"archive", "entry", "header", "central", "record", "deflate", "stream",
                                  "buffer", "folder", "name", "size", "offset", "\n"};
    std::mt19937 gen(seed);
    QByteArray out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[gen() % 13];
        out += ' ';
    }
    out.truncate(size);
    return out;
}

QByteArray Noise(int size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (auto &c : out)
        c = char(gen() & 0xFF);
    return out;
}

void Report(const char *what, qint64 ms, qint64 bytes)
{
    std::printf("%-34s %8.2f s  %8.1f MB/s\n", what, double(ms) / 1000.0,
                ms > 0 ? double(bytes) / 1048576.0 / (double(ms) / 1000.0) : 0.0);
}

qint64 RunPeer(const QString &program, const QStringList &args, const QString &dir)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    QProcess p;
    p.setWorkingDirectory(dir);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    return p.exitCode() == 0 ? t.elapsed() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    QDir().mkpath(src);
    QStringList files;
    qint64 total = 0;
    auto add = [&](const QString &name, const QByteArray &bytes) {
        WriteFile(src + QLatin1Char('/') + name, bytes);
        files << win::NativeToWindowsPath(src + QLatin1Char('/') + name);
        total += bytes.size();
    };
    for (int i = 0; i < 4; ++i)
        add(QStringLiteral("text%1.txt").arg(i), TextLike(24 << 20, unsigned(i)));
    for (int i = 0; i < 2; ++i)
        add(QStringLiteral("noise%1.bin").arg(i), Noise(16 << 20, unsigned(100 + i)));
    for (int i = 0; i < 2000; ++i)
        add(QStringLiteral("small%1.txt").arg(i), TextLike(4096, unsigned(1000 + i)));
    std::printf("%lld files, %.1f MB\n", static_cast<long long>(files.size()), double(total) / 1048576.0);

    const QString archive = tmp.filePath(QStringLiteral("ours.zip"));
    for (const int level : {6, 0}) {
        QFile::remove(archive);
        TZipWriter w;
        w.SetDoProcessMessages(false);
        w.SetPackLevel(level);
        w.SetZipName(win::NativeToWindowsPath(archive));
        w.SetFilesList(files);
        QElapsedTimer t;
        t.start();
        w.Zip(total);
        Report(level == 6 ? "ours, new archive, level 6" : "ours, new archive, stored", t.elapsed(), total);
    }
    {
        WriteFile(src + QStringLiteral("/small0.txt"), TextLike(4096, 1));
        TZipWriter w;
        w.SetDoProcessMessages(false);
        w.SetZipAction(zaReplace);
        w.SetZipName(win::NativeToWindowsPath(archive));
        w.SetFilesList({files.value(6)});
        QElapsedTimer t;
        t.start();
        w.Zip(0);
        Report("ours, update one file (copy rest)", t.elapsed(), total);
    }
    const qint64 zipMs = RunPeer(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("-6"),
                                                         tmp.filePath(QStringLiteral("peer.zip")), QStringLiteral(".")},
                                 src);
    if (zipMs >= 0)
        Report("zip -6 -r", zipMs, total);
    const qint64 pyMs = RunPeer(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import zipfile,os\n"
                        "z=zipfile.ZipFile('%1','w',zipfile.ZIP_DEFLATED,compresslevel=6)\n"
                        "[z.write(n) for n in sorted(os.listdir('.'))]\nz.close()")
             .arg(tmp.filePath(QStringLiteral("py.zip")))},
        src);
    if (pyMs >= 0)
        Report("python zipfile, level 6", pyMs, total);
    return 0;
}

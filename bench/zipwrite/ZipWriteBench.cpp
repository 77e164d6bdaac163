// bench_zipwrite CORPUS OUT.zip [--level N] [--password PW [--aes]]
//                [--no-write-through]
//
// Writes every file under CORPUS into a new archive OUT.zip with the zip
// writer, paths stored relative to CORPUS (as `zip -r` does from inside it),
// level N (default 6), classic or AES-256 encryption with a password. Prints
// one line: entries=N seconds=S (the run alone, in process); an engine error
// is printed and gives exit code 1. bench/run times the whole process beside
// the peers and checks the archive.
//
// --no-write-through takes write-through off for the archive, only to show
// what it costs where the engine writes through (a network share); on a
// local disk the engine writes plainly and flushes the archive once.

#include "archive/ZipWriter.h"
#include "support/ZipBenchSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int Run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s CORPUS OUT.zip [--level N] [--password PW [--aes]] [--no-write-through]\n",
                     argv[0]);
        return 2;
    }
    int level = 6;
    QByteArray password;
    bool aes = false;
    for (int i = 3; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--level") && i + 1 < args.size())
            level = args[++i].toInt();
        else if (args[i] == QLatin1String("--password") && i + 1 < args.size())
            password = args[++i].toLocal8Bit();
        else if (args[i] == QLatin1String("--aes"))
            aes = true;
        else if (args[i] == QLatin1String("--no-write-through"))
            zipbench::TakeWriteThroughOff();
    }
    const QStringList files = zipbench::CorpusFiles(args[1]);
    QFile::remove(args[2]);

    const zipbench::Timer t;
    TZipWriter w;
    w.SetDoProcessMessages(false);
    w.SetPackLevel(level);
    w.SetStorePaths(true);
    w.SetRelativePaths(true);
    w.SetRootDir(zipbench::WinPath(args[1]));
    if (!password.isEmpty()) {
        w.SetPassword(password);
        w.SetUseAESEncryption(aes);
        w.SetAESKeyLength(aesKL256);
    }
    w.SetZipName(zipbench::WinPath(args[2]));
    w.SetFilesList(files);
    const int32_t n = w.Zip(0);
    std::printf("entries=%d seconds=%.4f\n", n, t.Seconds());
    return n == files.size() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return zipbench::ExitCodeOf([&] { return Run(argc, argv); });
}

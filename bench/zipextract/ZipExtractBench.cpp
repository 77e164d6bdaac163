// bench_zipextract [ARCHIVE]   time testing and extracting ARCHIVE (default:
//                              a generated archive of about 200 MB of data in
//                              deflated, stored and AES entries) with the zip
//                              reader, unzip, 7zz and python's zipfile
//
// Every figure is the best wall time of three runs; peers run as processes,
// the reader in process.

#include "archive/ZipReader.h"
#include "platform/PathMap.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

QString WinPath(const QString &p) { return win::NativeToWindowsPath(QFileInfo(p).absoluteFilePath()); }

double Best(const std::function<bool()> &run)
{
    double best = -1;
    for (int k = 0; k < 3; ++k) {
        QElapsedTimer t;
        t.start();
        if (!run())
            return -1;
        const double ms = t.nsecsElapsed() / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

// unzip skips the AES entries, which it cannot read, and says so with 81.
bool Process(const QString &program, const QStringList &args, int p_nAlsoGood = 0)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(600000) && (p.exitCode() == 0 || p.exitCode() == p_nAlsoGood);
}

// Text-like data that deflates to about a third, and noise that does not.
bool MakeArchive(const QString &dir, const QString &archive)
{
    const char *script = "import os, sys, random\n"
                         "d = sys.argv[1]\n"
                         "r = random.Random(7)\n"
                         "words = [bytes(r.choice(b'abcdefghijklmnop') for _ in range(r.randint(2, 9))) for _ in range(4000)]\n"
                         "for k in range(6):\n"
                         "    with open(os.path.join(d, 'text%d.txt' % k), 'wb') as f:\n"
                         "        f.write(b' '.join(r.choice(words) for _ in range(4000000)))\n"
                         "with open(os.path.join(d, 'noise.bin'), 'wb') as f:\n"
                         "    f.write(os.urandom(32 << 20))\n";
    if (!Process(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), dir}))
        return false;
    QProcess zip;
    zip.setWorkingDirectory(dir);
    zip.setStandardOutputFile(QProcess::nullDevice());
    zip.start(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx5"), archive,
                                      QStringLiteral("text0.txt"), QStringLiteral("text1.txt"), QStringLiteral("text2.txt"),
                                      QStringLiteral("text3.txt"), QStringLiteral("noise.bin")});
    if (!zip.waitForFinished(600000) || zip.exitCode() != 0)
        return false;
    // Two entries with AES-256 under the password "secret".
    zip.start(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-psecret"),
                                      QStringLiteral("-mem=AES256"), archive, QStringLiteral("text4.txt"),
                                      QStringLiteral("text5.txt")});
    return zip.waitForFinished(600000) && zip.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    QString archive = app.arguments().value(1);
    if (archive.isEmpty()) {
        archive = tmp.filePath(QStringLiteral("big.zip"));
        QDir().mkpath(tmp.filePath(QStringLiteral("src")));
        if (!MakeArchive(tmp.filePath(QStringLiteral("src")), archive)) {
            std::fprintf(stderr, "cannot generate the archive (python3 or 7zz missing?)\n");
            return 1;
        }
    }
    int64_t data = 0;
    {
        TZipReader zip;
        zip.SetZipName(WinPath(archive));
        zip.ReadZip();
        for (int32_t i = 0; i < zip.Count(); ++i)
            data += zip.UnCompressedSize(i);
    }
    std::printf("archive: %s (%lld bytes, %lld bytes of data)\n", qPrintable(archive),
                static_cast<long long>(QFileInfo(archive).size()), static_cast<long long>(data));

    const QString out = tmp.filePath(QStringLiteral("out"));
    auto show = [data](const char *what, double ms) {
        if (ms < 0)
            std::printf("%-30s not available\n", what);
        else
            std::printf("%-30s %9.1f ms %8.1f MB/s\n", what, ms, data / 1e6 / (ms / 1e3));
    };
    show("reader: test all", Best([&] {
             TZipReader zip;
             zip.SetZipName(WinPath(archive));
             zip.SetPassword("secret");
             return zip.CheckArchive();
         }));
    show("reader: extract all", Best([&] {
             QDir(out).removeRecursively();
             TZipReader zip;
             zip.SetZipName(WinPath(archive));
             zip.SetPassword("secret");
             zip.SetDestDir(WinPath(out));
             zip.SetDoAll(true);
             zip.SetOverwriteMode(TUZOverwriteMode::Always);
             return zip.UnZip() == zip.Count();
         }));
    show("unzip -t (no AES)", Best([&] {
             return Process(QStringLiteral("unzip"), {QStringLiteral("-tqq"), QStringLiteral("-Psecret"), archive}, 81);
         }));
    show("unzip -o -d (no AES)", Best([&] {
             QDir(out).removeRecursively();
             return Process(QStringLiteral("unzip"),
                            {QStringLiteral("-oqq"), QStringLiteral("-Psecret"), archive, QStringLiteral("-d"), out}, 81);
         }));
    show("7zz t", Best([&] { return Process(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-psecret"), archive}); }));
    show("7zz x", Best([&] {
             QDir(out).removeRecursively();
             return Process(QStringLiteral("7zz"),
                            {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-psecret"), QStringLiteral("-o") + out, archive});
         }));
    show("python3 zipfile (no AES)", Best([&] {
             return Process(QStringLiteral("python3"),
                            {QStringLiteral("-c"),
                             QStringLiteral("import sys, zipfile\n"
                                            "z = zipfile.ZipFile(sys.argv[1])\n"
                                            "for i in z.infolist():\n"
                                            "    if not i.flag_bits & 1: z.read(i)\n"),
                             archive});
         }));
    return 0;
}

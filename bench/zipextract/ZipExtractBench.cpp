// bench_zipextract test|extract|list ARCHIVE [--dest DIR] [--password PW]
//                  [--no-write-through] [--assume-damaged]
//
//   test     tests every entry (CheckArchive)
//   extract  extracts every entry below DIR with its folders, overwriting
//   list     opens the archive and reads every entry's name and sizes
//
// Prints one line: entries=N seconds=S (the run alone, in process); the exit
// code is 0 only when every entry passed and the archive is not damaged; an
// engine error is printed and gives 1. bench/run times the whole process
// beside unzip, 7-Zip and python's zipfile and compares the extracted files
// with the corpus.
//
// --no-write-through takes write-through off where the engine keeps it (a
// destination on a network share), only to show what it costs; on local file
// systems extracted files are written plainly and flushed in batches before
// the run ends, and that flush is part of the time.
//
// --assume-damaged reads an archive without an end record over its local
// headers, where the default refuses it as incomplete.

#include "archive/ZipReader.h"
#include "support/ZipBenchSupport.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

int Run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: %s test|extract|list ARCHIVE [--dest DIR] [--password PW] [--no-write-through]"
                     " [--assume-damaged]\n",
                     argv[0]);
        return 2;
    }
    QString dest;
    QByteArray password;
    bool assumeDamaged = false;
    for (int i = 3; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dest") && i + 1 < args.size())
            dest = args[++i];
        else if (args[i] == QLatin1String("--password") && i + 1 < args.size())
            password = args[++i].toLocal8Bit();
        else if (args[i] == QLatin1String("--no-write-through"))
            zipbench::TakeWriteThroughOff();
        else if (args[i] == QLatin1String("--assume-damaged"))
            assumeDamaged = true;
    }
    const QString mode = args[1];

    const zipbench::Timer t;
    TZipReader zip;
    zip.SetDoProcessMessages(false);
    zip.SetZipName(zipbench::WinPath(args[2]));
    zip.SetPassword(password);
    if (assumeDamaged)
        zip.SetIncompleteZipMode(izAssumeBad);
    bool ok = false;
    int32_t entries = 0;
    if (mode == QLatin1String("test")) {
        ok = zip.CheckArchive();
        entries = zip.Count();
    } else if (mode == QLatin1String("extract")) {
        zip.SetDestDir(zipbench::WinPath(dest));
        zip.SetDoAll(true);
        zip.SetRecreateDirs(true);
        zip.SetOverwriteMode(TUZOverwriteMode::Always);
        entries = zip.UnZip();
        ok = entries == zip.Count() && !zip.DamagedZip();
    } else if (mode == QLatin1String("list")) {
        ok = zip.ReadZip();
        int64_t bytes = 0, nameChars = 0;
        for (int32_t i = 0; i < zip.Count(); ++i) {
            nameChars += zip.FullName(i).size();
            bytes += zip.UnCompressedSize(i);
        }
        entries = zip.Count();
        ok = ok && nameChars > 0 && bytes >= 0 && !zip.DamagedZip();
    } else {
        std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
        return 2;
    }
    std::printf("entries=%d seconds=%.4f\n", entries, t.Seconds());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return zipbench::ExitCodeOf([&] { return Run(argc, argv); });
}

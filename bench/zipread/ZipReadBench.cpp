// bench_zipread [ARCHIVE]        time opening and listing ARCHIVE (default: a
//                                generated archive of 70,000 entries) with the
//                                zip reader, unzip -l and python's zipfile
// bench_zipread --list ARCHIVE   print the archive's listing in the format of
//                                tests/fixtures/zip/zipfixtures.py list
//
// Each program is timed as a process from start to end (best of five runs),
// and the reader also in-process, without the process start.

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

namespace {

QString WinPath(const QString &p) { return win::NativeToWindowsPath(QFileInfo(p).absoluteFilePath()); }

int List(const QString &path)
{
    TZipReader zip;
    zip.SetDoProcessMessages(false);
    zip.SetZipName(WinPath(path));
    if (!zip.ReadZip()) {
        std::fprintf(stderr, "incomplete archive\n");
        return 1;
    }
    QByteArray out;
    out.reserve(qsizetype(zip.Count()) * 96 + 64);
    out += "comment " + zip.ZipComment().toHex() + '\n';
    for (int32_t i = 0; i < zip.Count(); ++i) {
        TZipHeaderInfo *e = zip.Entry(i);
        const uint32_t v = e->last_mod_file_date_time();
        QString name = e->FullName();
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        char line[160];
        std::snprintf(line, sizeof line, "\t%llu\t%llu\t%08x\t%04u-%02u-%02u %02u:%02u:%02u\t%u\t%d\t",
                      static_cast<unsigned long long>(e->uncompressed_size()),
                      static_cast<unsigned long long>(e->compressed_size()), e->crc32(), 1980 + ((v >> 25) & 0x7F),
                      (v >> 21) & 0xF, (v >> 16) & 0x1F, (v >> 11) & 0x1F, (v >> 5) & 0x3F, (v & 0x1F) * 2,
                      e->compression_method(), e->Encrypted() ? 1 : 0);
        out += name.toUtf8();
        out += line;
        if (e->HasComment())
            out += zip.FileComment(i).toHex();
        out += '\n';
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

// Best wall time in milliseconds of five runs of a program, its output
// discarded; negative when it cannot run.
double TimeProcess(const QString &program, const QStringList &args)
{
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable())
        return -1;
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        if (!p.waitForFinished(600000) || p.exitCode() != 0)
            return -1;
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

double TimeInProcess(const QString &path, int32_t &v_nCount)
{
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        TZipReader zip;
        zip.SetDoProcessMessages(false);
        zip.SetZipName(WinPath(path));
        zip.ReadZip();
        QStringList lines;
        zip.FillList(lines);
        v_nCount = zip.Count();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--list"))
        return List(args[1]);

    QTemporaryDir tmp;
    QString archive = args.value(0);
    if (archive.isEmpty()) {
        archive = tmp.filePath(QStringLiteral("many.zip"));
        const QString script = QStringLiteral(QUORVEX_SOURCE_DIR "/tests/fixtures/zip/zipfixtures.py");
        if (QProcess::execute(QStringLiteral("python3"), {script, QStringLiteral("many"), archive,
                                                          QStringLiteral("70000")}) != 0) {
            std::fprintf(stderr, "cannot generate the archive (python3 missing?)\n");
            return 1;
        }
    }
    std::printf("archive: %s (%lld bytes)\n", qPrintable(archive), static_cast<long long>(QFileInfo(archive).size()));

    int32_t count = 0;
    const double inProcess = TimeInProcess(archive, count);
    const double ours = TimeProcess(app.applicationFilePath(), {QStringLiteral("--list"), archive});
    const double unzip = TimeProcess(QStringLiteral("unzip"), {QStringLiteral("-l"), archive});
    const double python = TimeProcess(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "for i in z.infolist(): print(i.filename, i.file_size, i.compress_size, i.CRC, i.date_time)"),
         archive});
    auto show = [](const char *what, double ms) {
        if (ms < 0)
            std::printf("%-34s not available\n", what);
        else
            std::printf("%-34s %9.1f ms\n", what, ms);
    };
    std::printf("entries: %d (best of 5 runs each)\n", count);
    show("zip reader, in process", inProcess);
    show("zip reader, bench_zipread --list", ours);
    show("unzip -l", unzip);
    show("python3 zipfile", python);
    return 0;
}

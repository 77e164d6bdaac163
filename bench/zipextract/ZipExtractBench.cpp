// bench_zipextract test|extract|list ARCHIVE [--dest DIR] [--password PW]
//                  [--no-write-through] [--assume-damaged]
// bench_zipextract batch LISTFILE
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
//
// batch makes many reads in one process, so that a sweep over thousands of
// small archives does not pay the start of the process for each. Each line
// of LISTFILE is one read, its fields separated by tabs: the mode (test,
// extract or list), the archive, the destination folder (may be empty), then
// one option of the single read per field (a --password takes the next
// field). Each line gets one result line on stdout, in order and flushed at
// once, so that a caller that sees the process die knows which reads got
// none:
//   #LINE entries=N ok=1 seconds=S    ok as the exit code of a single read
//   #LINE error=TEXT                  an engine error (exit code 1 there) or
//                                     a line that does not read
// An error ends only its own read. The exit code is 0 once every line got
// its result, 2 when LISTFILE cannot be read.

#include "archive/BufferedFileStream.h"
#include "archive/ZipReader.h"
#include "support/ZipBenchSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

namespace {

struct TRead {
    QString mode;
    QString archive;
    QString dest;
    QByteArray password;
    bool assumeDamaged = false;
    bool writeThroughOff = false;
};

struct TReadResult {
    int32_t entries = 0;
    bool ok = false;
};

bool KnownMode(const QString &p_strMode)
{
    return p_strMode == QLatin1String("test") || p_strMode == QLatin1String("extract")
        || p_strMode == QLatin1String("list");
}

// One read of an archive; an engine error leaves as its exception.
TReadResult ReadOnce(const TRead &p_Read)
{
    TZipReader zip;
    zip.SetDoProcessMessages(false);
    zip.SetZipName(zipbench::WinPath(p_Read.archive));
    zip.SetPassword(p_Read.password);
    if (p_Read.assumeDamaged)
        zip.SetIncompleteZipMode(izAssumeBad);
    TReadResult r;
    if (p_Read.mode == QLatin1String("test")) {
        r.ok = zip.CheckArchive();
        r.entries = zip.Count();
    } else if (p_Read.mode == QLatin1String("extract")) {
        zip.SetDestDir(zipbench::WinPath(p_Read.dest));
        zip.SetDoAll(true);
        zip.SetRecreateDirs(true);
        zip.SetOverwriteMode(TUZOverwriteMode::Always);
        r.entries = zip.UnZip();
        r.ok = r.entries == zip.Count() && !zip.DamagedZip();
    } else {
        r.ok = zip.ReadZip();
        int64_t bytes = 0, nameChars = 0;
        for (int32_t i = 0; i < zip.Count(); ++i) {
            nameChars += zip.FullName(i).size();
            bytes += zip.UnCompressedSize(i);
        }
        r.entries = zip.Count();
        r.ok = r.ok && nameChars > 0 && bytes >= 0 && !zip.DamagedZip();
    }
    return r;
}

// Reads the options of a single read from p_Args[p_nFrom...]; false with the
// offending text in v_strError for an unknown one.
bool ReadOptions(const QStringList &p_Args, int p_nFrom, bool p_bStrict, TRead &v_Read, QString &v_strError)
{
    for (int i = p_nFrom; i < p_Args.size(); ++i) {
        const QString &a = p_Args[i];
        if (a == QLatin1String("--dest") && i + 1 < p_Args.size())
            v_Read.dest = p_Args[++i];
        else if (a == QLatin1String("--password") && i + 1 < p_Args.size())
            v_Read.password = p_Args[++i].toLocal8Bit();
        else if (a == QLatin1String("--no-write-through"))
            v_Read.writeThroughOff = true;
        else if (a == QLatin1String("--assume-damaged"))
            v_Read.assumeDamaged = true;
        else if (p_bStrict && !a.isEmpty()) {
            v_strError = QStringLiteral("unknown option ") + a;
            return false;
        }
    }
    return true;
}

// An error's text on one line of the batch's output.
QByteArray OneLine(const QByteArray &p_Text)
{
    QByteArray t = p_Text.trimmed();
    for (char &c : t)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return t.isEmpty() ? QByteArrayLiteral("unknown error") : t;
}

int RunBatch(const QString &p_strList)
{
    QFile list(p_strList);
    if (!list.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(p_strList));
        return 2;
    }
    // Each read takes write-through off or leaves the engine's own calls.
    const std::shared_ptr<TBufferedFileCalls> engineCalls = BufferedFileCalls();
    int64_t lineNo = 0;
    while (!list.atEnd()) {
        QByteArray raw = list.readLine();
        ++lineNo;
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        QByteArray error;
        TReadResult result;
        double seconds = 0;
        // Every failure of one read is caught here: the reads after it must
        // still run and report.
        try {
            const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            TRead read;
            QString optionError;
            if (fields.size() < 2 || !KnownMode(fields[0]) || fields[1].isEmpty())
                error = "expected MODE<tab>ARCHIVE<tab>DEST<tab>OPTIONS..., MODE test, extract or list";
            else if (!ReadOptions(fields, 3, true, read, optionError))
                error = optionError.toUtf8();
            else {
                read.mode = fields[0];
                read.archive = fields[1];
                if (fields.size() > 2)
                    read.dest = fields[2];
                SetBufferedFileCalls(engineCalls);
                if (read.writeThroughOff)
                    zipbench::TakeWriteThroughOff();
                const zipbench::Timer t;
                result = ReadOnce(read);
                seconds = t.Seconds();
            }
        } catch (const Exception &e) {
            error = e.Message().toUtf8();
        } catch (const std::bad_alloc &) {
            error = "out of memory";
        } catch (const std::exception &e) {
            error = e.what();
        } catch (...) {
            error = "unknown exception";
        }
        if (!error.isNull())
            std::printf("#%lld error=%s\n", static_cast<long long>(lineNo), OneLine(error).constData());
        else
            std::printf("#%lld entries=%d ok=%d seconds=%.4f\n", static_cast<long long>(lineNo), result.entries,
                        result.ok ? 1 : 0, seconds);
        std::fflush(stdout);
    }
    return 0;
}

int Run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: %s test|extract|list ARCHIVE [--dest DIR] [--password PW] [--no-write-through]"
                     " [--assume-damaged]\n"
                     "       %s batch LISTFILE\n",
                     argv[0], argv[0]);
        return 2;
    }
    if (args[1] == QLatin1String("batch"))
        return RunBatch(args[2]);
    TRead read;
    QString unused;
    ReadOptions(args, 3, false, read, unused);
    if (read.writeThroughOff)
        zipbench::TakeWriteThroughOff();
    read.mode = args[1];
    read.archive = args[2];
    if (!KnownMode(read.mode)) {
        std::fprintf(stderr, "unknown mode %s\n", qPrintable(read.mode));
        return 2;
    }
    const zipbench::Timer t;
    const TReadResult r = ReadOnce(read);
    std::printf("entries=%d seconds=%.4f\n", r.entries, t.Seconds());
    return r.ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return zipbench::ExitCodeOf([&] { return Run(argc, argv); });
}

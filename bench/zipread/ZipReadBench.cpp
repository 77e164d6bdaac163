// bench_zipread [ARCHIVE]        time opening and listing ARCHIVE (default: a
//                                generated archive of 70,000 entries) with the
//                                zip reader, unzip -l and python's zipfile
// bench_zipread --list ARCHIVE   print the archive's listing in the format of
//                                tests/fixtures/zip/zipfixtures.py list
// bench_zipread --hostile [MB]   list archives of MB megabytes (default 64)
//                                whose directory does not read, crafted
//                                against the scan over local headers, beside
//                                a valid archive of the same size: time, peak
//                                memory, and that nothing in the archive's
//                                folder was touched
// bench_zipread --make KIND MB FILE  write one of those archives (KIND: valid,
//                                chain40, chain200, signatures, claims,
//                                pastcount, prefixed, unshown, oneend,
//                                garbled, crlfheads, emptyend)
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

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <spawn.h>
#include <zlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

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

// --- Archives against the scan over local headers --------------------------

struct TWriter {
    QByteArray bytes;
    void U16(uint32_t v) { bytes.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    // A local header with a one-letter name; p_nFlags 8 puts size and CRC
    // in a descriptor after the data.
    void Local(uint16_t p_nFlags, uint16_t p_nMethod, uint32_t p_nCrc, uint32_t p_nSize)
    {
        U32(0x04034B50);
        U16(20);
        U16(p_nFlags);
        U16(p_nMethod);
        U32(0);
        U32(p_nCrc);
        U32(p_nSize);
        U32(p_nSize);
        U16(1);
        U16(0);
        bytes.append('x');
    }
    // A central header of a stored entry named "x".
    void Central(uint32_t p_nCrc, uint32_t p_nSize, uint32_t p_nOffset)
    {
        U32(0x02014B50);
        U16(20);
        U16(20);
        U16(0);
        U16(0);
        U32(0);
        U32(p_nCrc);
        U32(p_nSize);
        U32(p_nSize);
        U16(1);
        for (int k = 0; k < 4; ++k)
            U16(0);
        U32(0);
        U32(p_nOffset);
        bytes.append('x');
    }
    void End(uint32_t p_nEntries, uint32_t p_nSize, uint32_t p_nOffset)
    {
        U32(0x06054B50);
        U32(0);
        U16(std::min<uint32_t>(p_nEntries, 0xFFFF));
        U16(std::min<uint32_t>(p_nEntries, 0xFFFF));
        U32(p_nSize);
        U32(p_nOffset);
        U16(0);
    }
};

// The archive of a kind, about p_nBytes long. The scan kinds (chain40,
// chain200, signatures, claims, unshown, garbled) end in an end record of one entry whose
// directory offset points at a local header, so the reader falls back on
// the scan. "pastcount" is "valid" with an end record that counts one:
// each header past the count is taken where its local header stands. "prefixed" is an archive of one
// entry behind local headers of empty entries that its offsets do not
// count, all of which the reader walks to find none holding the directory.
// "unshown" (a scan kind) repeats a stored entry whose end nothing shows (a
// CRC that no length of its data has, a size past the end of the file) and
// a small entry inside what it claims: the scan looks for each one's CRC up
// to the end of the file and walks on from the entry after it. Bytes in
// front keep its first header from being the archive's own, which would be
// an entry cut by the end of the file. "oneend" (a scan kind) is stored
// entries with names of 4 KiB that all state one end, local headers in the
// window before it and, after it, descriptors that each close one of those
// headers' data: every entry's claim tries every header, every header
// every descriptor. "crlfheads" (a scan kind) is local headers with a CR LF
// in their fixed part and a name of control characters, each looked at
// again with the CR taken out. "emptyend" is one empty entry and central
// headers that all name it, chained to an end record that says the archive
// is empty, walked back to the directory's start.
QByteArray HostileArchive(const QString &p_strKind, int64_t p_nBytes)
{
    TWriter w;
    w.bytes.reserve(qsizetype(p_nBytes + 4096));
    if (p_strKind == QLatin1String("prefixed")) {
        const QByteArray data("123456789");
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        while (int64_t(w.bytes.size()) + 31 + 200 <= p_nBytes)
            w.Local(0, 0, 0, 0);
        const uint32_t archiveAt = uint32_t(w.bytes.size());
        w.Local(0, 0, crc, uint32_t(data.size()));
        w.bytes += data;
        const uint32_t centralAt = uint32_t(w.bytes.size()) - archiveAt;
        w.Central(crc, uint32_t(data.size()), 0);
        w.End(1, 47, centralAt);
        return w.bytes;
    }
    const bool pastCount = p_strKind == QLatin1String("pastcount");
    if (p_strKind == QLatin1String("valid") || pastCount) {
        // Stored entries of 9 bytes with their directory: as many entries
        // as a valid archive of this size holds when they are small.
        const QByteArray data("123456789");
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const int64_t rounds = p_nBytes / 87;
        std::vector<uint32_t> offsets;
        offsets.reserve(size_t(rounds));
        for (int64_t i = 0; i < rounds; ++i) {
            offsets.push_back(uint32_t(w.bytes.size()));
            w.Local(0, 0, crc, uint32_t(data.size()));
            w.bytes += data;
        }
        const uint32_t centralAt = uint32_t(w.bytes.size());
        for (const uint32_t at : offsets)
            w.Central(crc, uint32_t(data.size()), at);
        const uint32_t centralSize = uint32_t(w.bytes.size()) - centralAt;
        if (pastCount) {
            w.End(1, centralSize, centralAt);
        } else if (rounds >= 0xFFFF) {
            // The count does not fit the end record beyond 65,535
            // entries: a zip64 end record and its locator carry it.
            const uint64_t zip64At = uint64_t(w.bytes.size());
            w.U32(0x06064B50);
            w.U32(44);
            w.U32(0);
            w.U16(45);
            w.U16(45);
            w.U32(0);
            w.U32(0);
            w.U32(uint32_t(rounds));
            w.U32(0);
            w.U32(uint32_t(rounds));
            w.U32(0);
            w.U32(centralSize);
            w.U32(0);
            w.U32(centralAt);
            w.U32(0);
            w.U32(0x07064B50);
            w.U32(0);
            w.U32(uint32_t(zip64At));
            w.U32(uint32_t(zip64At >> 32));
            w.U32(1);
            w.End(0xFFFF, centralSize, centralAt);
        } else {
            w.End(uint32_t(rounds), centralSize, centralAt);
        }
        return w.bytes;
    }
    if (p_strKind.startsWith(QLatin1String("chain"))) {
        // Deflate entries with descriptors, each one non-final stored block
        // whose bytes run up to the next entry's data: inflated from any
        // entry, the data runs on to the end of the file.
        const int64_t apart = std::max<int64_t>(p_strKind.mid(5).toLongLong(), 40);
        while (int64_t(w.bytes.size()) + apart <= p_nBytes) {
            const qsizetype start = w.bytes.size();
            w.Local(8, 8, 0, 0);
            // The block's bytes start 5 bytes into the data and end where
            // the next entry's data starts, apart bytes after this one's.
            const uint32_t length = uint32_t(apart - 5);
            w.bytes.append('\0');
            w.U16(length);
            w.U16(~length & 0xFFFF);
            w.bytes.append(QByteArray(qsizetype(apart) - (w.bytes.size() - start), '\0'));
        }
    } else if (p_strKind == QLatin1String("unshown")) {
        const QByteArray data("123456789");
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const QByteArray junk(200, '\x5A');
        w.bytes += QByteArray(16, '\x5A');
        while (int64_t(w.bytes.size()) + 300 <= p_nBytes) {
            w.Local(0, 0, 0xDEADBEEF, uint32_t(p_nBytes));
            w.bytes += junk;
            w.Local(0, 0, crc, uint32_t(data.size()));
            w.bytes += data;
        }
    } else if (p_strKind == QLatin1String("oneend")) {
        constexpr int NAME = 4096;
        constexpr int HEADERS = 16;
        const int64_t claimsEnd = p_nBytes / 2;
        const int64_t windowStart = claimsEnd - NAME + 64;
        const QByteArray name(NAME, 'n');
        while (int64_t(w.bytes.size()) + 30 + NAME + 1 < windowStart) {
            const uint32_t packed = uint32_t(claimsEnd - (int64_t(w.bytes.size()) + 30 + NAME));
            w.Local(0, 0, 0xDEADBEEF, packed);
            w.bytes.chop(1);
            w.bytes[w.bytes.size() - 4] = char(NAME & 0xFF);
            w.bytes[w.bytes.size() - 3] = char(NAME >> 8);
            w.bytes += name;
            w.bytes.append('\x5A');
        }
        w.bytes.append(QByteArray(qsizetype(windowStart) - w.bytes.size(), '\x5A'));
        std::vector<int64_t> starts;
        for (int h = 0; h < HEADERS; ++h) {
            w.Local(8, 0, 0, 0);
            starts.push_back(w.bytes.size());
            w.bytes.append(QByteArray(64, '\x5A'));
        }
        w.bytes.append(QByteArray(qsizetype(claimsEnd + 16) - w.bytes.size(), '\x5A'));
        for (size_t d = 0; int64_t(w.bytes.size()) + 16 <= p_nBytes; ++d) {
            const uint32_t packed = uint32_t(w.bytes.size() - starts[d % HEADERS]);
            w.U32(0x08074B50);
            w.U32(0xFFFFFFFF);
            w.U32(packed);
            w.U32(packed + 1);
        }
    } else if (p_strKind == QLatin1String("garbled")) {
        // Local headers whose version a text-mode transfer garbled (LF made
        // CRLF), each followed by a stored entry whose end nothing shows
        // (a CRC that no length of its data has): every garbled header
        // looks for the next header that reads and walks on from it, every
        // walk over all the entries after it.
        w.bytes += QByteArray(16, '\x5A');
        const QByteArray data(64, '\x5A');
        while (int64_t(w.bytes.size()) + 2 * 31 + 64 <= p_nBytes) {
            // The header and its name "x" are 31 bytes; the version's
            // bytes 4 and 5.
            w.Local(0, 0, 0, 0);
            w.bytes[w.bytes.size() - 27] = '\r';
            w.bytes[w.bytes.size() - 26] = '\n';
            w.bytes[w.bytes.size() - 25] = '\0';
            w.Local(0, 0, 0xDEADBEEF, uint32_t(data.size()));
            w.bytes += data;
        }
    } else if (p_strKind == QLatin1String("crlfheads")) {
        // Local headers with a CR LF in their CRC and a name of control
        // characters, which read otherwise with the CR taken out: each is
        // looked at as one a text-mode transfer garbled.
        w.bytes += QByteArray(16, '\x5A');
        while (int64_t(w.bytes.size()) + 31 + 8 <= p_nBytes) {
            w.Local(0, 0, 0x0A0D0000, 8);
            w.bytes[w.bytes.size() - 1] = '\x01';
            w.bytes += QByteArray(8, '\x01');
        }
    } else if (p_strKind == QLatin1String("emptyend")) {
        // One empty entry, then central headers that all name it, chained
        // to an end record that says the archive is empty: the directory
        // that ends there is walked back header by header.
        w.Local(0, 0, 0, 0);
        while (int64_t(w.bytes.size()) + 47 + 22 <= p_nBytes)
            w.Central(0, 0, 0);
        w.End(0, 0, 0);
    } else if (p_strKind == QLatin1String("signatures")) {
        // One stored entry with a descriptor, then descriptor signatures
        // only.
        w.Local(8, 0, 0, 0);
        while (int64_t(w.bytes.size()) + 4 <= p_nBytes)
            w.U32(0x08074B50);
    } else if (p_strKind == QLatin1String("claims")) {
        // One stored entry with a descriptor, then descriptors that each
        // claim its data up to them, none with the right unpacked size.
        w.Local(8, 0, 0, 0);
        const uint32_t dataStart = uint32_t(w.bytes.size());
        while (int64_t(w.bytes.size()) + 16 <= p_nBytes) {
            const uint32_t packed = uint32_t(w.bytes.size()) - dataStart;
            w.U32(0x08074B50);
            w.U32(0xFFFFFFFF);
            w.U32(packed);
            w.U32(packed + 1);
        }
    } else {
        return QByteArray();
    }
    w.End(1, 46, 0);
    return w.bytes;
}

struct TRun {
    double ms = -1;
    long peakKb = 0;
    int exitCode = -1;
};

// One run of a program, its output going to p_strOutput (discarded when
// empty): wall time, peak resident memory and exit code. The peak counts
// the parent's memory at the start too, so the parent keeps little.
TRun RunMeasured(const QString &program, const QStringList &args, const QString &p_strOutput = QString())
{
    TRun r;
    const QString exe = QFileInfo(program).isExecutable() ? program : QStandardPaths::findExecutable(program);
    if (exe.isEmpty())
        return r;
    std::vector<QByteArray> store;
    store.push_back(QFile::encodeName(exe));
    for (const QString &a : args)
        store.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = p_strOutput.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(p_strOutput);
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.ms = t.nsecsElapsed() / 1e6;
    r.peakKb = usage.ru_maxrss;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// What a listing must leave as it was: the folder's names, and the
// archive's size, time and bytes.
QByteArray FolderState(const QString &p_strFolder, const QString &p_strArchive)
{
    QByteArray state = QDir(p_strFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(
                           QLatin1Char('/')).toUtf8();
    const QFileInfo info(p_strArchive);
    state += ' ' + QByteArray::number(info.size()) + ' '
        + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    QFile f(p_strArchive);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (f.open(QIODevice::ReadOnly) && hash.addData(&f))
        state += ' ' + hash.result().toHex();
    return state;
}

int Hostile(const QString &p_strSelf, int64_t p_nMegabytes)
{
    QTemporaryDir tmp;
    std::printf("listing archives of %lld MB; every kind but \"valid\" has a directory that does not read\n",
                static_cast<long long>(p_nMegabytes));
    std::printf("%-11s %9s %9s %10s %9s %10s %10s\n", "kind", "entries", "ms", "peak MB", "touched", "7zz l ms",
                "unzip -l ms");
    for (const char *kind :
         {"valid", "chain40", "chain200", "signatures", "claims", "pastcount", "prefixed", "unshown", "oneend",
          "garbled", "crlfheads", "emptyend"}) {
        const QString folder = tmp.filePath(QLatin1String(kind));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/a.zip");
        // Made and listed by child processes, so that this one stays small.
        if (RunMeasured(p_strSelf, {QStringLiteral("--make"), QLatin1String(kind), QString::number(p_nMegabytes), path})
                .exitCode
            != 0)
            return 1;
        const QByteArray before = FolderState(folder, path);
        const QString listing = tmp.filePath(QStringLiteral("listing.txt"));
        const TRun ours = RunMeasured(p_strSelf, {QStringLiteral("--list"), path}, listing);
        // Counted in blocks: a child's peak counts this process's own peak.
        QFile list(listing);
        qsizetype count = -1;
        if (list.open(QIODevice::ReadOnly)) {
            for (QByteArray block = list.read(1 << 16); !block.isEmpty(); block = list.read(1 << 16))
                count += block.count('\n'); // from -1: the first line is the comment
        }
        const bool touched = FolderState(folder, path) != before;
        const TRun sevenZip = RunMeasured(QStringLiteral("7zz"), {QStringLiteral("l"), path});
        const TRun unzip = RunMeasured(QStringLiteral("unzip"), {QStringLiteral("-l"), path});
        std::printf("%-11s %9lld %9.0f %10.1f %9s %10.0f %10.0f\n", kind, static_cast<long long>(count), ours.ms,
                    ours.peakKb / 1024.0,
                    touched ? "YES" : "no", sevenZip.ms, unzip.ms);
        QFile::remove(path);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--list"))
        return List(args[1]);
    if (!args.isEmpty() && args[0] == QLatin1String("--hostile"))
        return Hostile(app.applicationFilePath(), args.size() > 1 ? args[1].toLongLong() : 64);
    if (args.size() == 4 && args[0] == QLatin1String("--make")) {
        const QByteArray archive = HostileArchive(args[1], args[2].toLongLong() << 20);
        QFile f(args[3]);
        return !archive.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(archive) == archive.size() ? 0 : 1;
    }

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

// Damaged and prefixed archives: every good entry comes out, no bad entry
// is called good, and each damaged entry fails alone. Each row is set beside
// the verdicts of unzip -t, 7zz t and python's zipfile.

#include "archive/Crc32.h"
#include "archive/ZipReader.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>

#include <functional>

namespace {

using archivetest::Deflate;
using archivetest::Noise;
using archivetest::Peers;
using archivetest::PeerVerdict;
using archivetest::Tree;
using archivetest::WinPath;
using testsupport::readFile;
using testsupport::writeFile;

void Put16(QByteArray &b, uint32_t v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
void Put32(QByteArray &b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Set32(QByteArray &b, qsizetype at, uint32_t v)
{
    QByteArray w;
    Put32(w, v);
    b.replace(at, 4, w);
}
uint32_t Get32(const QByteArray &b, qsizetype at)
{
    return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16
        | uint32_t(uint8_t(b[at + 3])) << 24;
}

// A local or central header of a hand-built archive (with its name; the
// extra field's length only, its bytes are the caller's).
void PutHeader(QByteArray &b, bool p_bLocal, uint16_t p_nMethod, uint32_t p_nCrc, uint32_t p_nPacked,
               uint32_t p_nSize, const QByteArray &p_Name, uint16_t p_nExtra = 0, uint32_t p_nOffset = 0)
{
    Put32(b, p_bLocal ? 0x04034B50 : 0x02014B50);
    if (!p_bLocal)
        Put16(b, 20);
    Put16(b, 20);
    Put16(b, 0);
    Put16(b, p_nMethod);
    Put32(b, 0);
    Put32(b, p_nCrc);
    Put32(b, p_nPacked);
    Put32(b, p_nSize);
    Put16(b, uint32_t(p_Name.size()));
    Put16(b, p_nExtra);
    if (!p_bLocal) {
        for (int k = 0; k < 3; ++k)
            Put16(b, 0);
        Put32(b, 0);
        Put32(b, p_nOffset);
    }
    b += p_Name;
}

// An end record of a single-part archive without a comment.
void PutEnd(QByteArray &b, uint32_t p_nEntries, uint32_t p_nDirectorySize, uint32_t p_nDirectoryOffset)
{
    Put32(b, 0x06054B50);
    Put32(b, 0);
    Put16(b, p_nEntries);
    Put16(b, p_nEntries);
    Put32(b, p_nDirectorySize);
    Put32(b, p_nDirectoryOffset);
    Put16(b, 0);
}

struct Entry {
    QByteArray name;
    QByteArray data;
    bool deflate = true;
    // Size and CRC in a descriptor after the data (with its signature), 0
    // in the local header, as streaming writers make them.
    bool descriptor = true;
    // The name in the central header when it is not the local one.
    QByteArray centralName = {};
    // The descriptor's form: with or without its signature, with 4-byte
    // sizes or 8-byte ones (the headers have no zip64 field all the same).
    bool descriptorSignature = true;
    bool wideDescriptor = false;
};

// A hand-built archive with where each of its records starts.
struct Built {
    QByteArray bytes;
    QList<qsizetype> local;
    QList<qsizetype> central;
};

Built Build(const QList<Entry> &entries)
{
    Built z;
    QByteArray central;
    QList<qsizetype> centralAt;
    for (const Entry &e : entries) {
        const QByteArray packed = e.deflate ? Deflate(e.data) : e.data;
        const uint32_t crc = CalcCrc32(0, e.data.constData(), e.data.size());
        const uint32_t offset = uint32_t(z.bytes.size());
        const QByteArray &centralName = e.centralName.isEmpty() ? e.name : e.centralName;
        const auto common = [&](QByteArray &b, bool p_bLocal) {
            const bool zeros = p_bLocal && e.descriptor;
            Put16(b, 20);
            Put16(b, e.descriptor ? 8 : 0);
            Put16(b, e.deflate ? 8 : 0);
            Put32(b, (41u << 25) | (3u << 21) | (4u << 16));
            Put32(b, zeros ? 0 : crc);
            Put32(b, zeros ? 0 : uint32_t(packed.size()));
            Put32(b, zeros ? 0 : uint32_t(e.data.size()));
            Put16(b, uint32_t((p_bLocal ? e.name : centralName).size()));
        };
        z.local.append(z.bytes.size());
        Put32(z.bytes, 0x04034B50);
        common(z.bytes, true);
        Put16(z.bytes, 0);
        z.bytes += e.name + packed;
        if (e.descriptor) {
            if (e.descriptorSignature)
                Put32(z.bytes, 0x08074B50);
            Put32(z.bytes, crc);
            for (const qsizetype size : {packed.size(), e.data.size()}) {
                Put32(z.bytes, uint32_t(size));
                if (e.wideDescriptor)
                    Put32(z.bytes, uint32_t(uint64_t(size) >> 32));
            }
        }
        centralAt.append(central.size());
        Put32(central, 0x02014B50);
        Put16(central, 20);
        common(central, false);
        for (int k = 0; k < 4; ++k)
            Put16(central, 0);
        Put32(central, 0x20);
        Put32(central, offset);
        central += centralName;
    }
    for (const qsizetype at : centralAt)
        z.central.append(z.bytes.size() + at);
    const uint32_t centralOffset = uint32_t(z.bytes.size());
    z.bytes += central;
    PutEnd(z.bytes, uint32_t(entries.size()), uint32_t(central.size()), centralOffset);
    return z;
}

// The AE-1 form of an AES entry of the fixture (the vendor version in both
// AES fields, the CRC in both headers): the authentication code covers
// neither, so the entry stays readable. p_nCrc is the CRC both headers get.
QByteArray AsAe1(QByteArray z, const QByteArray &p_Name, uint32_t p_nCrc)
{
    for (const QByteArray &sig : {QByteArray("PK\x03\x04", 4), QByteArray("PK\x01\x02", 4)}) {
        const bool local = sig[2] == 3;
        const int nameAt = local ? 30 : 46;
        for (qsizetype at = z.indexOf(sig); at >= 0; at = z.indexOf(sig, at + 1)) {
            // The name length stands 26 bytes into a local header, 28 into a central one.
            const qsizetype lengthAt = at + (local ? 26 : 28);
            const int nameLength = uint8_t(z[lengthAt]) | uint8_t(z[lengthAt + 1]) << 8;
            if (z.mid(at + nameAt, nameLength) != p_Name)
                continue;
            Set32(z, at + (local ? 14 : 16), p_nCrc);
            const qsizetype field = z.indexOf(QByteArray("\x01\x99", 2), at + nameAt + nameLength);
            z[field + 4] = 1;
        }
    }
    return z;
}

class ZipDamaged : public ::testing::Test
{
protected:
    testsupport::TempDir tmp;
};

// A damaged or prefixed archive with what the engine and the peers make of
// it.
struct DamagedRow {
    const char *what;
    QByteArray archive;
    bool improper;
    bool damaged;
    // The entries that test bad and are not extracted (unless kept); the
    // others come out whole.
    QStringList bad;
    PeerVerdict peers;
    TIncompleteZipMode mode = izAssumeMulti;
    QMap<QString, QByteArray> contents = {}; // none: the three entries of the hand-built archives
    // Bad entries that an extraction still writes, under their central name.
    QStringList kept = {};
};

// The rows, built in p_strWork (what the fixtures hold is extracted there,
// and the peers make their archives there). A row made by a peer that is
// not installed has no archive.
QList<DamagedRow> DamagedRows(const QString &p_strWork)
{
    const QByteArray alpha = QByteArray("alpha text, ").repeated(400);
    const QByteArray noise = Noise(3000, 7);
    const QByteArray gamma = QByteArray("gamma lines\n").repeated(300);
    const QList<Entry> entries = {{"a.txt", alpha}, {"b.bin", noise, false}, {"c.txt", gamma}};
    const QMap<QString, QByteArray> all = {{"a.txt", alpha}, {"b.bin", noise}, {"c.txt", gamma}};
    const Built dd = Build(entries);
    QList<Entry> plainEntries = entries;
    for (Entry &e : plainEntries)
        e.descriptor = false;
    const Built plain = Build(plainEntries);

    QList<Entry> renamedEntries = plainEntries;
    renamedEntries[0].centralName = "a-renamed-much-longer.txt";
    QMap<QString, QByteArray> renamedAll = all;
    renamedAll.insert(QStringLiteral("a-renamed-much-longer.txt"), renamedAll.take(QStringLiteral("a.txt")));

    const auto patched = [](Built z, const std::function<void(Built &)> &p_Change) {
        p_Change(z);
        return z.bytes;
    };
    // The end record's fields: the entry counts 8 and 10 bytes on, the
    // directory's offset 16.
    const auto endRecord = [](qsizetype p_nField, const std::function<uint32_t(uint32_t)> &p_Value) {
        return [p_nField, p_Value](Built &z) {
            const qsizetype at = z.bytes.size() - 22 + p_nField;
            if (p_nField == 16) {
                Set32(z.bytes, at, p_Value(Get32(z.bytes, at)));
                return;
            }
            for (const qsizetype count : {at, at + 2}) {
                const uint32_t v = p_Value(uint8_t(z.bytes[count]) | uint32_t(uint8_t(z.bytes[count + 1])) << 8);
                z.bytes[count] = char(v & 0xFF);
                z.bytes[count + 1] = char(v >> 8);
            }
        };
    };
    // b.bin's compressed size in its central header (20 bytes on).
    const auto raise = [](qsizetype p_nWhich) {
        return [p_nWhich](Built &z) {
            const qsizetype at = z.central[p_nWhich] + 20;
            Set32(z.bytes, at, Get32(z.bytes, at) + 0x100000);
        };
    };

    // What a fixture holds, as the engine extracts it from the fixture itself.
    const auto contents = [&p_strWork](const char *p_Name, int32_t p_nCount) {
        TZipReader zip;
        zip.SetZipName(WinPath(testsupport::fixture(QStringLiteral("zip/") + QLatin1String(p_Name))));
        zip.SetPassword("secret");
        zip.SetDestDir(WinPath((p_strWork + QLatin1Char('/') + QLatin1String(p_Name))));
        zip.SetRecreateDirs(true);
        zip.SetDoAll(true);
        EXPECT_EQ(zip.UnZip(), p_nCount) << p_Name;
        return Tree((p_strWork + QLatin1Char('/') + QLatin1String(p_Name)));
    };
    const QByteArray zip64 = readFile(testsupport::fixture(QStringLiteral("zip/python_zip64.zip")));
    const QMap<QString, QByteArray> zip64All = contents("python_zip64.zip", 3);
    // The AES fixture with readme.txt as AE-1: its CRC right, then flipped.
    const QByteArray aes = readFile(testsupport::fixture(QStringLiteral("zip/sevenzip_aes128.zip")));
    const QMap<QString, QByteArray> aesAll = contents("sevenzip_aes128.zip", 5);
    const QByteArray readme = aesAll.value(QStringLiteral("readme.txt"));
    EXPECT_FALSE(readme.isEmpty());
    const uint32_t readmeCrc = CalcCrc32(0, readme.constData(), readme.size());

    // Behind a stub: the local names in capitals, the central ones as they
    // are (the sample finds no local header either way); an older copy of
    // the archive, the same names, in front (it finds them all either way).
    QList<Entry> shoutedEntries = plainEntries;
    for (Entry &e : shoutedEntries) {
        e.centralName = e.name;
        e.name = e.name.toUpper();
    }
    // Its last entry alone differs, so each entry's local header stands at
    // the same offset in both copies.
    QList<Entry> olderEntries = plainEntries;
    olderEntries[2].data = QByteArray("older gamma\n").repeated(100);
    // The directory again before the end record, which counts one copy.
    const auto directoryTwice = [&plain](QByteArray p_Bytes) {
        const qsizetype end = p_Bytes.size() - 22;
        p_Bytes.insert(end, p_Bytes.mid(plain.central[0], end - plain.central[0]));
        return p_Bytes;
    };

    // Archives the peers write: Info-ZIP's zip of two texts (on Linux its
    // local headers carry a 28-byte extra field the central ones do not),
    // and python's with an empty stored first entry, as documents begin.
    // Empty when the peer is not installed.
    const auto textOf = [](const char *p_Word) {
        QByteArray t;
        for (int line = 0; t.size() < 3300; ++line)
            t += QByteArray(p_Word) + ' ' + QByteArray::number(line * 7919 % 1000) + " lines of plain text\n";
        return t.left(3300);
    };
    const QMap<QString, QByteArray> infoZipAll = {{"a.txt", textOf("alpha")}, {"b.txt", textOf("bravo")}};
    const QMap<QString, QByteArray> pythonAll = {{"mimetype", QByteArray()}, {"doc.txt", textOf("doc")}};
    const auto peerMade = [&p_strWork](const char *p_Tool, const QStringList &p_Args,
                                 const QMap<QString, QByteArray> &p_Files) {
        const QString folder = p_strWork + QLatin1Char('/') + QLatin1String(p_Tool);
        QDir().mkpath(folder);
        for (auto it = p_Files.begin(); it != p_Files.end(); ++it)
            writeFile(folder + QLatin1Char('/') + it.key(), it.value());
        const QString exe = QStandardPaths::findExecutable(QLatin1String(p_Tool));
        QProcess p;
        p.setWorkingDirectory(folder);
        if (exe.isEmpty() || (p.start(exe, p_Args), !p.waitForFinished(60000)) || p.exitCode() != 0)
            return QByteArray();
        return readFile(folder + QStringLiteral("/made.zip"));
    };
    const QByteArray infoZip = peerMade("zip", {QStringLiteral("-q"), QStringLiteral("made.zip"),
                                                 QStringLiteral("a.txt"), QStringLiteral("b.txt")},
                                        infoZipAll);
    const QByteArray python = peerMade("python3",
                                       {QStringLiteral("-c"),
                                        QStringLiteral("import zipfile\n"
                                                       "with zipfile.ZipFile('made.zip', 'w') as z:\n"
                                                       "    z.writestr(zipfile.ZipInfo('mimetype'), b'')\n"
                                                       "    z.write('doc.txt', compress_type=zipfile.ZIP_DEFLATED)\n")},
                                       {{"doc.txt", pythonAll.value(QStringLiteral("doc.txt"))}});
    // A field of a peer's header, changed by p_nBy: the central header of
    // entry p_nWhich (or its local one), p_nField bytes on, 2 or 4 wide.
    const auto peerPatched = [](QByteArray p_Bytes, bool p_bLocal, int p_nWhich, int p_nField, int p_nWidth,
                                int32_t p_nBy) {
        if (p_Bytes.isEmpty())
            return p_Bytes;
        const QByteArray sig = p_bLocal ? QByteArray("PK\x03\x04", 4) : QByteArray("PK\x01\x02", 4);
        qsizetype at = p_Bytes.indexOf(sig);
        for (int k = 0; k < p_nWhich; ++k)
            at = p_Bytes.indexOf(sig, at + 1);
        at += p_nField;
        const uint32_t v = p_nWidth == 4 ? Get32(p_Bytes, at) : (uint8_t(p_Bytes[at]) | uint8_t(p_Bytes[at + 1]) << 8);
        QByteArray w;
        Put32(w, v + uint32_t(p_nBy));
        p_Bytes.replace(at, p_nWidth, w.left(p_nWidth));
        return p_Bytes;
    };
    // An entry whose deflate stream does go on over the next entry's local
    // header and data: a stored block of its stream holds them. Its sizes
    // would end its data before that header, were it not for its local
    // extra field.
    const QByteArray sharedData = "bytes that two entries claim";
    QByteArray sharedLocal;
    const uint32_t sharedCrc = CalcCrc32(0, sharedData.constData(), sharedData.size());
    PutHeader(sharedLocal, true, 0, sharedCrc, uint32_t(sharedData.size()), uint32_t(sharedData.size()), "b.bin", 0, 0);
    sharedLocal += sharedData;
    const QMap<QString, QByteArray> sharedAll = {{"a.bin", sharedLocal}, {"b.bin", sharedData}};
    const QByteArray shared = [&] {
        QByteArray stream;
        stream.append('\0');
        Put16(stream, uint32_t(sharedLocal.size()));
        Put16(stream, ~uint32_t(sharedLocal.size()) & 0xFFFF);
        stream += sharedLocal;
        stream.append('\1').append(QByteArray("\0\0\xFF\xFF", 4));
        const uint32_t crc = CalcCrc32(0, sharedLocal.constData(), sharedLocal.size());
        QByteArray b;
        PutHeader(b, true, 8, crc, uint32_t(stream.size()), uint32_t(sharedLocal.size()), "a.bin", 64, 0);
        Put16(b, 0xCAFE);
        Put16(b, 60);
        b += QByteArray(60, '\0');
        const uint32_t bAt = uint32_t(b.size() + 5);
        b += stream;
        const uint32_t centralAt = uint32_t(b.size());
        PutHeader(b, false, 8, crc, uint32_t(stream.size()), uint32_t(sharedLocal.size()), "a.bin", 0, 0);
        PutHeader(b, false, 0, sharedCrc, uint32_t(sharedData.size()), uint32_t(sharedData.size()), "b.bin", 0, bAt);
        PutEnd(b, 2, uint32_t(b.size()) - centralAt, centralAt);
        return b;
    }();

    QList<DamagedRow> rows = {
        {"descriptor entries behind a 20 KB stub, offsets not adjusted", Noise(20000, 3) + dd.bytes, true, false, {},
         {1, 2, "ok"}},
        {"a stub as long as the first entry, offsets not adjusted", plain.bytes.left(int(plain.local[1])) + plain.bytes,
         true, false, {}, {1, 2, "ok"}},
        {"a zip64 archive behind a stub, offsets not adjusted", Noise(5000, 4) + zip64, true, false, {},
         {1, 2, "ok"}, izAssumeMulti, zip64All},
        {"descriptor entries, the second central signature flipped",
         patched(dd, [](Built &z) { z.bytes[z.central[1]] = 'X'; }), true, true, {}, {3, 2, "raise"}},
        {"descriptor entries without their end record", dd.bytes.chopped(22), true, true, {}, {9, 2, "raise"},
         izAssumeBad},
        {"the stored entry's descriptor lost, the first central signature flipped",
         patched(dd,
                 [](Built &z) {
                     z.bytes[z.central[0]] = 'X';
                     z.bytes[z.local[2] - 16] = 'X';
                 }),
         true, true, {"b.bin"}, {3, 2, "raise"}},
        {"a central compressed size raised by 1 MiB", patched(dd, raise(0)), false, false, {"a.txt"}, {0, 2, "ok"}},
        {"the last entry past the end of the file", patched(dd, raise(2)), false, false, {"c.txt"}, {0, 2, "ok"}},
        {"a central name other than the local one",
         patched(dd, [](Built &z) { z.bytes[z.central[1] + 46] = 'B'; }), false, false, {"B.bin"}, {1, 2, "bad"},
         izAssumeMulti, {}, {"B.bin"}},
        {"a bad local signature", patched(dd, [](Built &z) { z.bytes[z.local[1] + 2] = 9; }), false, false,
         {"b.bin"}, {2, 2, "bad"}},
        {"a central name longer than the local one", Build(renamedEntries).bytes, false, false,
         {"a-renamed-much-longer.txt"}, {1, 2, "bad"}, izAssumeMulti, renamedAll, {"a-renamed-much-longer.txt"}},
        {"the end record's directory offset 16 too low",
         patched(plain, endRecord(16, [](uint32_t v) { return v - 16; })), true, true, {}, {2, 2, "bad"}},
        {"the end record's directory offset 0", patched(dd, endRecord(16, [](uint32_t) { return 0u; })), true,
         true, {}, {2, 2, "bad"}},
        {"an end record that counts 2 of 3 entries", patched(plain, endRecord(8, [](uint32_t) { return 2u; })),
         true, true, {}, {3, 2, "ok"}},
        {"an end record that counts no entry", patched(dd, endRecord(8, [](uint32_t) { return 0u; })), true, true,
         {}, {3, 2, "ok"}},
        {"an AE-1 entry, its CRC right", AsAe1(aes, "readme.txt", readmeCrc), false, false, {}, {81, 0, "raise"},
         izAssumeMulti, aesAll},
        {"an AE-1 entry, its CRC flipped", AsAe1(aes, "readme.txt", ~readmeCrc), false, false, {"readme.txt"},
         {81, 2, "raise"}, izAssumeMulti, aesAll},

        // Bytes in front that the sample of local headers cannot tell from
        // a wrong directory offset (as many headers found either way) are
        // taken for a stub, as they always were.
        {"a 30,000-byte stub, the local names in capitals", Noise(30000, 9) + Build(shoutedEntries).bytes, true,
         false, {"a.txt", "b.bin", "c.txt"}, {1, 2, "bad"}, izAssumeMulti, {}, {"a.txt", "b.bin", "c.txt"}},
        {"an older copy of the archive in front", Build(olderEntries).bytes + plain.bytes, true, false, {},
         {1, 0, "ok"}},

        // Central headers past the end record's count never cost the
        // counted entries: one that repeats an entry already read or does
        // not read ends them.
        {"the directory written twice, the end record counting one copy", directoryTwice(plain.bytes), true, false,
         {}, {4, 2, "bad"}},
        {"an end record that counts 2 of 3 entries, the directory written twice",
         directoryTwice(patched(plain, endRecord(8, [](uint32_t) { return 2u; }))), true, true, {}, {4, 2, "bad"}},
        {"a central signature after the directory, then no header",
         plain.bytes.left(plain.bytes.size() - 22) + QByteArray("PK\x01\x02", 4) + QByteArray(60, '\xFF')
             + plain.bytes.right(22),
         true, true, {}, {51, 2, "raise"}},

        // A wrong offset or size costs only its own entry: the next entry's
        // offset bounds one only where a local header stands, and an entry
        // overlaps another only where the data it reads reaches into it.
        {"b.txt's central offset 1 too low (Info-ZIP)", peerPatched(infoZip, false, 1, 42, 4, -1), false, false,
         {"b.txt"}, {12, 2, "bad"}, izAssumeMulti, infoZipAll},
        {"a.txt's compressed size 4 too large, its stream ending before b.txt (Info-ZIP)",
         peerPatched(infoZip, false, 0, 20, 4, 4), false, false, {}, {0, 2, "ok"}, izAssumeMulti, infoZipAll},
        {"the empty first entry's local extra field 43 long (python)", peerPatched(python, true, 0, 28, 2, 43),
         false, false, {}, {12, 0, "ok"}, izAssumeMulti, pythonAll},
        // Stored data is read to its stated size, here into c.txt's local
        // header (the peers read the unpacked size): it fails alone.
        {"a stored entry's compressed size 4 too large", patched(plain, [](Built &z) {
             Set32(z.bytes, z.central[1] + 20, Get32(z.bytes, z.central[1] + 20) + 4);
         }), false, false, {"b.bin"}, {0, 2, "ok"}},
        {"a deflate stream that runs on over the next entry's header and data", shared, false, false, {"a.bin"},
         {12, 0, "ok"}, izAssumeMulti, sharedAll},
    };
    for (DamagedRow &r : rows)
        if (r.contents.isEmpty())
            r.contents = all;
    return rows;
}

// One case per row, so that ctest runs them side by side and each has its
// own time: every row starts the three peers, and a loaded machine makes
// them slow.
constexpr int DAMAGED_ROWS = 27;

class ZipDamagedRow : public ::testing::TestWithParam<int>
{
protected:
    testsupport::TempDir tmp;
};

TEST_P(ZipDamagedRow, EveryGoodEntryComesOutAndNoBadOneIsCalledGood)
{
    const QList<DamagedRow> rows = DamagedRows(tmp.filePath(QStringLiteral("work")));
    ASSERT_EQ(rows.size(), DAMAGED_ROWS);
    const DamagedRow &r = rows[GetParam()];
    SCOPED_TRACE(r.what);
    if (r.archive.isEmpty())
        GTEST_SKIP() << "made by a peer that is not installed";
    testsupport::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("d.zip"));
    writeFile(path, r.archive);
    if (const auto peers = Peers(path, QStringLiteral("secret"))) {
        EXPECT_EQ(*peers, r.peers);
    }
    TZipReader zip;
    zip.SetIncompleteZipMode(r.mode);
    zip.SetPassword("secret");
    zip.SetZipName(WinPath(path));
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(zip.ImproperZip(), r.improper);
    EXPECT_EQ(zip.DamagedZip(), r.damaged);
    QStringList bad;
    for (int32_t i = 0; i < zip.Count(); ++i)
        if (!zip.FileIsOK(i))
            bad << zip.FullName(i);
    EXPECT_EQ(bad, r.bad);
    EXPECT_EQ(zip.CheckArchive(), r.bad.isEmpty() && !r.damaged);

    // Largest first: the entry whose size was raised comes before the
    // others, which a failure that ends the run would lose.
    const QString out = dir.filePath(QStringLiteral("out"));
    zip.SetSortMode(ByCompressedSize);
    zip.SetDestDir(WinPath(out));
    zip.SetRecreateDirs(true);
    zip.SetDoAll(true);
    // Each bad entry is reported once: as damaged, or by its CRC.
    int32_t reported = 0;
    zip.SetOnSkippingFile([&](TObject *, TSkipReason, const QString &, const QString &, uint32_t, int32_t,
                              bool &) { ++reported; });
    zip.SetOnBadCRC([&](TObject *, uint32_t, uint32_t, int32_t) { ++reported; });
    EXPECT_EQ(zip.UnZip(), zip.Count() - r.bad.size() + r.kept.size());
    EXPECT_EQ(reported, r.bad.size() - r.kept.size());
    QMap<QString, QByteArray> expected = r.contents;
    for (const QString &name : r.bad) {
        const QByteArray data = expected.take(name.toLower());
        if (r.kept.contains(name))
            expected.insert(name, data);
    }
    EXPECT_EQ(Tree(out), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ZipDamagedRow, ::testing::Range(0, DAMAGED_ROWS));

TEST_F(ZipDamaged, TheScanOverLocalHeadersWorksInProportionToTheArchive)
{
    // Archives whose directory does not read, crafted so that the scan over
    // their local headers would inflate each entry over all the entries
    // after it, index every one of a file full of descriptor signatures, or
    // look for each stored entry's CRC over all the entries after it. The
    // scan's work (bytes inflated in and out, descriptors indexed, bytes
    // looked at for a CRC) stays within a small multiple of the archive's
    // size. Each ends in an end
    // record of one entry whose directory is a local header; no peer reads
    // any of them as an archive.
    constexpr qsizetype SIZE = 1 << 20;
    const auto local = [](uint16_t p_nMethod, const QByteArray &p_Name) {
        QByteArray b;
        Put32(b, 0x04034B50);
        Put16(b, 20);
        Put16(b, 8); // sizes and CRC in a descriptor
        Put16(b, p_nMethod);
        for (int k = 0; k < 4; ++k)
            Put32(b, 0);
        Put16(b, uint32_t(p_Name.size()));
        Put16(b, 0);
        b += p_Name;
        return b;
    };
    // Deflate entries p_nApart bytes apart, each a non-final stored block
    // whose bytes run up to the next entry's data: inflated from any entry,
    // the data goes on to the end of the file.
    const auto chained = [&](qsizetype p_nApart) {
        QByteArray entry = local(8, "x");
        const uint32_t length = uint32_t(p_nApart - 5);
        entry.append('\0');
        Put16(entry, length);
        Put16(entry, ~length & 0xFFFF);
        entry.append(QByteArray(p_nApart - entry.size(), '\0'));
        return entry.repeated(SIZE / p_nApart);
    };
    // A stored entry followed by descriptors that each claim its data up to
    // them, none with the right unpacked size.
    const auto claims = [&] {
        QByteArray b = local(0, "x");
        const qsizetype dataStart = b.size();
        while (b.size() + 16 <= SIZE) {
            const uint32_t packed = uint32_t(b.size() - dataStart);
            Put32(b, 0x08074B50);
            Put32(b, 0xFFFFFFFF);
            Put32(b, packed);
            Put32(b, packed + 1);
        }
        return b;
    };
    // Stored entries whose end nothing shows (a CRC no length of their
    // data has, a size past the end of the file), each with a small entry
    // inside what it claims: each one's CRC is looked for up to the end of
    // the file, and the entries from the one inside it walked. Bytes in
    // front, so that the first is not taken for the archive's own header,
    // which would be an entry cut by the end of the file.
    const auto unshown = []() -> QByteArray {
        const QByteArray data("123456789");
        QByteArray unit;
        PutHeader(unit, true, 0, 0xDEADBEEF, uint32_t(SIZE), uint32_t(SIZE), "a");
        unit += QByteArray(200, '\x5A');
        PutHeader(unit, true, 0, CalcCrc32(0, data.constData(), data.size()), 9, 9, "b");
        unit += data;
        return QByteArray(16, '\x5A') + unit.repeated(SIZE / unit.size());
    };
    QByteArray end;
    PutEnd(end, 1, 46, 0);

    const struct {
        const char *what;
        QByteArray archive;
        int32_t entries;
        PeerVerdict peers;
    } rows[] = {
        {"deflate entries 40 bytes apart, each running into the next", chained(40), int32_t(SIZE / 40),
         {3, 2, "raise"}},
        {"deflate entries 200 bytes apart, each running into the next", chained(200), int32_t(SIZE / 200),
         {3, 2, "raise"}},
        {"a stored entry, then descriptor signatures only",
         local(0, "x") + QByteArray("PK\x07\x08", 4).repeated(SIZE / 4), 1, {3, 2, "raise"}},
        {"a stored entry, then descriptors that each claim its data", claims(), 1, {3, 2, "raise"}},
        // The last b too: the entries reach the end record that closes the
        // file, so the end of the file cuts no a.
        {"stored entries whose end nothing shows, an entry inside each one's claim", unshown(),
         int32_t(SIZE / (2 * 30 + 2 + 200 + 9)) * 2, {3, 2, "raise"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const QString path = tmp.filePath(QStringLiteral("scan.zip"));
        const QByteArray archive = r.archive + end;
        writeFile(path, archive);
        if (const auto peers = Peers(path)) {
            EXPECT_EQ(*peers, r.peers);
        }
        TZipReader zip;
        zip.SetDoProcessMessages(false);
        zip.SetZipName(WinPath(path));
        ASSERT_TRUE(zip.ReadZip());
        EXPECT_EQ(zip.Count(), r.entries);
        EXPECT_TRUE(zip.DamagedZip());
        const TZipReader::TScanWork &work = zip.LastScanWork();
        EXPECT_LE(work.inflatedIn + work.inflatedOut, 8 * archive.size());
        EXPECT_LE(work.indexEntries, archive.size() / 8);
        EXPECT_LE(work.crcIn, 2 * archive.size() + (1 << 20));
    }
}

// Stored entries that all state one end, with local headers in the window
// before it (where a length too large would have moved the next entry's
// header) and descriptors after it that each close one of those headers'
// data, none with the right unpacked size: every entry's claim would try
// every header, and every header every descriptor. p_nSize bytes and an
// end record whose directory is a local header.
QByteArray OneEndForAll(qsizetype p_nSize)
{
    constexpr int NAME = 4096;
    constexpr int HEADERS = 16;
    const qsizetype claimsEnd = p_nSize / 2;
    const qsizetype windowStart = claimsEnd - NAME + 64;
    QByteArray b;
    while (b.size() + 30 + NAME + 1 < windowStart) {
        const uint32_t packed = uint32_t(claimsEnd - (b.size() + 30 + NAME));
        PutHeader(b, true, 0, 0xDEADBEEF, packed, packed, QByteArray(NAME, 'n'));
        b.append('\x5A');
    }
    b.append(QByteArray(windowStart - b.size(), '\x5A'));
    QList<qsizetype> starts;
    for (int h = 0; h < HEADERS; ++h) {
        QByteArray header;
        PutHeader(header, true, 0, 0, 0, 0, "d");
        header[6] = 8; // sizes in a descriptor
        b += header;
        starts << b.size();
        b.append(QByteArray(64, '\x5A'));
    }
    b.append(QByteArray(claimsEnd + 16 - b.size(), '\x5A'));
    for (int d = 0; b.size() + 16 <= p_nSize; ++d) {
        const uint32_t packed = uint32_t(b.size() - starts[d % HEADERS]);
        Put32(b, 0x08074B50);
        Put32(b, 0xFFFFFFFF);
        Put32(b, packed);
        Put32(b, packed + 1);
    }
    PutEnd(b, 1, 46, 0);
    return b;
}

TEST_F(ZipDamaged, TheScansTriesGrowWithTheArchiveNotItsSquare)
{
    // The same crafted shape at two sizes, in the mode that assumes damage
    // and in front of a valid archive in the default mode: the work counted
    // (bytes searched, CRCs and inflating, headers and descriptors tried)
    // stays within a fixed multiple of the size and a constant, and four
    // times the size costs no more than four times the work.
    QByteArray valid;
    PutHeader(valid, true, 0, CalcCrc32(0, "abc", 3), 3, 3, "a.txt");
    valid += "abc";
    const qsizetype dirAt = valid.size();
    PutHeader(valid, false, 0, CalcCrc32(0, "abc", 3), 3, 3, "a.txt");
    const qsizetype dirSize = valid.size() - dirAt;
    const struct {
        const char *what;
        bool inFront;
    } rows[] = {{"no directory, the mode that assumes damage", false},
                {"in front of a valid archive, the default mode", true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        int64_t work[2] = {};
        const qsizetype sizes[2] = {qsizetype(256) << 10, qsizetype(1) << 20};
        for (int i = 0; i < 2; ++i) {
            QByteArray archive = OneEndForAll(sizes[i]);
            if (r.inFront) {
                archive += valid;
                PutEnd(archive, 1, uint32_t(dirSize), uint32_t(dirAt));
            }
            const QString path = tmp.filePath(QStringLiteral("oneend.zip"));
            writeFile(path, archive);
            TZipReader zip;
            zip.SetDoProcessMessages(false);
            zip.SetIncompleteZipMode(izAssumeBad);
            zip.SetZipName(WinPath(path));
            zip.ReadZip();
            work[i] = zip.LastScanWork().Total();
            EXPECT_LE(work[i], 16 * int64_t(archive.size()) + (int64_t(4) << 20)) << sizes[i];
        }
        EXPECT_LE(work[1], 4 * work[0]) << work[0];
    }
}

// The bytes this process has read so far (the kernel's count).
int64_t BytesRead()
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/io")).split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

TEST_F(ZipDamaged, TheDirectorysChecksReadTheArchiveForward)
{
    // Crafted against the checks a directory read makes beyond its headers:
    // central headers past an end record's count of 1, in shuffled order,
    // each at a local header (all are entries, their local headers looked
    // at in the order of the archive); and a directory behind thousands of
    // local headers its offsets do not count (the walk over them finds no
    // entry holding it). With a small read buffer, looking at each where
    // the directory lists it would read the buffer again for each.
    constexpr int ENTRIES = 20000;
    const QByteArray data("123456789");
    const uint32_t crc = CalcCrc32(0, data.constData(), data.size());
    const auto local = [](QByteArray &b, const QByteArray &p_Name, const QByteArray &p_Data) {
        const uint32_t size = uint32_t(p_Data.size());
        PutHeader(b, true, 0, CalcCrc32(0, p_Data.constData(), p_Data.size()), size, size, p_Name);
        b += p_Data;
    };
    const auto central = [&](QByteArray &b, const QByteArray &p_Name, uint32_t p_nOffset) {
        PutHeader(b, false, 0, crc, uint32_t(data.size()), uint32_t(data.size()), p_Name, 0, p_nOffset);
    };
    QByteArray shuffled;
    std::vector<uint32_t> offsets;
    for (int i = 0; i < ENTRIES; ++i) {
        offsets.push_back(uint32_t(shuffled.size()));
        local(shuffled, QByteArray::number(i), data);
    }
    const uint32_t centralAt = uint32_t(shuffled.size());
    for (int i = 0; i < ENTRIES; ++i) {
        const int k = int(uint64_t(i) * 7919 % ENTRIES); // a permutation: 7919 is prime to 20,000
        central(shuffled, QByteArray::number(k), offsets[size_t(k)]);
    }
    PutEnd(shuffled, 1, uint32_t(shuffled.size()) - centralAt, centralAt);

    QByteArray behind;
    for (int i = 0; i < 30000; ++i)
        local(behind, "x", QByteArray());
    const qsizetype archiveAt = behind.size();
    local(behind, "a.txt", data);
    const uint32_t behindCentral = uint32_t(behind.size());
    central(behind, "a.txt", 0);
    PutEnd(behind, 1, uint32_t(behind.size()) - behindCentral, behindCentral - uint32_t(archiveAt));

    const struct {
        const char *what;
        QByteArray archive;
        int32_t entries;
        bool damaged;
    } rows[] = {
        {"20,000 central headers past a count of 1, in shuffled order", shuffled, ENTRIES, true},
        {"a directory behind 30,000 local headers its offsets do not count", behind, 1, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const QString path = tmp.filePath(QStringLiteral("forward.zip"));
        writeFile(path, r.archive);
        TZipReader zip;
        zip.SetDoProcessMessages(false);
        zip.SetBufferedStreamSize(65536);
        zip.SetZipName(WinPath(path));
        const int64_t before = BytesRead();
        ASSERT_TRUE(zip.ReadZip());
        const int64_t read = BytesRead() - before;
        EXPECT_EQ(zip.Count(), r.entries);
        EXPECT_LE(read, 4 * r.archive.size() + (1 << 20));
        EXPECT_EQ(zip.DamagedZip(), r.damaged);
        EXPECT_EQ(zip.CheckArchive(), !r.damaged);
    }
}

TEST_F(ZipDamaged, EachFailureNamesItsReason)
{
    // A test run and an extraction report each failed entry with its own
    // reason: not as a checksum fault with made-up CRCs, nor without a text.
    QList<Entry> entries = {{"m.bin", "method twelve", false, false},
                            {"short.txt", QByteArray("short ").repeated(50), true, false},
                            {QByteArray(300, 'n') + ".txt", "a name too long for the file system", false, false},
                            {"taken", "a folder stands in the way", false, false}};
    Built z = Build(entries);
    // Method 12 for m.bin in both headers; short.txt declares 10 bytes more
    // than its data holds.
    z.bytes[z.local[0] + 8] = 12;
    z.bytes[z.central[0] + 10] = 12;
    for (const qsizetype at : {z.local[1] + 22, z.central[1] + 24})
        Set32(z.bytes, at, Get32(z.bytes, at) + 10);
    const QString path = tmp.filePath(QStringLiteral("r.zip"));
    writeFile(path, z.bytes);
    const QString out = tmp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/taken")));

    const struct {
        bool test;
        QStringList reasons;
    } runs[] = {
        {true,
         {QStringLiteral("m.bin: Unknown Compression Method 12 (13)"),
          QStringLiteral("short.txt: The data ends before its declared size (13)")}},
        {false,
         {QStringLiteral("m.bin: Unknown Compression Method 12 (13)"),
          QStringLiteral("short.txt: The data ends before its declared size (13)"),
          QStringLiteral("nnn: The filename or extension is too long. (206)"),
          QStringLiteral("taken: Access is denied. (5)")}},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.test ? "test" : "extraction");
        TZipReader zip;
        zip.SetZipName(WinPath(path));
        zip.SetOnHandleMessage([](TObject *, int32_t, const QString &, const QString &, uint32_t, int32_t &ret) {
            ret = 1;
        });
        QStringList reasons;
        zip.SetOnSkippingFile([&](TObject *, TSkipReason, const QString &name, const QString &text, uint32_t code,
                                  int32_t, bool &) {
            const QString file = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
            reasons << file.left(file.startsWith(QLatin1String("nnn")) ? 3 : -1) + QStringLiteral(": ") + text
                    + QStringLiteral(" (") + QString::number(code) + QLatin1Char(')');
        });
        int32_t badCrc = 0;
        zip.SetOnBadCRC([&](TObject *, uint32_t, uint32_t, int32_t) { ++badCrc; });
        if (run.test) {
            EXPECT_FALSE(zip.CheckArchive());
        } else {
            zip.SetDestDir(WinPath(out));
            zip.SetDoAll(true);
            zip.SetOverwriteMode(TUZOverwriteMode::Always);
            EXPECT_EQ(zip.UnZip(), 0);
        }
        EXPECT_EQ(reasons, run.reasons);
        EXPECT_EQ(badCrc, 0);
    }
}

// An entry with a descriptor whose deflate data is a non-final stored block
// of p_nCovered bytes: the bytes after it (the next entry's local header, as
// the callers place them) are inside its stream, which then goes on with
// whatever follows.
QByteArray RunOnEntry(const QByteArray &p_Name, uint16_t p_nCovered)
{
    QByteArray b;
    Put32(b, 0x04034B50);
    Put16(b, 20);
    Put16(b, 8);
    Put16(b, 8);
    for (int k = 0; k < 4; ++k)
        Put32(b, 0);
    Put16(b, uint32_t(p_Name.size()));
    Put16(b, 0);
    b += p_Name;
    b.append('\0');
    Put16(b, p_nCovered);
    Put16(b, ~uint32_t(p_nCovered) & 0xFFFF);
    return b;
}

// A file's size and CRC: what the checks of large entries compare.
QString Digest(const QByteArray &p_Data)
{
    return QString::number(p_Data.size()) + QLatin1Char(':')
        + QString::number(CalcCrc32(0, p_Data.constData(), p_Data.size()), 16);
}

// The local part of the archive Build makes, changed by p_Change: a
// streamed archive without a directory.
QByteArray Streamed(const QList<Entry> &p_Entries, const std::function<void(Built &)> &p_Change = {})
{
    Built z = Build(p_Entries);
    z.bytes.truncate(z.central[0]);
    if (p_Change)
        p_Change(z);
    return z.bytes;
}

QStringList Names(const QList<Entry> &p_Entries)
{
    QStringList names;
    for (const Entry &e : p_Entries)
        names << QString::fromLatin1(e.name);
    return names;
}

QMap<QString, QByteArray> Contents(const QList<Entry> &p_Entries)
{
    QMap<QString, QByteArray> contents;
    for (const Entry &e : p_Entries)
        contents.insert(QString::fromLatin1(e.name), e.data);
    return contents;
}

// A streamed archive without a directory (the scan over its local headers
// reads it), read as damaged: each entry the scan reaches is listed, the
// good ones come out whole and the others fail. p_nInflatedPerByte bounds
// the scan's inflating: at most that many times the archive's bytes (0: not
// checked).
struct ScannedRow {
    const char *what;
    QByteArray archive;
    QStringList listed;
    QStringList bad;
    QMap<QString, QByteArray> contents;
    PeerVerdict peers;
    int inflatedPerByte = 1;
};

void ExpectScanned(const ScannedRow &r)
{
    SCOPED_TRACE(r.what);
    testsupport::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("s.zip"));
    writeFile(path, r.archive);
    if (const auto peers = Peers(path)) {
        EXPECT_EQ(*peers, r.peers);
    }
    TZipReader zip;
    zip.SetDoProcessMessages(false);
    zip.SetIncompleteZipMode(izAssumeBad);
    zip.SetZipName(WinPath(path));
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_TRUE(zip.DamagedZip());
    QStringList listed;
    QStringList bad;
    for (int32_t i = 0; i < zip.Count(); ++i) {
        listed << zip.FullName(i);
        if (!zip.FileIsOK(i))
            bad << zip.FullName(i);
    }
    EXPECT_EQ(listed, r.listed);
    EXPECT_EQ(bad, r.bad);
    if (r.inflatedPerByte > 0) {
        EXPECT_LE(zip.LastScanWork().inflatedIn, r.inflatedPerByte * r.archive.size());
    }

    const QString out = dir.filePath(QStringLiteral("out"));
    zip.SetDestDir(WinPath(out));
    zip.SetDoAll(true);
    EXPECT_EQ(zip.UnZip(), r.listed.size() - r.bad.size());
    QMap<QString, QString> expected;
    for (auto it = r.contents.begin(); it != r.contents.end(); ++it)
        if (!r.bad.contains(it.key()))
            expected.insert(it.key(), Digest(it.value()));
    QMap<QString, QString> got;
    QDirIterator files(out, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        got.insert(QDir(out).relativeFilePath(file), Digest(readFile(file)));
    }
    EXPECT_EQ(got, expected);
}

// Entries that inflate to far more than their bytes, with descriptors
// without signature: where the deflate data ends and a descriptor that
// agrees with it follows is where the entry ends, each input byte inflated
// once. Bytes inflated before are inflated again within a bound (after an
// entry whose data runs on over the next ones), and the entries past such a
// run are found all the same. Each row is built alone (they hold up to 200
// MiB) and is a case of its own.
ScannedRow StreamedRatioRow(int p_nRow)
{
    const QByteArray log = QByteArray("12:00 all well\n").repeated(500);
    const auto withoutSignature = [](QList<Entry> p_Entries) {
        for (Entry &e : p_Entries)
            e.descriptorSignature = false;
        return p_Entries;
    };
    switch (p_nRow) {
    case 0: {
        const QList<Entry> imageThenTexts = withoutSignature({{"disk.img", QByteArray(40 << 20, '\0')},
                                                              {"notes.txt", QByteArray("notes of the day\n").repeated(900)},
                                                              {"readme.txt", QByteArray("read me first, ").repeated(300)},
                                                              {"log.txt", log}});
        return {"40 MiB of zeros, then three text files", Streamed(imageThenTexts), Names(imageThenTexts), {},
                Contents(imageThenTexts), {9, 2, "raise"}};
    }
    case 1: {
        const QByteArray zeros50(50 << 20, '\0');
        const QList<Entry> fourImages
            = withoutSignature({{"1.img", zeros50}, {"2.img", zeros50}, {"3.img", zeros50}, {"4.img", zeros50}});
        return {"four entries of 50 MiB of zeros", Streamed(fourImages), Names(fourImages), {}, Contents(fourImages),
                {9, 2, "raise"}};
    }
    case 2: {
        // An entry whose stream covers the next one's local header, then
        // goes on through that entry's data.
        const QList<Entry> imageAndLog = withoutSignature({{"disk.img", QByteArray(24 << 20, '\0')}, {"log.txt", log}});
        return {"an entry whose data runs on through the next one's, 24 MiB of zeros",
                RunOnEntry("run-on.bin", 30 + 8) + Streamed(imageAndLog), QStringList{"run-on.bin"} + Names(imageAndLog),
                {"run-on.bin"}, Contents(imageAndLog), {9, 2, "raise"}, 2};
    }
    default: {
        // Entries 64 bytes apart whose streams each run on to the end of
        // the chain, enough to exhaust what inflating again may take.
        constexpr int CHAIN = 1000;
        QByteArray chain;
        for (int i = 0; i < CHAIN; ++i) {
            chain += RunOnEntry("x", 28 + 31);
            chain.append(28, '\0');
        }
        const QStringList chainEntries(CHAIN, QStringLiteral("x"));
        const QList<Entry> lastLog = withoutSignature({{"log.txt", log}});
        return {"a chain of entries each running on over the next, then a text file", chain + Streamed(lastLog),
                chainEntries + Names(lastLog), chainEntries, Contents(lastLog), {9, 2, "raise"}, 0};
    }
    }
}

class ZipStreamedRatio : public ::testing::TestWithParam<int>
{
};

TEST_P(ZipStreamedRatio, AStreamedEntryEndsWhereItsStreamDoesWhateverItsRatio)
{
    ExpectScanned(StreamedRatioRow(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Rows, ZipStreamedRatio, ::testing::Range(0, 4));

TEST_F(ZipDamaged, ADescriptorIsReadInTheFormThatAgreesWithItsData)
{
    // Descriptors with 8-byte sizes after local headers without a zip64
    // field: read in the 4-byte form, their sizes do not agree with the
    // data, so they are read in the other. Where an entry's end is misread
    // all the same, the scan goes on at the next local header after its
    // data's start: it ends at no entry it can reach.
    const QByteArray a = QByteArray("alpha text of eighty-two kilobytes\n").repeated(2343);
    const QByteArray b = Noise(3000, 11);
    const QByteArray c = QByteArray("gamma lines\n").repeated(300);
    const auto wide = [&](bool p_bSignature, bool p_bStored) {
        QList<Entry> entries = {{"a.txt", a}, {"b.bin", b, !p_bStored}, {"c.txt", c}};
        for (Entry &e : entries) {
            e.descriptorSignature = p_bSignature;
            e.wideDescriptor = true;
        }
        return entries;
    };
    const QList<Entry> signedWide = wide(true, true);
    const QList<Entry> unsignedWide = wide(false, false);
    const QList<Entry> narrow = {{"a.txt", a}, {"b.bin", b, false}, {"c.txt", c}};
    const QList<Entry> plain = {{"a.txt", a, true, false}, {"b.bin", b, false, false}, {"c.txt", c, true, false}};

    const ScannedRow rows[] = {
        {"8-byte sizes with signature, a stored entry among them", Streamed(signedWide), Names(signedWide), {},
         Contents(signedWide), {9, 2, "raise"}},
        {"8-byte sizes without signature", Streamed(unsignedWide), Names(unsignedWide), {}, Contents(unsignedWide),
         {9, 2, "raise"}},
        {"16 bytes of junk after the first entry's descriptor",
         Streamed(narrow, [](Built &z) { z.bytes.insert(z.local[1], QByteArray(16, '\x11')); }), Names(narrow), {},
         Contents(narrow), {9, 2, "raise"}},
        {"the first entry's size 8 short in its local header, no descriptors",
         Streamed(plain, [](Built &z) { Set32(z.bytes, z.local[0] + 18, Get32(z.bytes, z.local[0] + 18) - 8); }),
         Names(plain), {"a.txt"}, Contents(plain), {9, 2, "raise"}},
    };
    for (const ScannedRow &r : rows)
        ExpectScanned(r);
}

TEST_F(ZipDamaged, TheScanListsEntriesSmallerThanADirectoryHeader)
{
    // Empty stored entries with two-letter names take 32 bytes each, less
    // than the smallest central header the list's room is judged by.
    constexpr char c_Letters[] = "abcdefghijklmnopqrstuvwxyz";
    QList<Entry> entries;
    for (int i = 0; i < 26 * 26 && entries.size() < 600; ++i)
        entries.append({QByteArray(1, c_Letters[i / 26]) + c_Letters[i % 26], QByteArray(), false, false});
    ExpectScanned({"600 empty entries 32 bytes apart", Streamed(entries), Names(entries), {}, Contents(entries),
                   {9, 2, "raise"}});
}

// Archives made by zip and python at test time (the fixtures script's
// "nested" set), one case each: an archive stored or deflated as the last
// entry of a damaged one is read as that entry, never as the outer
// archive's entries, and its directory lends nothing to them; a central
// header past the end record's count that names no local header costs no
// counted entry and no header after it; a directory offset merely too low
// is not taken for a stub; a scan finds where each entry ends from what
// shows it, so that a wrong size fails its own entry alone and an archive
// stored in one is never searched; bytes in front that hold a local
// signature cost nothing behind them. NAME.want holds what comes out of
// NAME.zip. A user's file with an inner entry's name stays as it was. The
// test says the archive is good only where nothing is damaged or fails.
struct NestedRow {
    const char *name;
    const char *what;
    TIncompleteZipMode mode;
    bool damaged;
    PeerVerdict peers;
    // A file of the user's in the destination, with an inner entry's name.
    const char *usersFile = nullptr;
    // Local names other than the central ones: each entry tests bad for
    // it and is written under its central name all the same.
    bool namesDiffer = false;
    // Entries listed that fail (their stated sizes or name are wrong), on
    // top of those written.
    int failed = 0;
    // With namesDiffer, the entries whose local name is their own,
    // separated by spaces.
    const char *sameNames = nullptr;
    // The default mode, which does not assume damage, refuses the archive
    // as incomplete.
    bool refusedByDefault = false;
    // An entry whose local signature is damaged: it may be listed, and
    // then fails, or be passed over.
    const char *mayFail = nullptr;
    // Folder entries, separated by spaces (with their "/"): listed, good
    // and made as folders.
    const char *folders = nullptr;
};

const NestedRow c_NestedRows[] = {
    {"inner_last_central_flipped", "an archive stored last by zip, the first central signature flipped",
     izAssumeMulti, true, {3, 2, "raise"}},
    {"inner_last_comment_central_flipped", "the same with an archive comment", izAssumeMulti, true,
     {3, 2, "raise"}},
    {"inner_last_stub_central_flipped", "the same behind a stub the offsets do not count", izAssumeMulti, true,
     {3, 2, "raise"}},
    {"inner_last_cut_before_directory", "the same cut before its own directory, the inner end record last",
     izAssumeBad, true, {1, 2, "ok"}},
    {"inner_last_directory_zeroed", "an archive stored last by zip, the directory's headers zeroed",
     izAssumeMulti, true, {3, 2, "raise"}},
    {"inner_last_directory_zeroed", "the same over a user's file named as an inner entry", izAssumeMulti, true,
     {3, 2, "raise"}, "p1.txt"},
    {"inner_last_streamed_cut", "the same written to a pipe, cut before its directory, zeros after",
     izAssumeBad, true, {1, 2, "ok"}},
    {"wheel_last_central_flipped", "a wheel deflated last by zip, the first central signature flipped",
     izAssumeMulti, true, {3, 2, "raise"}},
    {"chance_signature_zeroed", "stored data holding a local signature by chance, the directory zeroed",
     izAssumeMulti, true, {3, 2, "raise"}},
    {"python_deflated_inner_zeroed", "an archive of stored photos deflated last by python, the directory zeroed",
     izAssumeMulti, true, {3, 2, "raise"}},
    {"python_stored_inner_central_flipped", "the same stored, the first central signature flipped", izAssumeMulti,
     true, {3, 2, "raise"}},
    {"central_past_count_no_local", "a central header past the count pointing into the first entry's data",
     izAssumeMulti, true, {12, 2, "bad"}},
    {"central_past_count_past_end", "a central header past the count pointing past the end of the file",
     izAssumeMulti, true, {3, 2, "bad"}},
    {"central_past_count_no_local_bytes_after", "the same pointing into data, 3 bytes after it in the directory",
     izAssumeMulti, true, {12, 2, "raise"}},
    {"low_offset_local_names_upper", "the directory offset 16 too low, no stub, the local names in capitals",
     izAssumeMulti, true, {2, 2, "bad"}, nullptr, true},
    // Each entry's end from evidence: sizes where a record follows them,
    // a descriptor, the deflate stream's end, the CRC of stored data.
    {"resumed_copy_in_front", "a copy cut early in its directory in front of the whole archive", izAssumeMulti,
     false, {1, 2, "ok"}},
    {"resumed_copy_in_last_entry", "a copy cut inside its last entry's data in front of the whole archive",
     izAssumeMulti, false, {1, 2, "ok"}},
    {"resumed_copy_cut_in_header", "a copy cut inside its second local header in front of the whole archive",
     izAssumeMulti, false, {1, 2, "ok"}},
    {"size_plus1_zeroed", "a deflated entry's local size 1 too large, the directory zeroed", izAssumeMulti, true,
     {3, 2, "raise"}},
    {"size_plus1_cut", "the same, the directory cut off", izAssumeBad, true, {9, 2, "raise"}},
    {"size_plus4096_zeroed", "the size 4,096 too large: that entry runs over the next ones", izAssumeMulti, true,
     {3, 2, "raise"}, nullptr, false, 1},
    {"size_plus4096_cut", "the same, the directory cut off", izAssumeBad, true, {9, 2, "raise"}, nullptr, false, 1},
    {"data_plus1_before_stored_zip", "a stored entry 1 too large before a stored archive, the directory zeroed",
     izAssumeMulti, true, {3, 2, "raise"}, "p1.txt", false, 1},
    {"stored_zip_plus16", "a stored archive's local size 16 too large, the directory zeroed", izAssumeMulti, true,
     {3, 2, "raise"}, "p1.txt", false, 1},
    {"stored_zip_sizes_0_cut", "a stored archive's local sizes 0, no descriptor, the directory cut off", izAssumeBad,
     true, {1, 2, "ok"}, "p1.txt", false, 1},
    {"stored_zip_sizes_0_zeroed", "the same, the directory zeroed", izAssumeMulti, true, {3, 2, "raise"}, "p1.txt",
     false, 1},
    {"stub_inner_last_cut", "a stub in front, the last entry an archive, cut before the directory", izAssumeBad,
     true, {1, 2, "ok"}, "x.txt", false, 0, nullptr, true},
    {"size_plus256_inner_last_cut", "an earlier stored entry 256 too large, the last an archive, cut before the "
     "directory", izAssumeBad, true, {1, 2, "ok"}, "x.txt", false, 1, nullptr, true},
    {"stub_streamed_inner_last_cut", "the same written to a pipe behind a stub", izAssumeBad, true, {1, 2, "ok"},
     "x.txt", false, 0, nullptr, true},
    {"empty_central_name", "one entry zipped from a pipe, its central name length 0", izAssumeMulti, false,
     {1, 2, "raise"}, nullptr, false, 1},
    {"zeros_before_header_cut", "4 KiB of zeros before the second local header, the directory cut off", izAssumeBad,
     true, {9, 2, "raise"}},
    {"zeros_before_header_zeroed", "the same, the directory zeroed", izAssumeMulti, true, {3, 2, "raise"}},
    {"low_count_offset_past_end", "a count of 2 of 10, the fifth header's offset past the end", izAssumeMulti, true,
     {3, 2, "bad"}},
    {"low_count_offset_into_data", "the same, the offset into the first entry's data", izAssumeMulti, true,
     {12, 2, "bad"}},
    {"scan_takes_central_names", "local names other than the central ones, the last central header damaged",
     izAssumeMulti, true, {3, 2, "raise"}, nullptr, true, 0, "d.txt"},
    // Bytes in front that hold a local signature never cost the archive
    // behind them, in either mode: a size that runs past the end of the
    // file shows nothing.
    {"stub_planted_header", "a 4 KiB stub holding one local header whose sizes run past the end, offsets not "
     "adjusted", izAssumeMulti, false, {1, 2, "ok"}},
    {"stub_planted_header", "the same in the mode that assumes damage", izAssumeBad, false, {1, 2, "ok"}},
    {"stub_own_program", "this test's own program as the stub (its head, through a local signature it holds), "
     "offsets not adjusted", izAssumeMulti, false, {1, 2, "ok"}},
    {"stub_own_program", "the same in the mode that assumes damage", izAssumeBad, false, {1, 2, "ok"}},
    {"stored_copy_cut_in_front", "another archive's copy cut inside its stored entry in front", izAssumeMulti, false,
     {1, 2, "ok"}},
    {"stored_copy_cut_in_front", "the same in the mode that assumes damage", izAssumeBad, false, {1, 2, "ok"}},
    {"stored_copy_cut_in_front_of_larger", "the same copy in front of an archive larger than the rest of the cut "
     "entry, whose stated end falls inside it", izAssumeMulti, false, {1, 2, "ok"}},
    {"stored_copy_cut_in_front_of_larger", "the same in the mode that assumes damage", izAssumeBad, false,
     {1, 2, "ok"}},
    {"zip64_copy_cut_in_zip64_field", "a copy of zip64 local headers cut inside the second one's zip64 field in "
     "front of the whole archive", izAssumeMulti, false, {1, 2, "ok"}},
    {"zip64_copy_cut_in_zip64_field", "the same in the mode that assumes damage", izAssumeBad, false, {1, 2, "ok"}},
    // A central header lends its name only where it is shown whole.
    {"copy_cut_in_central_name", "a copy cut inside the central name bravo.txt in front of the whole archive",
     izAssumeMulti, false, {1, 2, "ok"}},
    {"document_central_name_to_end_record", "18 entries, the mimetype stored first, one byte of a picture's central "
     "name length changed: the name runs over the headers after it to the end record", izAssumeMulti, true,
     {3, 2, "bad"}},
    {"scan_names_next_central_damaged", "local names other than the central ones, one of another length, the "
     "signature of the central header after it damaged", izAssumeMulti, true, {3, 2, "raise"}, nullptr, true, 0,
     "d.txt e.txt"},
    // A zip64 field's sizes in place of the 0xFFFFFFFF claims.
    {"zip64_local_signature_directory_half", "8 entries with zip64 local headers, the 4th local signature damaged, "
     "the directory cut in half", izAssumeBad, true, {9, 2, "raise"}, nullptr, false, 0, nullptr, false, "t3.txt"},
    // A CRC of 0 on data the sizes say is there shows nothing.
    {"stub_stored_zip_last_crc0_zeroed", "a stored archive last behind a stub, its local CRC 0, the directory zeroed",
     izAssumeMulti, true, {3, 2, "raise"}, "p1.txt", false, 1},
    {"stub_stored_zip_last_crc0_zeroed", "the same in the mode that assumes damage", izAssumeBad, true,
     {3, 2, "raise"}, "p1.txt", false, 1},
    {"crc0_stored_zip_next_signature_zeroed", "a stored archive whose bytes' CRC is 0, the next local signature "
     "damaged, the directory zeroed", izAssumeMulti, true, {3, 2, "raise"}, "p1.txt", false, 0, nullptr, false,
     "notes.txt"},
    // One local length moved on a stored archive's entry or the one before
    // it: the stated end moves with it, and that entry fails alone.
    {"stored_zip_name_plus1_zeroed", "zip -0, a stored archive's local name length +1, the directory zeroed",
     izAssumeMulti, true, {3, 2, "raise"}, "p1.txt", false, 1},
    {"stored_zip_extra_plus16_half", "its local extra length +16, the directory cut in half", izAssumeBad, true,
     {1, 2, "ok"}, "p1.txt", false, 1},
    {"before_stored_zip_name_plus16_half", "the local name length +16 on the entry before it, the directory cut in "
     "half", izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1},
    {"before_stored_zip_extra_plus1_zeroed", "the local extra length +1 on the entry before it, the directory "
     "zeroed", izAssumeMulti, true, {3, 2, "raise"}, "p1.txt", false, 1},
    {"stored_zip_last_name_plus1_cut", "a stored archive last, its local name length +1, the file cut after it",
     izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1, nullptr, true},
    {"stored_zip_last_name_plus4096_cut", "the same +4,096: its name takes in most of the inner archive",
     izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1, nullptr, true},
    {"zip64_stored_zip_last_name_plus4096_cut", "the same on a small archive, sizes in zip64 fields: its name runs "
     "past the end of the file", izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 0, nullptr, true},
    {"name_plus4096_over_stored_archive_cut", "a stored file's local name length +4,096, its stated end in the last "
     "entry, which holds a whole archive behind a program's head, the file cut after it (refused by default)",
     izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1, nullptr, true},
    {"stored_zip_extra_plus4096_before_small_zeroed", "zip -0, a stored archive's local extra length +4,096, "
     "less than that of entries after it, the directory and its end record zeroed", izAssumeBad, true,
     {1, 2, "ok"}, "x.txt", false, 1, nullptr, true},
    {"empty_local_name_plus4096_central_cut_in_extra", "an empty file's local name length +4,096, the file cut "
     "inside the extra field of its central header, the last left", izAssumeBad, true, {9, 2, "raise"}, nullptr,
     true, 0, "a.txt z.txt", true},
    // A name length that runs past the end of the file costs its entry
    // alone; so does a compressed size too large before a stored jar.
    {"name_plus4096_11th_of_20_half", "20 files by zip, the 11th local name length +4,096, the directory cut in "
     "half", izAssumeBad, true, {9, 2, "raise"}, nullptr, false, 0, nullptr, true},
    {"name_plus4096_11th_of_20_zeroed", "the same, the directory zeroed", izAssumeMulti, true, {3, 2, "raise"}},
    {"name_plus2048_16th_of_20_half", "the 16th local name length +2,048, the directory cut in half", izAssumeBad,
     true, {9, 2, "raise"}, nullptr, false, 0, nullptr, true},
    {"before_stored_zip_name_plus4096_half", "zip -0, the local name length +4,096 on the entry before a stored "
     "archive, the directory cut in half", izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1, nullptr, true},
    {"war_size_plus4096_before_jar_zeroed", "a war of stored jars, the compressed size +4,096 on the entry before "
     "a jar, the directory zeroed: that entry fails alone", izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 1},
    // An archive inside an entry the file was cut inside is that entry's
    // data, wherever in the entry it starts.
    {"zipapp_last_cut_in_inner_directory", "a zipapp stored last (a line for the shell, then an archive), the file "
     "cut inside the inner directory", izAssumeBad, true, {9, 2, "raise"}, "p1.txt", false, 1, nullptr, true},
    {"program_head_last_cut_in_inner_directory", "the same after 3 KiB of a program's head", izAssumeBad, true,
     {9, 2, "raise"}, "p1.txt", false, 1, nullptr, true},
    {"stored_zip_usize_ffffffff_cut_in_inner", "a stored archive last, its local uncompressed size alone 0xFFFFFFFF "
     "without a zip64 field, the file cut inside it", izAssumeBad, true, {9, 2, "raise"}, "p1.txt", false, 1, nullptr,
     true},
    {"stored_zip_last_name0_dir_removed", "a stored archive last, its local name length 0, the directory removed",
     izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1, nullptr, true},
    {"first_stored_zip_signature_damaged_zeroed", "an archive whose first entry is a stored archive with its local "
     "signature damaged, the directory zeroed", izAssumeMulti, true, {3, 2, "raise"}, "p1.txt", false, 0, nullptr,
     false, "photos.zip"},
    {"first_stored_zip_signature_damaged_cut", "the same, the directory cut off", izAssumeBad, true, {1, 2, "ok"},
     "p1.txt", false, 0, nullptr, true, "photos.zip"},
    {"program_first_stored_zip_signature_damaged_zeroed", "a program in front of an archive whose first entry is a "
     "stored archive with its local signature damaged, the directory zeroed", izAssumeMulti, true, {3, 2, "raise"},
     "p1.txt", false, 0, nullptr, false, "photos.zip"},
    // Each entry's end shown by the sizes its header states and the
    // descriptor after it that repeats them.
    {"stored_zip_descriptors_of_12_cut", "stored entries each followed by a descriptor of 12 bytes without its "
     "signature, an archive among them, the directory cut off", izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 0,
     nullptr, true},
    {"empty_entry_size_bit_flipped_zeroed", "an empty entry's compressed size with a bit flipped, the directory "
     "zeroed", izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 1},
    {"zipapp_last_name_plus16_cut", "a zipapp stored last, its local name length +16, the file cut where the "
     "directory starts", izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1, nullptr, true},
    {"stub_zipapp_first_name_plus4096_cut", "a zipapp stored first behind a stub, its local name length +4096, the "
     "file cut where the directory starts", izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1, nullptr, true},
    {"stored_zip_last_header_zeroed_zeroed", "a stored archive last, its local header zeroed, the directory zeroed",
     izAssumeMulti, true, {3, 2, "raise"}, "p1.txt"},
    {"header_in_front_extra_past_end_cut", "bytes in front holding a local header whose extra field runs past the "
     "end of the file (listed, it fails), a stored archive last, the file cut where the directory starts",
     izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1, nullptr, true},
    {"empty_header_in_front_zeros_after_end", "a program holding a header of nothing in front of an archive whose "
     "offsets do not count it (listed, it fails), a stored archive last, 64 KiB of zeros after the end record",
     izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 1},
    {"zip64_directory_cut_in_extra", "sizes in zip64 fields, the file cut inside a central header's extra field",
     izAssumeBad, true, {1, 2, "ok"}, "p1.txt"},
    {"last_central_name_plus1", "the last central header's name length +1: the local name is the entry's",
     izAssumeMulti, true, {1, 2, "raise"}},
    {"no_name_anywhere", "an entry with no name in either header", izAssumeMulti, false, {0, 0, "ok"}, nullptr, false,
     1},
    // A claim past the end of the file yields to what survives of the
    // archive's own directory and to an entry whose CRC shows its end; the
    // offsets of the entries after bytes lost or doubled are all off by one
    // amount.
    {"fz40_byte_removed_in_10th_zip64_field", "zip -fz of 40 files, one byte removed inside the 10th local header's "
     "zip64 field, the directory whole", izAssumeMulti, true, {12, 2, "raise"}, nullptr, false, 1},
    {"fz40_byte_removed_in_10th_zip64_field", "the same in the mode that assumes damage", izAssumeBad, true,
     {12, 2, "raise"}, nullptr, false, 1},
    {"fz40_sector_zeroed_in_4th_cut", "zip -fz of 40 files, 512 bytes zeroed from the 4th local header's compressed "
     "size on (its lengths 0, its compressed size 0xFFFF), the file cut where the directory starts", izAssumeBad,
     true, {9, 2, "raise"}, nullptr, false, 1},
    {"fz40_sector_zeroed_in_4th_directory_34_of_40", "the same, the directory cut after 34 of its 40 headers",
     izAssumeBad, true, {9, 2, "raise"}, nullptr, false, 1},
    {"crlf_zip6_300_tiny", "every LF made CRLF in a zip -6 archive of 300 tiny files: the entries whose headers and "
     "data hold no LF (the headers whose fixed part held one state nothing)", izAssumeMulti, true, {3, 2, "raise"}},
    {"crlf_zip6_20", "the same of 20 files (those lost listed by a header that survives, failing)", izAssumeMulti,
     true, {3, 2, "raise"}, nullptr, false, 8},
    {"crlf_zip6_sfx_8", "the same of a self-extractor of 8 files made by zip -A behind a shell script", izAssumeMulti,
     true, {2, 2, "bad"}, nullptr, false, 4},
    {"crlf_script_then_zip6_archive_first", "the same of a zip -6 archive behind a shell script whose first entry "
     "is an archive zip stored, its header's version 1.0 garbled", izAssumeMulti, true, {3, 2, "raise"}, "p1.txt",
     false, 2},
    {"crlf_zip6_sfx_archive_last_zeroed", "the same of a self-extractor made by zip -A whose last entry is such an "
     "archive, the directory zeroed", izAssumeBad, true, {1, 2, "ok"}, "p1.txt", false, 2},
    {"doubled100_middle_of_40", "100 bytes doubled inside an entry's data in the middle of a whole archive of 40",
     izAssumeMulti, true, {2, 2, "bad"}, nullptr, false, 1},
    {"doubled4096_middle_of_40", "4,096 bytes doubled there: every entry is whole in one copy or the other",
     izAssumeMulti, true, {4, 2, "bad"}},
    {"later_version_block_fz16", "zip -fz of 16 files, a 4 KiB block of a later version (the files from the 6th on "
     "changed) in place of this one's, the directory whole: the 6th's later header stands at its offset with "
     "another CRC and other sizes, its data agreeing with them: the 6th keeps the directory's fields and fails by "
     "its CRC, and the header damaged in place marks the archive damaged", izAssumeBad, true, {12, 2, "bad"},
     nullptr, false, 2},
    {"later_version_block_fz16", "the same read by default: the directory reads as written", izAssumeMulti, false,
     {12, 2, "bad"}, nullptr, false, 2},
    // One byte or one bit of an entry's CRC in the directory damaged, the
    // local header whole and the sizes agreeing: the data proves the local
    // header's CRC, the entry is read from it and the archive is damaged. A
    // CRC that differs throughout (a later version's of the same length)
    // is another entry's: the entry fails by it.
    {"central_crc_byte0_x37_deflated", "python, 4 deflated entries, byte 0 of the 2nd's central CRC XOR 0x37",
     izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_byte1_x37_deflated", "the same, byte 1", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_byte2_x37_deflated", "the same, byte 2", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_byte3_x37_deflated", "the same, byte 3", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_bit_deflated", "the same, one bit of byte 2", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_byte0_x37_stored", "python, 4 stored entries, byte 0 of the 2nd's central CRC XOR 0x37",
     izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_byte1_x37_stored", "the same, byte 1", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_byte2_x37_stored", "the same, byte 2", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_byte3_x37_stored", "the same, byte 3", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_bit_stored", "the same, one bit of byte 2", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_empty_byte1_x37_deflated", "python, the same archive deflated, byte 1 of the central CRC of its "
     "empty last entry XOR 0x37 (2 bytes of deflate data)", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_empty_byte1_x37_stored", "the same stored (nothing stored)", izAssumeBad, true, {0, 2, "bad"}},
    {"central_crc_later_version_stored", "python, 4 stored entries, the 2nd's central CRC that of its data with one "
     "byte changed (every byte of the CRC differs): it fails, and the headers that disagree mark the archive damaged",
     izAssumeBad, true, {0, 2, "bad"}, nullptr, false, 1},
    {"later_version_block_dir_start_fz84", "zip -fz of 84 files, the 64 KiB block that ends 98 bytes into the "
     "directory replaced by a later version's (the last 13 entries' later records, each a few hundred bytes past "
     "its offset, two of them stored with their length kept): read over the local headers, the 13 fail where the "
     "directory past the block states other CRCs (and sizes, but for the two) for their names, and so does the "
     "entry the block cut", izAssumeBad, true, {3, 2, "raise"}, nullptr, false, 14},
    {"later_version_block_dir_start_fz84", "the same read by default", izAssumeMulti, true, {3, 2, "raise"}, nullptr,
     false, 14},
    {"later_version_block_dir_start_r84", "the same with zip -r's local headers, which state the sizes", izAssumeBad,
     true, {3, 2, "raise"}, nullptr, false, 14},
    {"later_version_block_dir_start_r84", "the same read by default", izAssumeMulti, true, {3, 2, "raise"}, nullptr,
     false, 14},
    {"other_archive_last_block", "the last 4 KiB block of a python archive of 20 files replaced by the last block of "
     "an encrypted zip -P archive of 60, which holds that archive's whole directory and end record: none of its "
     "entries stands in the file (refused by default as incomplete)", izAssumeBad, true, {12, 2, "bad"}, nullptr,
     false, 0, nullptr, true},
    {"other_archive_over_last_entry", "the same python archive from a sector inside its last entry's data on replaced "
     "by a whole small zip -P archive of 8 with another password: its first entry stands inside that entry's data, "
     "which it cuts; every entry in front of the cut one comes out, the other archive's 8 fail",
     izAssumeBad, true, {5, 2, "raise"}, nullptr, false, 8},
    {"other_archive_over_last_entry_by_default", "the same by default: the other archive, which stands whole, is read "
     "and damaged (its 8 fail)", izAssumeMulti, true, {5, 2, "raise"}, nullptr, false, 8},
    // An archive cut inside its last entry of 400 KB in front of a whole
    // archive of 20, the cut entry's stated end inside the data or the
    // directory of the archive behind: that archive is read, by default
    // too, and damaged; the mode that assumes damage reads the two entries
    // in front whose records stand as well (NAME_front).
    {"cut_front_py0_py_data", "python stored, cut in front of python's archive, its stated end in that archive's data",
     izAssumeMulti, true, {1, 2, "ok"}},
    {"cut_front_py0_py_data_front", "the same in the mode that assumes damage", izAssumeBad, true, {1, 2, "ok"}},
    {"cut_front_py8_zip_dir", "python deflated, cut in front of zip's archive, its stated end in that archive's "
     "directory", izAssumeMulti, true, {1, 2, "ok"}},
    {"cut_front_py8_zip_dir_front", "the same in the mode that assumes damage", izAssumeBad, true, {1, 2, "ok"}},
    {"cut_front_zip_7zz_data", "zip, cut in front of 7zz's archive, its stated end in that archive's data",
     izAssumeMulti, true, {1, 2, "ok"}},
    {"cut_front_zip_7zz_data_front", "the same in the mode that assumes damage", izAssumeBad, true, {1, 2, "ok"}},
    {"cut_front_7zz0_bsdtar_dir", "7zz -mx0, cut in front of bsdtar's archive, its stated end in that archive's "
     "directory", izAssumeMulti, true, {1, 2, "ok"}},
    {"cut_front_7zz0_bsdtar_dir_front", "the same in the mode that assumes damage", izAssumeBad, true, {1, 2, "ok"}},
    {"cut_front_older_version", "python's older version of python's archive, cut inside its last entry in front "
     "of it: of the entries in front only the one whose name the archive behind lacks comes out", izAssumeBad, true,
     {1, 2, "ok"}},
    // What survives outside the directory read: in the mode that assumes
    // damage every local record that stands whole outside the entries that
    // stand comes out, listed or not, and the archive is damaged.
    {"directory_start_block_swapped_zip_p60", "zip -P of 60 files, the 4 KiB block holding the directory's start "
     "swapped with the 7th block, far before it: the scan stops at the directory's first headers in the middle of the "
     "data, the entries after them stand whole (the 7th block's at the directory's place); the entry the block cut "
     "fails", izAssumeBad, true, {3, 2, "raise"}, nullptr, false, 1},
    {"other_archive_last_64k_block_zip_r52", "zip -r of 52 files, its last 64 KiB block replaced by the same block of "
     "another archive of about its size, which holds that archive's directory and end record and 4 of its entries "
     "where it says: its 51 files that stand whole beside those 4; 17 of the other archive's 18 that stand nowhere "
     "fail, the one whose offset holds this archive's first record leaves the list", izAssumeBad, true,
     {2, 2, "bad"}, nullptr, false, 17},
    {"small_archive_over_last_block_of_50", "a whole archive of 3 files written over the last partial 4 KiB block of "
     "one of 50, which held only its directory: read by default as an archive behind a stub, the 3 files",
     izAssumeMulti, false, {1, 2, "ok"}},
    {"small_archive_over_last_block_of_50_damaged", "the same in the mode that assumes damage: the 50 files that stand "
     "whole in front of it too", izAssumeBad, true, {1, 2, "ok"}},
    {"claims_past_end_small_entries_no_directory", "bytes in front, twice a stored entry whose sizes run past the end "
     "of the file (listed, it fails) then a small entry whose CRC is right, an end record pointing at no directory",
     izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 2},
    {"claims_past_end_small_entries_no_directory", "the same in the mode that assumes damage", izAssumeBad, true,
     {3, 2, "raise"}, nullptr, false, 2},
    // A self-extractor's first entry holds what it holds: with bytes in
    // front and no end record, nothing inside the file shows where the
    // archive's first entry ends, and the archive inside it stays there.
    {"script_first_entry_holds_zip_cut_in_inner_directory", "a shell script in front of a zip -0 whose first entry is "
     "a zipapp, the file cut inside the inner directory", izAssumeBad, true, {9, 2, "raise"}, "p1.txt", false, 1},
    {"script_first_entry_holds_zip_cut_in_inner_data", "the same cut inside the inner archive's data", izAssumeBad,
     true, {9, 2, "raise"}, "p1.txt", false, 1},
    {"program_first_entry_holds_zip_cut_in_inner_directory", "a program in front of a zip -0 whose first entry is "
     "3 KiB of a program's head and an archive, the file cut inside the inner directory", izAssumeBad, true,
     {9, 2, "raise"}, "p1.txt", false, 2},
    {"program_first_entry_holds_zip_cut_in_inner_data", "the same cut inside the inner archive's data", izAssumeBad,
     true, {9, 2, "raise"}, "p1.txt", false, 2},
    // The parts of a split set joined with cat: each offset counts from the
    // start of its own part, so only the local headers show the entries.
    // The default mode refuses it as the last part of a set.
    {"split_parts_joined", "300 files split by zip -s 64k into three parts joined with cat, the spanning signature "
     "in front", izAssumeBad, true, {4, 2, "bad"}, nullptr, false, 0, nullptr, true},
    // An entry whose data can hold no archive one could see (encrypted:
    // fixtures use the password "secret") claims nothing past the end of
    // the file: the entries after it are the archive's own.
    {"aes_size_plus64k_4th_cut", "10 files encrypted by 7zz with AES-256, the 4th local compressed size "
     "+0x10000, the directory cut off", izAssumeBad, true, {9, 2, "raise"}, nullptr, false, 1},
    {"zipcrypto_size_plus16m_4th_cut", "the same with ZipCrypto, the size +0x1000000", izAssumeBad, true,
     {9, 2, "raise"}, nullptr, false, 1},
    {"aes_size_plus16m_4th_dir60", "AES-256, the size +0x1000000, the directory cut after 60% of it: the 4th "
     "reads by its central header", izAssumeBad, true, {9, 2, "raise"}},
    {"zipcrypto_size_plus64k_4th_dir60", "ZipCrypto, the size +0x10000, the directory cut after 60% of it",
     izAssumeBad, true, {9, 2, "raise"}},
    // A bad sector in the directory or the end record hides no entry whose
    // local header stands, and the archive never tests good.
    {"directory_sector_zeroed_in_150th_of_300", "zip -r of 300 files, 512 bytes zeroed ending inside the 150th "
     "central header's extra field (the header before the block reads with offset 0)", izAssumeMulti, true,
     {12, 2, "raise"}},
    {"directory_sector_zeroed_in_150th_of_300", "the same in the mode that assumes damage", izAssumeBad, true,
     {12, 2, "raise"}},
    {"end_record_last18_zeroed", "the same archive whole, the end record zeroed after its signature: the directory "
     "that ends where it starts is read", izAssumeMulti, true, {1, 2, "ok"}},
    {"end_record_last12_zeroed", "the last 12 bytes zeroed: the two counts of entries disagree", izAssumeMulti, true,
     {1, 2, "ok"}},
    {"end_record_disk_bit_flipped", "the same archive whole, a bit of the end record's disk number flipped: the "
     "directory on disk 0 stands in the file", izAssumeBad, true, {1, 2, "ok"}},
    {"central_size_bit_flipped_8th_of_300", "a bit of the 8th central header's size flipped: the local header's, "
     "which the data proves, serve", izAssumeBad, true, {0, 2, "bad"}},
    // Two bad sectors, one in the end record's counts and one in the
    // directory: the headers a walk back from the end record reads add to
    // the directory read from its start, and the local headers complete
    // what the damage took.
    {"sectors_zip_counts_zeroed_64_in_35th", "40 files by zip, both counts zeroed and 64 bytes zeroed ending at "
     "byte 30 of the 35th central header", izAssumeMulti, true, {12, 2, "raise"}},
    {"sectors_zip_counts_zeroed_64_in_35th", "the same in the mode that assumes damage", izAssumeBad, true,
     {12, 2, "raise"}},
    {"sectors_script_zip_counts_zeroed_64_in_20th", "the same archive behind a script the offsets do not count, "
     "the block ending in the 20th header", izAssumeMulti, true, {12, 2, "raise"}},
    {"sectors_7zz_this_disk_count_zeroed_64_in_20th", "40 files by 7zz, the count on this disk zeroed and 64 bytes "
     "zeroed ending at byte 30 of the 20th central header", izAssumeMulti, true, {3, 2, "raise"}},
    {"sectors_python_end_zeroed_512_in_5th", "40 files by python, the end record zeroed after its signature and "
     "512 bytes zeroed ending at byte 30 of the 5th central header, into the last two entries' records",
     izAssumeMulti, true, {1, 2, "ok"}, nullptr, false, 1},
    // The same with 512 bytes that take the directory's first headers and
    // the end of the last entries' records (one whose local header stands
    // is listed, and fails), and with bytes in front that the offsets do
    // not count: the walk back from the end record reads only the
    // directory's tail, whose headers show the bytes in front by where
    // their local headers stand.
    {"sectors_zip_counts_zeroed_512_in_3rd", "40 files by zip, both counts zeroed and 512 bytes zeroed ending at "
     "byte 30 of the 3rd central header", izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_zip_counts_zeroed_512_in_3rd_behind_script", "the same behind a 3 KiB script", izAssumeMulti, true,
     {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_zip_counts_zeroed_512_in_3rd_behind_script", "the same in the mode that assumes damage", izAssumeBad,
     true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_zip0_total_count_zeroed_512_in_6th", "40 files by zip -0, the total count zeroed, the block ending in "
     "the 6th header", izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_zip0_total_count_zeroed_512_in_6th_behind_program", "the same behind a program's first 3 KiB",
     izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_7zz_this_disk_count_zeroed_512_in_4th", "40 files by 7zz, the count on this disk zeroed, the block "
     "ending in the 4th header", izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_7zz_this_disk_count_zeroed_512_in_4th_behind_script", "the same behind a 3 KiB script", izAssumeMulti,
     true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_python_this_disk_count_zeroed_512_in_2nd", "40 files by python, the count on this disk zeroed, the "
     "block ending in the 2nd header", izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_python_this_disk_count_zeroed_512_in_2nd_behind_program", "the same behind a program's first 3 KiB",
     izAssumeMulti, true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_python_this_disk_count_zeroed_512_in_2nd_behind_program", "the same in the mode that assumes damage",
     izAssumeBad, true, {3, 2, "raise"}, nullptr, false, 1},
    {"sectors_bsdtar_total_count_zeroed_512_in_1st", "40 files by bsdtar (descriptors), the total count zeroed, the "
     "block ending in the 1st header, into the last two entries' records", izAssumeMulti, true, {3, 2, "raise"}},
    {"sectors_bsdtar_total_count_zeroed_512_in_1st_behind_script", "the same behind a 3 KiB script: the walked "
     "headers complete the entries the scan found behind it", izAssumeMulti, true, {3, 2, "raise"}},
    {"sectors_bsdtar_total_count_zeroed_512_in_1st_behind_script", "the same in the mode that assumes damage",
     izAssumeBad, true, {3, 2, "raise"}},
    // The block in the directory ending in the last central header takes
    // the whole name of a header before it, whose other fields stand: read
    // by default as far as the headers read, the entry is named from its
    // local header, never written under a name of underscores. (bsdtar
    // extracts none of these four and exits 1.)
    {"sectors_zip_counts_zeroed_64_name_of_39th", "40 files by zip, both counts zeroed and 64 bytes zeroed ending at "
     "byte 31 of the last central header, taking the 39th header's name", izAssumeMulti, true, {3, 2, "raise"}},
    {"sectors_7zz_counts_zeroed_64_name_of_39th", "40 files by 7zz, the same ending at byte 19 of the last header",
     izAssumeMulti, true, {3, 2, "raise"}},
    {"sectors_python_counts_zeroed_64_name_of_38th", "40 files by python, the same ending at byte 3 of the last "
     "header: the 39th header whole and the 38th header's name", izAssumeMulti, true, {3, 2, "raise"}},
    {"sectors_python_counts_zeroed_512_name_of_30th", "the same, 512 bytes ending at byte 27 of the last header: "
     "nine headers whole and the 30th header's name", izAssumeMulti, true, {3, 2, "raise"}},
    // A folder whose central name was zeroed is no empty file of
    // underscores, and the archive does not read as whole in either mode.
    // (bsdtar, which reads the local headers in order, makes the folder and
    // the four files and exits 0.)
    {"streamed_folder_central_name_zeroed", "zip -r to a pipe of a folder, four files and a folder in it, the "
     "first folder's central header zeroed from its disk number through its name", izAssumeMulti, true,
     {1, 0, "bad"}, nullptr, false, 0, nullptr, false, nullptr, "docs/ docs/img/"},
    {"streamed_folder_central_name_zeroed", "the same in the mode that assumes damage", izAssumeBad, true,
     {1, 0, "bad"}, nullptr, false, 0, nullptr, false, nullptr, "docs/ docs/img/"},
    // An end record zeroed after its signature states an empty archive and
    // places no stub; behind one, the headers that stand before it show
    // the archive, never an empty one that tests good. Where the damage
    // took its last header too, it is refused by default and read whole in
    // the mode that assumes damage; where the walk back from the record
    // reads the directory's tail, the local headers of those headers show
    // the stub.
    {"sectors_zip_end_zeroed_64_in_40th_behind_script", "40 files by zip behind a 3 KiB script, the end record "
     "zeroed after its signature and 64 bytes zeroed ending at byte 30 of the last central header", izAssumeBad,
     true, {1, 2, "ok"}, nullptr, false, 0, nullptr, true},
    {"sectors_python_end_zeroed_512_in_5th_behind_program", "40 files by python behind a program's first 3 KiB, the "
     "end record zeroed after its signature and 512 bytes zeroed ending at byte 30 of the 5th central header",
     izAssumeMulti, true, {1, 2, "ok"}, nullptr, false, 1},
    // Its offset damaged with its name, the folder is placed where its
    // local header stands in the mode that assumes damage, and the file
    // whose header the offset pointed into is read whole. (bsdtar makes
    // nothing of it and exits 1.)
    {"streamed_subfolder_offset_and_name_zeroed", "the same archive whole, the inner folder's central header "
     "zeroed from the second byte of its offset through \"docs\"", izAssumeBad, true, {12, 2, "bad"}, nullptr, false,
     0, nullptr, false, nullptr, "docs/ docs/img/"},
    // A central header cut inside its AES field gives way to the local one.
    {"aes_cut_in_7th_central_extra", "12 files by 7zz with AES-256, the file cut inside the 7th central header's "
     "extra field", izAssumeBad, true, {9, 2, "raise"}, nullptr, false, 0, nullptr, true},
    {"aes_size_plus64k_4th_dir_and_end_zeroed", "10 files by 7zz with AES-256, the 4th local compressed size "
     "+0x10000, the directory and end record zeroed: the zeros end its claim", izAssumeBad, true, {9, 2, "raise"},
     nullptr, false, 1, nullptr, true},
    // A streamed stored entry holds what comes before its descriptor.
    {"streamed_docx_cut_in_its_directory", "stored entries with descriptors written to a pipe by python, a document "
     "in the middle, the file cut inside the document's directory", izAssumeBad, true, {9, 2, "raise"},
     "[Content_Types].xml", false, 1, nullptr, true},
    {"streamed_docx_cut_after_its_end_record", "the same cut right after the document's end record, which closes "
     "the file", izAssumeBad, true, {1, 2, "ok"}, "[Content_Types].xml", false, 1, nullptr, true},
    {"crlf_jar_first_zip6_last", "a jar stored first by zip -0, 40 files and an archive added by zip -6, every LF "
     "made CRLF: the entries that survive, none of the jar's", izAssumeMulti, true, {3, 2, "raise"}},
    {"crlf_jar_first_zip6_last", "the same in the mode that assumes damage", izAssumeBad, true, {3, 2, "raise"}},
    {"crlf_7z_docx_first_apk_last", "every LF made CRLF in an archive by 7zz: a document stored first, 6 files "
     "deflated, then an apk stored whose first entries are stored and garbled too: the 6 files, none of the apk's "
     "over a user's file named as its deflated entry", izAssumeMulti, true, {3, 2, "raise"}, "AndroidManifest.xml"},
    {"crlf_7z_docx_first_apk_last", "the same in the mode that assumes damage", izAssumeBad, true, {3, 2, "raise"},
     "AndroidManifest.xml"},
    {"crlf_epub_first_zip6_stored_apk_last", "an epub stored first by zip -0, 40 files and such an apk added by "
     "zip -6, every LF made CRLF", izAssumeBad, true, {3, 2, "raise"}, "AndroidManifest.xml"},
    // The same converted twice, and store-only archives that hold a
    // package last, python's headers left alone but where their own bytes
    // hold an LF. The peers read nothing of them (bsdtar extracts nothing),
    // except where the cut leaves the document's end record last: python's
    // zipfile then tests the document as the archive, and bsdtar extracts
    // the document's files.
    {"crlf2_jar_first_zip6_last", "the jar first by zip -0 and the archive by zip -6, converted twice (CR CR LF): "
     "the entries that survive, none of the jar's", izAssumeBad, true, {3, 2, "raise"}},
    {"crlf_py_stored_40_docx_first_apk_last", "python, every entry stored, 40 entries: a document first, an apk "
     "last whose header a name of 10 bytes garbled, many such headers before it: the entries that survive, none of "
     "the apk's over a user's file named as its deflated layout, the others listed and failing", izAssumeMulti, true,
     {3, 2, "raise"}, "res/layout/main.xml", false, 11},
    {"crlf_py_stored_40_docx_first_apk_last", "the same in the mode that assumes damage", izAssumeBad, true,
     {3, 2, "raise"}, "res/layout/main.xml", false, 11},
    {"crlf_py_stored_40_jar_first_apk_last", "the same with a jar first", izAssumeMulti, true, {3, 2, "raise"},
     "res/layout/main.xml", false, 12},
    {"crlf_py_pipe_stub_jar_first_apk_last", "python to a pipe behind a stub, stored: a jar first, whose descriptor "
     "no longer agrees, files, and the apk last, its size after its data: the files after the jar, none of the apk's",
     izAssumeMulti, true, {3, 2, "raise"}, "res/layout/main.xml", false, 4},
    {"crlf_py_pipe_stub_jar_first_apk_last", "the same in the mode that assumes damage", izAssumeBad, true,
     {3, 2, "raise"}, "res/layout/main.xml", false, 4},
    {"crlf1_7z_docx_first_apk_last_cut", "7zz -mx0: a document first and an apk last, files deflated between, cut "
     "halfway through the apk: the files, none of the apk's", izAssumeBad, true, {1, 2, "ok"}, "META-INF/CERT.SF"},
    {"crlf2_7z_docx_first_apk_last_cut", "the same converted twice", izAssumeBad, true, {1, 2, "ok"},
     "META-INF/CERT.SF"},
    {"crlf_py_pipe_epub_first_zip_last_cut", "python to a pipe, stored: an epub first and an archive last, cut "
     "halfway through it: the files, none of the epub's, the others listed and failing", izAssumeBad, true,
     {12, 2, "bad"}, "META-INF/container.xml", false, 5},
    // A download restarted onto its partial copy reads by default.
    {"script_zip_first_2965_bytes_then_whole", "a script and an archive, its first 2,965 bytes in front of the whole "
     "file", izAssumeMulti, false, {1, 2, "ok"}},
    {"script_streamed_zip_copy_cut_in_inner_directory_then_whole", "a script and entries with descriptors written by "
     "python to a pipe, an archive stored second, the file's head cut inside that archive's directory in front of "
     "the whole file: none of the records of the archive stored in the copy, over a user's file named as one of "
     "them", izAssumeBad, false, {1, 2, "ok"}, "p1.txt"},
    // An outer entry whose local header has one field damaged is read from
    // that header, never from a record of that name inside another entry's
    // data; the stored archive holding that record is read whole.
    {"boxed_readme_local_crc_plus4096", "7zz -mx0 of files and an archive by bsdtar holding a readme.txt of its own, "
     "the outer readme.txt's local CRC +4096", izAssumeBad, true, {2, 2, "ok"}, "x.txt"},
    {"boxed_readme_local_name_length_zeroed", "the same, the outer readme.txt's local name length 0: it fails, over a "
     "user's readme.txt", izAssumeBad, true, {2, 2, "bad"}, "readme.txt", false, 1},
    // The first block lost with every local header, the directory whole:
    // the headers in front are those of an archive stored last, which
    // stands where the directory places it, or another archive's. Neither
    // gives entries; the 14 listed fail.
    {"first_64k_random_two_stored_archives", "zip -r of a project holding two stored archives, its first 64 KiB "
     "replaced by random bytes: the last archive's records stand past them", izAssumeBad, true, {2, 2, "bad"},
     nullptr, false, 14},
    {"first_64k_other_archive_two_stored_archives", "the same, its first 64 KiB replaced by the first 64 KiB of "
     "another archive, 16 whole records of its own: those come out, being whole records of the file, none of the "
     "stored archives' entries; the entry whose offset the other's first record holds leaves the list, 13 fail",
     izAssumeBad, true, {12, 2, "bad"}, nullptr, false, 13},
    // Entries moved whole by a 4 KiB block swapped with the next land
    // inside the stated data of an entry in front, whose end the swap took
    // away: they come out; the 3 the swap cut fail.
    {"swapped_4k_python_stored", "18 files stored by python, a 4 KiB block of the data swapped with the next",
     izAssumeBad, true, {2, 2, "bad"}, nullptr, false, 3},
    {"swapped_4k_7zz_aes", "18 files by 7zz with AES-256, a 4 KiB block of the data swapped with the next",
     izAssumeBad, true, {81, 2, "raise"}, nullptr, false, 3},
    // A byte lost inside an entry and one doubled inside a later one: the
    // entry between stands whole one byte early, inside the data stated
    // for the one in front.
    {"zip64_lost_byte_then_doubled_byte_40", "zip -fz of 40 files, a byte lost inside the 4th entry's data and one "
     "doubled inside the 6th's: the 5th stands one byte early, the 4th and 6th fail", izAssumeBad, true,
     {2, 2, "bad"}, nullptr, false, 2},
    // An empty streamed entry whose extra field's length took in its
    // descriptor: the descriptor shows it empty, and what follows is the
    // next entries, not its data.
    {"streamed_empty_extra_length_plus16_dircut", "zip to a pipe of 12 files, the 5th empty, its local extra length "
     "+16, the directory cut off: the 11 others come out, the 5th fails", izAssumeBad, true, {9, 2, "raise"}, nullptr,
     false, 1},
};

void PrintTo(const NestedRow &r, std::ostream *os) { *os << r.name; }

class ZipNested : public ::testing::TestWithParam<NestedRow>
{
protected:
    testsupport::TempDir tmp;
};

TEST_P(ZipNested, OnlyTheArchivesOwnHeadersGiveEntries)
{
    const NestedRow &r = GetParam();
    SCOPED_TRACE(r.what);
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString made = tmp.filePath(QStringLiteral("made"));
    QDir().mkpath(made);
    QProcess script;
    // This program holds the local signature as a constant, as every
    // program that reads zip archives does: one row has it as the stub.
    script.start(python, {testsupport::fixture(QStringLiteral("zip/zipfixtures.py")), QStringLiteral("nested"), made,
                          QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(script.waitForFinished(300000) && script.exitCode() == 0) << script.readAllStandardError().constData();

    const QString path = made + QLatin1Char('/') + QLatin1String(r.name) + QStringLiteral(".zip");
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "its maker (zip) is not installed";
    QMap<QString, QByteArray> want = Tree(made + QLatin1Char('/') + QLatin1String(r.name) + QStringLiteral(".want"));
    ASSERT_FALSE(want.isEmpty() && r.failed == 0);
    if (const auto peers = Peers(path, QStringLiteral("secret"))) {
        EXPECT_EQ(*peers, r.peers);
    }
    if (r.refusedByDefault) {
        TZipReader plain;
        plain.SetDoProcessMessages(false);
        plain.SetZipName(WinPath(path));
        EXPECT_FALSE(plain.ReadZip());
        // The refusal says what the file is where it can tell.
        if (QLatin1String(r.name) == QLatin1String("split_parts_joined")) {
            try {
                plain.CheckArchive();
                ADD_FAILURE() << "the default mode read the joined parts";
            } catch (const EIncompleteZip &e) {
                EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Incomplete Zip File: the parts of a split archive")))
                    << e.Message().toStdString();
            }
        }
    }
    TZipReader zip;
    zip.SetDoProcessMessages(false);
    zip.SetIncompleteZipMode(r.mode);
    zip.SetPassword("secret");
    zip.SetZipName(WinPath(path));
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(zip.DamagedZip(), r.damaged);
    const QStringList sameNames = QString::fromLatin1(r.sameNames).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList folders = QString::fromLatin1(r.folders).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList listed;
    int failed = r.failed;
    for (int32_t i = 0; i < zip.Count(); ++i) {
        const QString name = QString(zip.FullName(i)).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const bool known = want.contains(name) || folders.contains(name);
        const bool good = known && (!r.namesDiffer || sameNames.contains(name));
        EXPECT_EQ(zip.FileIsOK(i) != 0, good) << name.toStdString();
        if (known)
            listed << name;
        if (r.mayFail && name == QLatin1String(r.mayFail))
            ++failed;
    }
    listed.sort();
    QStringList wantListed = QStringList(want.keys()) + folders;
    wantListed.sort();
    EXPECT_EQ(listed, wantListed);
    EXPECT_EQ(zip.Count(), want.size() + folders.size() + failed);
    EXPECT_EQ(zip.CheckArchive(), !r.damaged && failed == 0 && !r.namesDiffer);

    testsupport::TempDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    if (r.usersFile) {
        const QString usersFile = out + QLatin1Char('/') + QLatin1String(r.usersFile);
        QDir().mkpath(QFileInfo(usersFile).path());
        writeFile(usersFile, "the user's own file\n");
        want.insert(QLatin1String(r.usersFile), "the user's own file\n");
    }
    zip.SetDestDir(WinPath(out));
    zip.SetRecreateDirs(true);
    zip.SetDoAll(true);
    zip.SetOverwriteMode(TUZOverwriteMode::Always);
    EXPECT_EQ(zip.UnZip(), zip.Count() - failed);
    EXPECT_EQ(Tree(out), want);
    for (const QString &folder : folders)
        EXPECT_TRUE(QFileInfo(out + QLatin1Char('/') + folder).isDir()) << folder.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, ZipNested, ::testing::ValuesIn(c_NestedRows));

} // namespace

// Load, walk, export and save a generated hive the size of a fresh prefix's
// system.reg (about 44,000 lines), and import one key of 200,000 values or
// sub-keys in either name order; prints times and the peak memory.
#include "common/CvRegistry.h"
#include "platform/PathMap.h"
#include "platform/RegistryApi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Key blocks of the shapes a fresh prefix has: class registrations with a
// few texts, settings with numbers, and binary values that wrap.
QByteArray GenerateHive(int targetLines)
{
    // The header is four lines (a blank one included), which is why the count starts at 4 below.
    QByteArray out = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
    int lines = 4;
    int n = 0;
    while (lines < targetLines) {
        // Eight zero-padded hex digits (n=255 gives "000000ff") make every block's key names
        // distinct.
        const QByteArray id = QByteArray::number(n, 16).rightJustified(8, '0');
        // The closing bracket and timestamp end each key line, so each key takes two lines plus
        // the blank one before it.
        const QByteArray time = "] 1700000000\n#time=1da1747c67fd687\n";
        out += "\n[Software\\\\Classes\\\\CLSID\\\\{" + id + "-0000-0000-c000-000000000046}" + time;
        out += "@=\"Component " + id + "\"\n";
        out += "\n[Software\\\\Classes\\\\CLSID\\\\{" + id + "-0000-0000-c000-000000000046}\\\\InprocServer32" + time;
        out += "@=\"C:\\\\windows\\\\system32\\\\mod" + id + ".dll\"\n\"ThreadingModel\"=\"Both\"\n";
        out += "\n[Software\\\\Microsoft\\\\Settings\\\\S" + id + time;
        out += "\"Flags\"=dword:0000001f\n\"Path\"=str(2):\"%SystemRoot%\\\\system32\"\n";
        out += "\"Data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
               "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\n";
        // The block adds 3+1+3+2+3+2+2 = 16 lines, the hex value wrapping onto a second line. For
        // 44,000 this gives 2,750 blocks and 44,004 lines.
        lines += 16;
        ++n;
    }
    return out;
}

// Returns the milliseconds since the last call and restarts the timer, so each printed figure
// covers only its own step.
double Ms(QElapsedTimer &t)
{
    const double ms = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray hive = GenerateHive(44000);
    {
        QFile f(dir.path() + QStringLiteral("/system.reg"));
        // A short write would leave a partial hive to parse, so the run stops with exit code 1.
        if (!f.open(QIODevice::WriteOnly) || f.write(hive) != hive.size())
            return 1;
    }
    std::printf("hive: %lld bytes, %lld lines\n", static_cast<long long>(hive.size()),
                static_cast<long long>(hive.count('\n')));

    QElapsedTimer t;
    // The load time also includes SetRegistryFolder, since the timer starts before it.
    t.start();
    // The folder is set before any registry call, so the first open below is what parses the
    // generated hive.
    reg::SetRegistryFolder(dir.path());
    std::printf("load:        %8.1f ms (first access parses the hive)\n",
                [&] {
                    win::HKEY h = 0;
                    win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, QString(), 0, win::KEY_READ, &h);
                    win::RegCloseKey(h);
                    return Ms(t);
                }());

    TCvRegistry r;
    r.SetRoot(win::HKEY_LOCAL_MACHINE, QString());
    r.OpenKey(QStringLiteral("\\"), false);
    long values = 0;
    r.Walk([&](const QString &, const QString &, uint32_t, const void *, uint32_t) { ++values; }, true, 0);
    std::printf("walk:        %8.1f ms (%ld callbacks)\n", Ms(t), values);

    const QString reg = dir.path() + QStringLiteral("/hklm.reg");
    r.ExportKey(win::NativeToWindowsPath(reg), 0, false, nullptr, nullptr);
    std::printf("export HKLM: %8.1f ms (%lld bytes)\n", Ms(t), static_cast<long long>(QFile(reg).size()));

    // The save time covers this one changed value plus flushing the whole HKLM root.
    r.WriteString(QStringLiteral("Bench"), QStringLiteral("changed"));
    win::RegFlushKey(win::HKEY_LOCAL_MACHINE);
    std::printf("save:        %8.1f ms\n", Ms(t));

    TCvRegistry imp;
    // Reads back the export written just above, so the import parses exactly what the export
    // produced.
    imp.ImportRegFile(win::NativeToWindowsPath(reg));
    std::printf("import HKLM: %8.1f ms\n", Ms(t));

    // One key of many values, and one of many sub-keys, in ascending and in
    // descending name order: each must fill in n log n.
    const int many = 200000;
    for (const bool descending : {false, true}) {
        QStringList values{QStringLiteral("Windows Registry Editor Version 5.00"),
                           QStringLiteral("[HKEY_CURRENT_USER\\Software\\ManyValues]")};
        QStringList keys{QStringLiteral("Windows Registry Editor Version 5.00")};
        for (int i = 0; i < many; ++i) {
            // Six-digit zero padding makes text order match number order. Ascending runs v000000
            // to v199999, and descending runs v200000 down to v000001.
            const QString name = QStringLiteral("v%1").arg(descending ? many - i : i, 6, 10, QLatin1Char('0'));
            values << QStringLiteral("\"%1\"=dword:00000001").arg(name);
            keys << QStringLiteral("[HKEY_CURRENT_USER\\Software\\ManyKeys\\%1]").arg(name);
        }
        // Building the lists is left out of the timing.
        t.restart();
        TCvRegistry byValues;
        byValues.ImportFromLines(values);
        std::printf("import %d values, %s: %8.1f ms\n", many, descending ? "descending" : "ascending ", Ms(t));
        TCvRegistry byKeys;
        byKeys.ImportFromLines(keys);
        std::printf("import %d keys, %s:   %8.1f ms\n", many, descending ? "descending" : "ascending ", Ms(t));
        byValues.CloseKey();
        byKeys.CloseKey();
        // Deleting both trees lets the descending pass fill empty keys instead of meeting the
        // ascending pass's names, most of which repeat.
        win::RegDeleteTree(win::HKEY_CURRENT_USER, QStringLiteral("Software\\ManyValues"));
        win::RegDeleteTree(win::HKEY_CURRENT_USER, QStringLiteral("Software\\ManyKeys"));
    }

    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // On Linux, ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
    std::printf("peak memory: %8.1f MiB\n", double(ru.ru_maxrss) / 1024.0);
    r.CloseKey();
    imp.CloseKey();
    reg::SetRegistryFolder(QString());
    return 0;
}

// Saves and loads a plugin of 10,000 sources and prints the times, beside
// python3's xml.etree parse of the same file; then loads a plugin of about
// 50 MB in a process of its own and prints its time and peak memory.
// Usage: bench_plugin_xml [runs [file to write]]
//        bench_plugin_xml --load <file>   (one load: time and peak memory)

#include "platform/Exception.h"
#include "plugin/XMLObjs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

// Ten virtual root folders, nine virtual folders in each, and 110 folder
// sources in each of those: 10,000 sources, three levels deep, each leaf
// with five folder entries (two of them registry keys) and five masks.
constexpr int kTop = 10;
constexpr int kMiddle = 9;
constexpr int kLeaves = 110;
// The same shape with more leaves gives a file of about 50 MB.
constexpr int kLeavesLarge = 970;

TXMLSource *Add(TXMLCustomSrc &v_Model, TSourceTree &v_Tree, TSourceTreeNode *p_Parent, const QString &p_strName,
                TSourceType p_Type, TSourceTreeNode **v_Node)
{
    auto *src = new TXMLSource;
    v_Model.Sources().append(src);
    src->SetName(p_strName);
    src->SetSrcType(p_Type);
    *v_Node = v_Tree.AddChild(p_Parent, {p_strName, QString(), static_cast<int32_t>(v_Model.Sources().size() - 1),
                                         IsContainerSourceType(p_Type)});
    return src;
}

void Build(TXMLCustomSrc &v_Model, TSourceTree &v_Tree, int p_nLeaves)
{
    v_Model.SetSrcGUID(QStringLiteral("{5E0C4B1A-0000-4000-8000-000000000000}"));
    v_Model.SetSrcName(QStringLiteral("Benchmark & Co"));
    TSourceTreeNode *root = v_Tree.AddChild(nullptr, {QStringLiteral("Source root"), QString(), -1, true});
    TSourceTreeNode *node = nullptr;
    for (int t = 0; t < kTop; ++t) {
        Add(v_Model, v_Tree, root, QStringLiteral("Group %1").arg(t), srcVirtualRootFolder, &node);
        TSourceTreeNode *top = node;
        for (int m = 0; m < kMiddle; ++m) {
            Add(v_Model, v_Tree, top, QStringLiteral("Group %1.%2").arg(t).arg(m), srcVirtualFolder, &node);
            TSourceTreeNode *middle = node;
            for (int l = 0; l < p_nLeaves; ++l) {
                TXMLSource *src = Add(v_Model, v_Tree, middle, QStringLiteral("Source %1.%2.%3").arg(t).arg(m).arg(l),
                                      srcFolder, &node);
                for (int f = 0; f < 5; ++f) {
                    auto *folder = new TXMLFolder;
                    src->Folders().append(folder);
                    folder->bIsReg = f >= 3;
                    folder->bIsRecursive = f == 4;
                    folder->strPath = folder->bIsReg
                        ? QStringLiteral("HKEY_CURRENT_USER\\Software\\Vendor & Sons\\App %1\\Key%2").arg(l).arg(f)
                        : QStringLiteral("C:\\Users\\Public\\Documents\\App <%1>\\Folder %2").arg(l).arg(f);
                }
                for (int k = 0; k < 5; ++k) {
                    auto *mask = new TXMLFilter;
                    (k < 3 ? src->IncludeFlts() : src->ExcludeFlts()).append(mask);
                    mask->strMask = QStringLiteral("*.ext%1").arg(k);
                    mask->bFullPath = k == 2;
                }
            }
        }
    }
}

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double CpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Peak memory of this program image alone. (After a fork and exec the
// rusage peak still holds the parent's.)
long ImagePeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return PeakKiB();
}

// Best time of python3's xml.etree.ElementTree.parse on the file, in ms;
// negative when python3 cannot be run.
double PythonParseMs(const QString &p_strPath, int p_nRuns)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, time, xml.etree.ElementTree as ET\n"
                                 "best = min((lambda t: (ET.parse(sys.argv[1]), time.perf_counter() - t)[1])"
                                 "(time.perf_counter()) for _ in range(int(sys.argv[2])))\n"
                                 "print(best * 1000)\n"),
                  p_strPath, QString::number(p_nRuns)});
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return -1;
    return python.readAllStandardOutput().trimmed().toDouble();
}

// One load in this process: prints the time and the peak memory.
int LoadOnce(const QString &p_strPath)
{
    TXMLCustomSrc loaded;
    TSourceTree tree;
    tree.AddChild(nullptr, {QStringLiteral("Source root"), QString(), -1, true});
    QElapsedTimer timer;
    timer.start();
    loaded.LoadFromXMLFile(p_strPath, tree);
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%.1f %ld %lld\n", ms, ImagePeakKiB(), static_cast<long long>(loaded.Sources().size()));
    return 0;
}

// Writes the large plugin and loads it in a child process, so that the
// peak memory is the load's alone.
int LargeFile(const QString &p_strDir)
{
    const QString path = p_strDir + QStringLiteral("/large.xml");
    {
        TXMLCustomSrc model;
        TSourceTree tree;
        Build(model, tree, kLeavesLarge);
        model.SaveToXMLFile(path, tree);
    }
    const double mib = QFileInfo(path).size() / 1048576.0;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load"), path});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "large load failed: %s\n", child.readAllStandardError().constData());
        return 1;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    const double ms = figures.value(0).toDouble();
    const double peak = figures.value(1).toDouble() / 1024.0;
    std::printf("large file: %.1f MiB, %s sources: load %.0f ms, peak memory %.0f MiB (%.1fx the file)\n", mib,
                figures.value(2).constData(), ms, peak, peak / mib);
    const double python = PythonParseMs(path, 1);
    if (python >= 0)
        std::printf("python3 xml.etree parse of the large file: %.0f ms (ours / python: %.2f)\n", python, ms / python);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        if (argc == 3 && std::strcmp(argv[1], "--load") == 0)
            return LoadOnce(QString::fromLocal8Bit(argv[2]));
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath(QStringLiteral("bench.xml"));
    try {
        TXMLCustomSrc model;
        TSourceTree tree;
        Build(model, tree, kLeaves);
        std::printf("sources: %lld, tree nodes: %d\n", static_cast<long long>(model.Sources().size()),
                    tree.TotalCount());
        // Wall time, and the CPU time of this process, which a machine
        // shared with other work inflates less.
        std::vector<double> saves, loads, cpus;
        for (int r = 0; r < runs; ++r) {
            const double cpuStart = CpuMs();
            QElapsedTimer timer;
            timer.start();
            model.SaveToXMLFile(path, tree);
            saves.push_back(timer.nsecsElapsed() / 1e6);

            TXMLCustomSrc loaded;
            TSourceTree loadedTree;
            loadedTree.AddChild(nullptr, {QStringLiteral("Source root"), QString(), -1, true});
            timer.restart();
            loaded.LoadFromXMLFile(path, loadedTree);
            loads.push_back(timer.nsecsElapsed() / 1e6);
            cpus.push_back(CpuMs() - cpuStart);
            if (loaded.Sources().size() != model.Sources().size()) {
                std::fprintf(stderr, "loaded %lld sources\n", static_cast<long long>(loaded.Sources().size()));
                return 1;
            }
        }
        const double save = *std::min_element(saves.begin(), saves.end());
        const double load = *std::min_element(loads.begin(), loads.end());
        std::printf("file size: %lld bytes\n", static_cast<long long>(QFileInfo(path).size()));
        std::printf("save: %.1f ms, load: %.1f ms, load + save: %.1f ms (best of %d; CPU time %.1f ms)\n", save, load,
                    save + load, runs, *std::min_element(cpus.begin(), cpus.end()));
        std::printf("peak memory: %.1f MiB\n", PeakKiB() / 1024.0);
        const double python = PythonParseMs(path, runs);
        if (python >= 0)
            std::printf("python3 xml.etree parse: %.1f ms; our load / that parse: %.2f\n", python, load / python);
        else
            std::printf("python3 not found: no comparison\n");
        return LargeFile(dir.path());
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

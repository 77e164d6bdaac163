// Saves and loads a plugin of 10,000 sources and prints the times and the
// peak memory. Usage: bench_plugin_xml [runs [file to write]]

#include "platform/Exception.h"
#include "plugin/XMLObjs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Ten virtual root folders, nine virtual folders in each, and 110 folder
// sources in each of those: 10,000 sources, three levels deep, each leaf
// with five folder entries (two of them registry keys) and five masks.
constexpr int kTop = 10;
constexpr int kMiddle = 9;
constexpr int kLeaves = 110;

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

void Build(TXMLCustomSrc &v_Model, TSourceTree &v_Tree)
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
            for (int l = 0; l < kLeaves; ++l) {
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath(QStringLiteral("bench.xml"));
    try {
        TXMLCustomSrc model;
        TSourceTree tree;
        Build(model, tree);
        std::printf("sources: %lld, tree nodes: %d\n", static_cast<long long>(model.Sources().size()),
                    tree.TotalCount());
        std::vector<double> saves, loads;
        for (int r = 0; r < runs; ++r) {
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
            if (loaded.Sources().size() != model.Sources().size()) {
                std::fprintf(stderr, "loaded %lld sources\n", static_cast<long long>(loaded.Sources().size()));
                return 1;
            }
        }
        const double save = *std::min_element(saves.begin(), saves.end());
        const double load = *std::min_element(loads.begin(), loads.end());
        std::printf("file size: %lld bytes\n", static_cast<long long>(QFileInfo(path).size()));
        std::printf("save: %.1f ms, load: %.1f ms, load + save: %.1f ms (best of %d)\n", save, load, save + load, runs);
        std::printf("peak memory: %.1f MiB\n", PeakKiB() / 1024.0);
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// Writes plugin files with the writer under test, each beside a JSON file
// that describes what it must hold, for check_plugin_xml.py to compare.

#include "PluginSamples.h"

#include "platform/Exception.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <cstdio>
#include <functional>

namespace {

// Writes the model's XML first and then the JSON of what that model and tree are expected to hold,
// so each sample has both files side by side. A JSON file that cannot be opened throws Exception,
// which main turns into exit code 1.
void WriteSample(const QString &p_strDir, const QString &p_strName, const TXMLCustomSrc &p_Model,
                 const TSourceTree &p_Tree)
{
    p_Model.SaveToXMLFile(p_strDir + QLatin1Char('/') + p_strName + QLatin1String(".xml"), p_Tree);
    QFile json(p_strDir + QLatin1Char('/') + p_strName + QLatin1String(".json"));
    if (!json.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("cannot write ") + json.fileName());
    json.write(QJsonDocument(pluginsamples::ExpectedContent(p_Model, p_Tree)).toJson());
}

// Each builder starts from an empty model and tree and fills both before they are written.
void WriteBuilt(const QString &p_strDir, const QString &p_strName,
                const std::function<void(TXMLCustomSrc &, TSourceTree &)> &p_Build)
{
    TXMLCustomSrc model;
    TSourceTree tree;
    p_Build(model, tree);
    WriteSample(p_strDir, p_strName, model, tree);
}

// Loads a file and writes it back under a new name.
void WriteReloaded(const QString &p_strDir, const QString &p_strSource, const QString &p_strName)
{
    TXMLCustomSrc model;
    TSourceTree tree;
    // The tree gets its root before loading, the same start the tree has before the load fills it.
    pluginsamples::AddRoot(tree);
    model.LoadFromXMLFile(p_strSource, tree);
    WriteSample(p_strDir, p_strName, model, tree);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exit codes: 2 for wrong usage, 1 when an Exception is thrown, 0 when all four samples are
    // written.
    if (argc != 3) {
        std::fprintf(stderr, "usage: plugin_samples <output folder> <fixture folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString fixtures = QString::fromLocal8Bit(argv[2]);
    try {
        WriteBuilt(dir, QStringLiteral("new"), pluginsamples::BuildNew);
        WriteBuilt(dir, QStringLiteral("full"), pluginsamples::BuildFull);
        // Must follow the "full" sample, since it reloads the full.xml just written to the output
        // folder.
        WriteReloaded(dir, dir + QLatin1String("/full.xml"), QStringLiteral("full-reloaded"));
        // This source comes from the fixture folder, not from this run's output.
        WriteReloaded(dir, fixtures + QLatin1String("/tolerance.xml"), QStringLiteral("tolerance-reloaded"));
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

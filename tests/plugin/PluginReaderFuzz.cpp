// libFuzzer target: an arbitrary byte string read as a plugin file, and,
// when it loads, written back and read again. Nothing may crash, hang, touch
// memory out of bounds or grow without bound; the reader's own exceptions
// are expected. A file that loads must survive its own round trip, and the
// file written must hold nothing that reading it again would not keep.

#include "platform/Exception.h"
#include "plugin/XMLObjs.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

TSourceTree &FreshTree(TSourceTree &v_Tree)
{
    v_Tree.Clear();
    v_Tree.AddChild(nullptr, {QStringLiteral("Source root"), QString(), -1, true});
    return v_Tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_Data, size_t p_nSize)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot create a temporary folder: %s", qPrintable(dir.errorString()));
    const QByteArray data(reinterpret_cast<const char *>(p_Data), static_cast<qsizetype>(p_nSize));
    TXMLCustomSrc model;
    TSourceTree tree;
    try {
        model.LoadFromXMLData(data, QStringLiteral("fuzz.xml"), FreshTree(tree));
    } catch (const Exception &) {
        return 0;
    }
    const QString path = dir.filePath(QStringLiteral("round-trip.xml"));
    try {
        model.SaveToXMLFile(path, tree);
    } catch (const Exception &) {
        // Texts XML cannot carry (a lone surrogate from a character
        // reference, say) are refused by the writer.
        return 0;
    }
    TXMLCustomSrc again;
    TSourceTree againTree;
    again.LoadFromXMLFile(path, FreshTree(againTree));
    if (again.SrcName() != model.SrcName() || again.Sources().size() != againTree.TotalCount() - 1 ||
        againTree.TotalCount() != tree.TotalCount())
        std::abort();
    // What the writer wrote is kept whole on reading, but for a path type
    // other than 0, which only the wizard drops.
    const qsizetype typeNotes = again.ExePathType() != 0 ? 1 : 0;
    if (again.NotKeptCount() != typeNotes || again.NotKept().size() != typeNotes)
        std::abort();
    return 0;
}

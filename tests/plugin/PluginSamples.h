#pragma once
// Plugins built in code for the plugin tests, the sample writer that feeds
// the independent checker, and a JSON description of what a plugin file
// must hold for a model and its tree.

#include "plugin/XMLObjs.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

namespace pluginsamples {

inline TSourceTreeNode *AddRoot(TSourceTree &v_Tree)
{
    return v_Tree.AddChild(nullptr, {QStringLiteral("Source root"), QString(), -1, true});
}

// Appends a source to the model and, when p_Parent is given, a node for it.
inline TXMLSource *AddSource(TXMLCustomSrc &v_Model, TSourceTree &v_Tree, TSourceTreeNode *p_Parent,
                             const QString &p_strName, TSourceType p_Type, TSourceTreeNode **v_Node = nullptr)
{
    auto *src = new TXMLSource;
    v_Model.Sources().append(src);
    src->SetName(p_strName);
    src->SetSrcType(p_Type);
    if (p_Parent) {
        TSourceTreeNode *node = v_Tree.AddChild(
            p_Parent, {p_strName, QString(), static_cast<int32_t>(v_Model.Sources().size() - 1), IsContainerSourceType(p_Type)});
        if (v_Node)
            *v_Node = node;
    }
    return src;
}

inline void AddFolder(TXMLSource *v_Src, const QString &p_strPath, bool p_bIsReg = false, bool p_bRecursive = false)
{
    auto *f = new TXMLFolder;
    v_Src->Folders().append(f);
    f->strPath = p_strPath;
    f->bIsReg = p_bIsReg;
    f->bIsRecursive = p_bRecursive;
}

inline void AddMask(TXMLFilterList &v_List, const QString &p_strMask, bool p_bFullPath = false)
{
    auto *f = new TXMLFilter;
    v_List.append(f);
    f->strMask = p_strMask;
    f->bFullPath = p_bFullPath;
}

inline void AddVar(TXMLCustomSrc &v_Model, const QString &p_strName, const QString &p_strValue, uint8_t p_nType)
{
    auto *v = new TXMLVar;
    v_Model.Vars().append(v);
    v->strName = p_strName;
    v->strValue = p_strValue;
    v->nType = p_nType;
}

// A new plugin: nothing but the GUID and the root node.
inline void BuildNew(TXMLCustomSrc &v_Model, TSourceTree &v_Tree)
{
    v_Model.SetSrcGUID(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    AddRoot(v_Tree);
}

// Every element kind, every escape, the three variable types, line breaks
// of every form, a virtual folder inside a virtual root folder, a tree
// order that differs from the list order and a removed source.
inline void BuildFull(TXMLCustomSrc &v_Model, TSourceTree &v_Tree)
{
    v_Model.SetSrcGUID(QStringLiteral("{8A1F0C2E-5B7D-4E3A-9C61-0F2B4D6E8A10}"));
    v_Model.SetSrcName(QStringLiteral("Tom & Jerry's <App> \"2\""));
    v_Model.SetExePath(QStringLiteral("C:\\Program Files\\App\\app.exe"));
    v_Model.SetExePathType(3);
    v_Model.SetMinVer(QStringLiteral("1.0"));
    v_Model.SetMaxVer(QStringLiteral("2.5\tbeta"));
    v_Model.SetAuthName(QStringLiteral("Zo\u00EB \u6771\u4EAC \U0001F600"));
    v_Model.SetAuthEmail(QStringLiteral("zoe@example.com"));
    v_Model.SetAuthWeb(QStringLiteral("https://example.com/?a=1&b=2"));
    AddVar(v_Model, QStringLiteral("AppData"), QStringLiteral("C:\\Users\\zoe\\AppData"), 0);
    AddVar(v_Model, QStringLiteral("Reg<Key>"), QStringLiteral("HKEY_CURRENT_USER\\Software\\App\\Path"), 1);
    AddVar(v_Model, QStringLiteral("a\"b'c&d\te\r\nf\ng\rh"), QStringLiteral("one\r\ntwo\nthree\rfour"), 2);

    TSourceTreeNode *root = AddRoot(v_Tree);
    TSourceTreeNode *groupNode = nullptr;
    TSourceTreeNode *rootGroupNode = nullptr;
    TSourceTreeNode *innerNode = nullptr;
    TSourceTreeNode *removedNode = nullptr;

    // List order: Documents, Removed, Group, Registry, Root group, Inner,
    // Deep. Tree order: Registry, Root group > Inner > Deep, Group >
    // Documents.
    TXMLSource *docs = AddSource(v_Model, v_Tree, nullptr, QStringLiteral("Documents & \"Stuff\" <'x'>"), srcFolder);
    AddFolder(docs, QStringLiteral("C:\\Docs & <Files>"));
    AddFolder(docs, QStringLiteral("HKEY_CURRENT_USER\\Software\\A&B \"q\""), true, true);
    AddFolder(docs, QStringLiteral("D:\\More\r\nLines"));
    AddMask(docs->IncludeFlts(), QStringLiteral("*.txt"));
    AddMask(docs->IncludeFlts(), QStringLiteral("*\\sub\\*.doc"), true);
    AddMask(docs->ExcludeFlts(), QStringLiteral("~*.tmp"));
    AddMask(docs->ExcludeFlts(), QStringLiteral("C:\\Docs\\cache\\*"), true);
    TXMLSource *removed = AddSource(v_Model, v_Tree, root, QStringLiteral("Removed"), srcFolder, &removedNode);
    AddFolder(removed, QStringLiteral("C:\\Gone"));
    AddSource(v_Model, v_Tree, nullptr, QStringLiteral("Group"), srcVirtualFolder);
    TXMLSource *reg = AddSource(v_Model, v_Tree, root, QStringLiteral("Registry"), srcRegistry);
    AddFolder(reg, QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\App"), true, false);
    AddFolder(reg, QStringLiteral("HKEY_CURRENT_USER\\Software\\App\tTabbed"), true, true);
    AddSource(v_Model, v_Tree, root, QStringLiteral("Root group"), srcVirtualRootFolder, &rootGroupNode);
    AddSource(v_Model, v_Tree, rootGroupNode, QStringLiteral("Inner"), srcVirtualFolder, &innerNode);
    TXMLSource *deep = AddSource(v_Model, v_Tree, innerNode, QStringLiteral("Deep"), srcFolder);
    AddFolder(deep, QString());
    // Group and Documents get their nodes after the others, so the tree
    // order differs from the list order.
    groupNode = v_Tree.AddChild(root, {QStringLiteral("Group"), QString(), 2, true});
    v_Tree.AddChild(groupNode, {docs->Name(), QString(), 0, false});
    v_Tree.DeleteNode(removedNode);
}

inline QJsonArray MasksToJson(const TXMLFilterList &p_List)
{
    QJsonArray result;
    for (const TXMLFilter *f : p_List)
        result.append(QJsonObject{{"mask", f->strMask}, {"fullpath", f->bFullPath}});
    return result;
}

// What the file must hold for this model and tree: sources in tree order,
// nested as the tree nests them; variables of types 0 and 2 alike.
inline QJsonObject ExpectedContent(const TXMLCustomSrc &p_Model, const TSourceTree &p_Tree)
{
    QJsonArray vars;
    for (const TXMLVar *v : p_Model.Vars())
        vars.append(QJsonObject{{"name", v->strName}, {"value", v->strValue}, {"reg", v->nType == 1}});

    std::function<QJsonArray(const TSourceTreeNode *)> sourcesBelow = [&](const TSourceTreeNode *p_Node) {
        QJsonArray result;
        for (int i = 0; p_Node && i < p_Node->ChildCount(); ++i) {
            const TSourceTreeNode *child = p_Node->Child(i);
            const TXMLSource *src = p_Model.Sources().at(child->Data.nSrcIndex);
            QJsonArray entries;
            QJsonArray includes;
            QJsonArray excludes;
            if (!IsContainerSourceType(src->SrcType())) {
                for (const TXMLFolder *f : src->Folders())
                    entries.append(QJsonObject{{"registry", f->bIsReg}, {"path", f->strPath}, {"recursive", f->bIsReg && f->bIsRecursive}});
                includes = MasksToJson(src->IncludeFlts());
                excludes = MasksToJson(src->ExcludeFlts());
            }
            result.append(QJsonObject{{"name", src->Name()},
                                      {"type", SourceTypeToStr(src->SrcType())},
                                      {"entries", entries},
                                      {"include", includes},
                                      {"exclude", excludes},
                                      {"children", sourcesBelow(child)}});
        }
        return result;
    };

    return QJsonObject{{"id", p_Model.SrcGUID()},
                       {"name", p_Model.SrcName()},
                       {"exepath", p_Model.ExePath()},
                       {"exepathtype", p_Model.ExePathType()},
                       {"minversion", p_Model.MinVer()},
                       {"maxversion", p_Model.MaxVer()},
                       {"author", QJsonObject{{"name", p_Model.AuthName()}, {"email", p_Model.AuthEmail()}, {"website", p_Model.AuthWeb()}}},
                       {"variables", vars},
                       {"sources", sourcesBelow(p_Tree.GetFirst())}};
}

} // namespace pluginsamples

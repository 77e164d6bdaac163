#pragma once
// The plugin file in memory, with its XML reader and writer.
//
// The lists hold plain pointers and own what they point to: an object
// appended to a list belongs to the list's owner, which frees it when it is
// destroyed (or when ClearLists empties a source). A source's position in
// Sources() is the index that the sources tree refers to.

#include "plugin/CommonTypes.h"
#include "plugin/SourceTree.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

class TXMLReader;
class TXMLWriter;
struct TXMLPluginContent;
struct TXMLStagedSource;

// One plugin variable. nType: 0 file or folder path, 1 registry value
// (strValue is then root, key path and value name joined by backslashes),
// 2 custom value. Only the registry kind is marked in the file.
class TXMLVar
{
public:
    QString strName;
    QString strValue;
    uint8_t nType = 0;
};

// One folder path, or one registry key path when bIsReg is set.
class TXMLFolder
{
public:
    QString strPath;
    bool bIsReg = false;
    bool bIsRecursive = false; // registry keys only: sub-keys are included
};

// One include or exclude mask.
class TXMLFilter
{
public:
    QString strMask;
    bool bFullPath = false; // matched against the full path, not the name
};

using TXMLVarList = QList<TXMLVar *>;
using TXMLFolderList = QList<TXMLFolder *>;
using TXMLFilterList = QList<TXMLFilter *>;

class TXMLSource
{
public:
    TXMLSource();
    virtual ~TXMLSource();
    TXMLSource(const TXMLSource &) = delete;
    TXMLSource &operator=(const TXMLSource &) = delete;

    const QString &Name() const { return f_strName; }
    void SetName(const QString &p_strValue) { f_strName = p_strValue; }
    TSourceType SrcType() const { return f_nType; }
    void SetSrcType(TSourceType p_Value) { f_nType = p_Value; }
    TXMLFolderList &Folders() { return f_lstFolders; }
    const TXMLFolderList &Folders() const { return f_lstFolders; }
    TXMLFilterList &IncludeFlts() { return f_lstIncludeFlts; }
    const TXMLFilterList &IncludeFlts() const { return f_lstIncludeFlts; }
    TXMLFilterList &ExcludeFlts() { return f_lstExcludeFlts; }
    const TXMLFilterList &ExcludeFlts() const { return f_lstExcludeFlts; }

    // Frees every folder entry and mask.
    void ClearLists();
    // Makes this source a copy of another: name, kind and fresh copies of
    // every folder entry and mask.
    void Assign(const TXMLSource &p_Source);
    // Takes the name and the kind from the start tag of a "source" element
    // the reader stands on; the loader adds the entries that follow.
    void LoadFromXMLNode(const TXMLReader &p_Node);
    // Writes the start of this source's element with its folder and mask
    // children. The element stays open: the caller writes the sources nested
    // below it and then closes it.
    void SaveToXML(TXMLWriter &p_xmlDoc) const;

private:
    QString f_strName;
    TSourceType f_nType = srcFolder;
    TXMLFolderList f_lstFolders;
    TXMLFilterList f_lstIncludeFlts;
    TXMLFilterList f_lstExcludeFlts;
};

using TXMLSourceList = QList<TXMLSource *>;

// Something a loaded file holds that saving the plugin will not write back:
// what it is (an element, an attribute of an element, a piece of text) and
// the line where it ends.
struct TXMLNotKept
{
    QString strWhat;
    qint64 nLine = 0;

    bool operator==(const TXMLNotKept &) const = default;
};
using TXMLNotKeptList = QList<TXMLNotKept>;

class TXMLCustomSrc
{
public:
    TXMLCustomSrc();
    virtual ~TXMLCustomSrc();
    TXMLCustomSrc(const TXMLCustomSrc &) = delete;
    TXMLCustomSrc &operator=(const TXMLCustomSrc &) = delete;

    const QString &SrcName() const { return f_strSrcName; }
    void SetSrcName(const QString &p_strValue) { f_strSrcName = p_strValue; }
    const QString &SrcGUID() const { return f_strSrcGUID; }
    void SetSrcGUID(const QString &p_strValue) { f_strSrcGUID = p_strValue; }
    const QString &MinVer() const { return f_strMinVer; }
    void SetMinVer(const QString &p_strValue) { f_strMinVer = p_strValue; }
    const QString &MaxVer() const { return f_strMaxVer; }
    void SetMaxVer(const QString &p_strValue) { f_strMaxVer = p_strValue; }
    const QString &AuthName() const { return f_strAuthName; }
    void SetAuthName(const QString &p_strValue) { f_strAuthName = p_strValue; }
    const QString &AuthEmail() const { return f_strAuthEmail; }
    void SetAuthEmail(const QString &p_strValue) { f_strAuthEmail = p_strValue; }
    const QString &AuthWeb() const { return f_strAuthWeb; }
    void SetAuthWeb(const QString &p_strValue) { f_strAuthWeb = p_strValue; }
    TXMLVarList &Vars() { return f_lstVars; }
    const TXMLVarList &Vars() const { return f_lstVars; }
    TXMLSourceList &Sources() { return f_lstSources; }
    const TXMLSourceList &Sources() const { return f_lstSources; }
    // Kept for the caller; neither read from nor written to the file.
    QStringList &RestoreDelPath() { return f_lstRestoreDelPath; }
    const QStringList &RestoreDelPath() const { return f_lstRestoreDelPath; }
    const QString &ExePath() const { return f_strExePath; }
    void SetExePath(const QString &p_strValue) { f_strExePath = p_strValue; }
    int32_t ExePathType() const { return f_nExePathType; }
    void SetExePathType(int32_t p_nValue) { f_nExePathType = p_nValue; }

    // Reads a plugin file into this (fresh) object and adds one node per
    // source below the tree's first top-level node. Raises Exception on any
    // failure; what was read before the failure stays in the object and the
    // tree.
    bool LoadFromXMLFile(const QString &p_strFileName, TSourceTree &p_vstTree);
    // The same for a file already in memory; p_strFileName only names it in
    // messages.
    bool LoadFromXMLData(const QByteArray &p_Data, const QString &p_strFileName, TSourceTree &p_vstTree);
    // What the last successful load met that a save will not write back, in
    // the order of the file, at most kMaxNotKept of them: elements the model
    // has no place for (with all they hold), attributes it does not know or
    // whose value it does not keep, text outside the texts it keeps, and an
    // executable path type other than 0 (kept here, but the wizard saves 0).
    // Nothing for a file this model wrote with a path type of 0.
    static constexpr int64_t kMaxNotKept = 100;
    const TXMLNotKeptList &NotKept() const { return f_lstNotKept; }
    // How many there were, beyond the bound too.
    int64_t NotKeptCount() const { return f_nNotKeptCount; }
    // Writes the plugin file, taking the sources and their nesting from the
    // tree below its first top-level node; sources without a node are not
    // written. The file is replaced only once the whole document is ready
    // and written; on any failure an existing file stays as it was. Raises
    // Exception on failure.
    bool SaveToXMLFile(const QString &p_strFileName, const TSourceTree &p_vstTree) const;

protected:
    // The reading steps take what one pass over the file gathered, so that
    // they apply it in their own order whatever the order in the file.
    void ReadAuthorInfo(TXMLPluginContent &p_CustomSourceNode);
    void ReadVariables(TXMLPluginContent &p_CustomSourceNode);
    void ReadSources(TXMLPluginContent &Doc, TSourceTree &p_vstTree);
    TSourceTreeNode *ReadSource(TXMLStagedSource &p_CurrNode, TSourceTree &p_vstTree, TSourceTreeNode *p_parentNode);
    void WriteSourceNodes(const TSourceTreeNode *p_Node, TXMLWriter &p_Writer) const;

private:
    bool LoadFromXMLDevice(QIODevice &p_Source, const QString &p_strFileName, TSourceTree &p_vstTree);

    QString f_strSrcName;
    QString f_strSrcGUID;
    QString f_strMinVer;
    QString f_strMaxVer;
    QString f_strAuthName;
    QString f_strAuthEmail;
    QString f_strAuthWeb;
    TXMLVarList f_lstVars;
    TXMLSourceList f_lstSources;
    QStringList f_lstRestoreDelPath;
    QString f_strExePath;
    int32_t f_nExePathType = 0;
    TXMLNotKeptList f_lstNotKept;
    int64_t f_nNotKeptCount = 0;
};

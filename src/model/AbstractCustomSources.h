#pragma once
// Base class of the custom-source providers. A provider describes what to
// back up for one application as tags: texts in angle brackets that stand
// for a folder, a file, a set of registry keys, or a virtual folder, file
// or root folder grouping other tags. A path written with tags joins tags
// and names with "\" and the provider knows how to turn each tag into a
// real path.
//
// On top of the provider's operations the base class keeps a tree of the
// provider's tags with their expansions, converts between tag paths and
// real paths in both directions (with default values per tag as a
// fallback), tells the kind of a tag path, groups source paths by "drive",
// and writes registry tags out as ".reg" files and imports them.

#include "common/SharedTypes.h"
#include "platform/Exception.h"
#include "platform/Lists.h"
#include "platform/RegistryApi.h"
#include "plugin/CommonTypes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

QUORVEX_DECLARE_EXCEPTION(ERegistryRootError, Exception);

class TOverrideItem;
class TSources;

// One level of the tag tree.
class TCustomSourceNode : public TObject
{
public:
    using TChildren = std::vector<std::unique_ptr<TCustomSourceNode>>;

    TCustomSourceNode();
    ~TCustomSourceNode() override;
    TCustomSourceNode(const TCustomSourceNode &) = delete;
    TCustomSourceNode &operator=(const TCustomSourceNode &) = delete;

    const QString &Name() const { return f_strName; }
    void SetName(const QString &p_strValue) { f_strName = p_strValue; }
    TSourceType SrcType() const { return f_nType; }
    void SetSrcType(TSourceType p_Value) { f_nType = p_Value; }
    const TChildren &Childrens() const { return f_lstChildren; }
    // Appends a child, which the node then owns.
    TCustomSourceNode *AddChild(std::unique_ptr<TCustomSourceNode> p_Child);
    void ClearChildren() { f_lstChildren.clear(); }
    TCustomSourceNode *Parent() const { return f_objParent; }
    void SetParent(TCustomSourceNode *p_Parent) { f_objParent = p_Parent; }
    TOverrideItem *OverrideFlt() const { return f_objOverrideFlt.get(); }
    // The node owns the item.
    void SetOverrideFlt(std::unique_ptr<TOverrideItem> p_Item);
    // The real path, environment variables expanded.
    const QString &ExpandedTag() const { return f_strExpandedTag; }
    void SetExpandedTag(const QString &p_strValue) { f_strExpandedTag = p_strValue; }
    // The real path with environment-variable references kept.
    const QString &ExpEnvTag() const { return f_strExpEnvTag; }
    void SetExpEnvTag(const QString &p_strValue) { f_strExpEnvTag = p_strValue; }
    // The tag path from the top; it ends in "\" for folders, virtual
    // folders and virtual root folders.
    const QString &FullPath() const { return f_strFullPath; }
    void SetFullPath(const QString &p_strValue) { f_strFullPath = p_strValue; }

private:
    QString f_strName;
    TSourceType f_nType = srcVirtualRootFolder;
    TChildren f_lstChildren;
    TCustomSourceNode *f_objParent = nullptr;
    std::unique_ptr<TOverrideItem> f_objOverrideFlt;
    QString f_strExpandedTag;
    QString f_strExpEnvTag;
    QString f_strFullPath;
};

class TCustomSourcesTree : public TObject
{
public:
    TCustomSourcesTree();
    ~TCustomSourcesTree() override;
    TCustomSourcesTree(const TCustomSourcesTree &) = delete;
    TCustomSourcesTree &operator=(const TCustomSourcesTree &) = delete;

    TCustomSourceNode *RootNode() const { return f_SrcRoot.get(); }

    // The node of a tag path. The search stops at a folder, file or virtual
    // file node even when components remain: they lie inside it.
    TCustomSourceNode *GetSrcNode(const QString &p_strPath, TCustomSourceNode *p_objParentNode) const;
    // The first node (depth first) whose expansion the real path begins
    // with; with p_bAddDelims the nodes the search starts at also match
    // their expansion with the angle brackets removed.
    TCustomSourceNode *GetSrcNodeByExpPath(const QString &p_strPath, TCustomSourceNode *p_objParentNode,
                                           bool p_bAddDelims) const;

private:
    std::unique_ptr<TCustomSourceNode> f_SrcRoot;
};

class TAbstractCustomSources : public TObject
{
public:
    TAbstractCustomSources();
    ~TAbstractCustomSources() override;
    TAbstractCustomSources(const TAbstractCustomSources &) = delete;
    TAbstractCustomSources &operator=(const TAbstractCustomSources &) = delete;

    // --- operations of the provider (pure ones must be overridden) ---
    virtual QString GetSourceTypeName() = 0;
    virtual QString GetDllName() { return f_strDLLName; }
    // Stores the name; the result stays empty.
    virtual QString SetDllName(const QString &p_strDllName);
    virtual QString GetAuthorName() { return f_strAuthorName; }
    virtual QString GetAuthorEmail() { return f_strAuthorEmail; }
    virtual QString GetAuthorWeb() { return f_strAuthorWeb; }
    virtual QString GetExePath() { return f_strExePath; }
    virtual int32_t GetExePathType() { return f_nExePathType; }
    virtual int32_t GetSourceCount() = 0;
    virtual QString GetSourceTag(int32_t p_nIndex) = 0;
    virtual int32_t GetRegistryCount() = 0;
    virtual QString GetRegistryTag(int32_t p_nIndex) = 0;
    virtual bool IsRegistryFile(const QString &p_strFileName) = 0;
    virtual TCustomSourcesType GetCustomSourcesType() = 0;
    // The relevant tag of the text is one of the provider's registry tags.
    virtual bool IntIsRegistryTag(const QString &p_strTag);
    virtual bool IntIsVirtualFolder(const QString &p_strTag) = 0;
    virtual bool IntIsVirtualFile(const QString &p_strTag) = 0;
    virtual bool IntIsVirtualRootFolder(const QString &p_strTag) = 0;
    // The provider's own expansion of a tag path.
    virtual QString IntExpandSourceTag(const QString &p_strTag, bool p_bExpandEnvString) = 0;
    // A tag path as a real path: default values first when asked, then the
    // tag tree, then the provider.
    virtual QString ExpandSourceTag(const QString &p_strTag, bool p_bExpandEnvString, bool p_TryDefaultValues);
    virtual QString GetSourceTypeId() = 0;
    virtual QString GetProdName() = 0;
    virtual TSources *GetSources() = 0;
    virtual QString GetCategory() { return f_strCategory; }
    // Writes the ".reg" file of a registry tag into the folder (or, with
    // p_bNameOnly, only names it); the file's path.
    virtual QString CreateRegFilesForTag(const QString &p_strTag, const QString &p_strFolderName,
                                         bool p_bNameOnly) = 0;
    // Imports the ".reg" file when it exists; false otherwise.
    virtual bool ImportRegFiles(const QString &p_strFileName);
    virtual bool TagHasChildNodes(const QString &p_strTag) = 0;
    // The tree's node decides when there is one, the provider otherwise.
    virtual bool IsRegistryTag(const QString &p_strTag);
    virtual bool DeleteAllRegistryKeys(bool p_bDeleteAll, const QStringList &p_lstRegFiles);
    virtual QStringList GetChildrenTags(const QString &p_strTag) = 0;
    virtual QStringList GetSourceTags() = 0;
    virtual QStringList GetTagValuesToSave() { return {}; }

    // --- operations of the base class ---
    // Builds the tag tree from the provider's tags; true.
    bool Initialize();
    const QString &GetVersion() const { return f_strVersion; }
    static bool IsSourceTag(const QString &p_strTag);
    bool IsVirtualFolder(const QString &p_strTag, bool p_bForceRefresh);
    bool IsVirtualFile(const QString &p_strTag, bool p_bForceRefresh);
    bool IsVirtualRootFolder(const QString &p_strTag);
    // The path up to and including its last ">".
    static QString ExtractAllTagsFromSource(const QString &p_strPath);
    // The path's last tag.
    static QString ExtractRelevantTagFromSource(const QString &p_strPath);
    // The path's first tag; empty when the path does not start with one.
    static QString ExtractTagFromSource(const QString &p_strPath);
    // A real path as a tag path (the path itself when no tag covers it).
    QString GetTagForSource(const QString &p_strPath, bool p_bAddDelims);
    QString GetSourceFileForTag(const QString &p_strTag, bool p_bExpandEnvString, bool p_bNameOnly,
                                bool p_TryDefaultValues);
    QString ExpandOldSourceTagForRestore(const QString &p_strTag);
    // The grouping prefix of a source path.
    QString GetDrive(const QString &p_strPath);
    // Exports the keys named by the lines into one ".reg" file; the file
    // name when at least one key was exported, else empty. A line is a key
    // path, optionally followed by "=" and "...Recursiv" (all levels),
    // "...Nerecursiv" (the key's own values) or value names separated by
    // ",", and then by "|" and sub-key names to leave out. With
    // INVALID_ROOT_KEY (common/CvRegistry.h) as the root, the key path's
    // first component names the root ("HKEY_LOCAL_MACHINE" or "HKLM" and
    // the like); an unknown root raises ERegistryRootError before anything
    // is written.
    QString CreateRegFile(const QStringList &p_lstKeys, win::HKEY p_rootKey, const QString &p_strFileName,
                          bool p_bForceAppend);

    TCustomSourcesTree &CustomSrcTree() const { return *f_CustomSrcTree; }
    TSources &Sources() const { return *f_Sources; }
    // name=value lines: the default real path (value) of a tag path (name).
    TStringList &DefaultTagValues() const { return *f_lstDefaultTagValues; }
    const QString &MinAppVer() const { return f_strMinAppVersion; }
    const QString &MaxAppVer() const { return f_strMaxAppVersion; }

protected:
    // The long form of the expanded temporary folder, where registry tags
    // are written.
    static QString TempFolder();
    TCustomSourceNode *FindNode(const QString &p_strTag) const;

    std::unique_ptr<TCustomSourcesTree> f_CustomSrcTree;
    std::unique_ptr<TSources> f_Sources;
    std::unique_ptr<TStringList> f_lstDefaultTagValues;
    QString f_strDLLName;
    QString f_strVersion;
    QString f_strMinAppVersion;
    QString f_strMaxAppVersion;
    QString f_strCategory;
    QString f_strAuthorName;
    QString f_strAuthorEmail;
    QString f_strAuthorWeb;
    QString f_strExePath;
    int32_t f_nExePathType = 0;

private:
    void BuildLevel(TCustomSourceNode &p_Node, const QString &p_strParentTag, bool p_bTopLevel, int p_nDepth);
};

// Exports a key (with the levels, value and sub-key lists and append flag
// given) into a ".reg" file; false when the key does not open.
bool ExportRegistryKeyToFile(win::HKEY p_RootKey, const QString &p_strKey, const QString &p_strFileName,
                             const QStringList *p_lstExcludeKeys, const QStringList *p_lstIncludeValues,
                             bool p_bAppend, int p_nLevels);
// Imports a ".reg" file into the registry.
void ImportRegistryFile(const QString &p_strFileName);

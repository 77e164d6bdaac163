/*
 * Maps custom-source tags, which are texts in angle brackets such as <A>\sub, to real paths and
 * back; the concrete provider supplies the tags and their expansions through virtual methods.
 * Initialize builds a tree of TCustomSourceNode from the provider's top-level and child tags,
 * storing each node's type, full path and expansions. The Is queries, ExpandSourceTag and
 * GetTagForSource read that tree first and ask the provider only when no node matches. The tree
 * starts empty, so before Initialize every answer comes from the provider. Registry tags expand to
 * exported files: CreateRegFile parses key lines and exports each key through TCvRegistry.
 */
#include "model/AbstractCustomSources.h"

#include "common/CvRegistry.h"
#include "common/FileNameUtilities.h"
#include "common/FileUtils.h"
#include "common/IntList.h"
#include "model/SourcesClass.h"
#include "platform/PathUtils.h"

namespace {

const QString kDelim = QStringLiteral("\\");
const QString kDoubleDelim = QStringLiteral("\\\\");
const QString kRegistries = QStringLiteral("<Registries>");
const QString kVirtualFiles = QStringLiteral("<Virtual Files>");
const QString kOutlookExpressId = QStringLiteral("{F0564FA0-A794-4782-8098-CE7B51D1DAD1}");
// These are the rule markers after '=' in a key line, compared exactly: the first exports the key
// with all its sub-levels, the second exports only its own level.
const QString kRecursive = QStringLiteral("...Recursiv");
const QString kNotRecursive = QStringLiteral("...Nerecursiv");

// A provider handing out tags that contain themselves would otherwise build
// the tree forever.
constexpr int kMaxTreeDepth = 64;

QString WithoutTrailingDelim(const QString &p_strText)
{
    return win::ExcludeTrailingPathDelimiter(p_strText);
}

// Every occurrence of p_strOld (without trailing delimiter) replaced by
// p_strNew (likewise); an empty text to find replaces nothing.
QString ReplaceTagText(const QString &p_strText, const QString &p_strOld, const QString &p_strNew,
                       Qt::CaseSensitivity p_Case)
{
    const QString from = WithoutTrailingDelim(p_strOld);
    if (from.isEmpty())
        return p_strText;
    QString result = p_strText;
    return result.replace(from, WithoutTrailingDelim(p_strNew), p_Case);
}

// "\\" folded to "\", then a leading "\" doubled again, so a network path
// keeps its two leading delimiters.
QString FoldDelimiters(QString p_strText)
{
    // For example, C:\\Data becomes C:\Data, while \\srv\share first loses one leading delimiter
    // and then gets it back.
    p_strText.replace(kDoubleDelim, kDelim);
    if (p_strText.startsWith(kDelim))
        p_strText.prepend(kDelim);
    return p_strText;
}

// The first "\"-separated component removed.
QString WithoutFirstComponent(const QString &p_strText)
{
    QString rest = p_strText;
    // CutFirstToken returns the first component and leaves the remainder in its argument, and the
    // remainder is what is kept here.
    CutFirstToken(rest, kDelim);
    return rest;
}

// The root a key line names, by its full or its usual short name. An
// unknown name raises: exporting some other root instead would back up the
// wrong branch without a word.
win::HKEY RootFromName(const QString &p_strName, const QString &p_strLine)
{
    struct TRoot {
        const char *pName;
        const char *pShort;
        win::HKEY hKey;
    };
    static const TRoot kRoots[] = {
        {"HKEY_CLASSES_ROOT", "HKCR", win::HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_USER", "HKCU", win::HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", "HKLM", win::HKEY_LOCAL_MACHINE},
        {"HKEY_USERS", "HKU", win::HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", "HKCC", win::HKEY_CURRENT_CONFIG},
    };
    // Either form matches in any case, so hklm, HKLM and HKEY_LOCAL_MACHINE all name the same
    // root.
    for (const TRoot &root : kRoots)
        if (p_strName.compare(QLatin1String(root.pName), Qt::CaseInsensitive) == 0 ||
            p_strName.compare(QLatin1String(root.pShort), Qt::CaseInsensitive) == 0)
            return root.hKey;
    throw ERegistryRootError(
        QStringLiteral("Unknown registry root \"%1\" in the key line \"%2\"").arg(p_strName, p_strLine));
}

QStringList SplitCommaList(const QString &p_strText)
{
    QStringList items;
    SplitStringToList(p_strText, QStringLiteral(","), items, false);
    return items;
}

} // namespace

// --- registry backup ---------------------------------------------------------

bool ExportRegistryKeyToFile(win::HKEY p_RootKey, const QString &p_strKey, const QString &p_strFileName,
                             const QStringList *p_lstExcludeKeys, const QStringList *p_lstIncludeValues,
                             bool p_bAppend, int p_nLevels)
{
    TCvRegistry registry;
    registry.SetRootKey(p_RootKey);
    // Only a key that cannot be opened gives false; once the key is open, the export runs and true
    // is returned.
    if (!registry.OpenKey(p_strKey, false))
        return false;
    registry.ExportKey(p_strFileName, p_nLevels, p_bAppend, p_lstIncludeValues, p_lstExcludeKeys);
    registry.CloseKey();
    return true;
}

void ImportRegistryFile(const QString &p_strFileName)
{
    TCvRegistry registry;
    registry.ImportRegFile(p_strFileName);
}

// --- TCustomSourceNode -------------------------------------------------------

TCustomSourceNode::TCustomSourceNode() = default;

TCustomSourceNode::~TCustomSourceNode() = default;

// The node takes ownership of the child and becomes its parent; the returned pointer stays owned
// by the child list.
TCustomSourceNode *TCustomSourceNode::AddChild(std::unique_ptr<TCustomSourceNode> p_Child)
{
    p_Child->SetParent(this);
    f_lstChildren.push_back(std::move(p_Child));
    return f_lstChildren.back().get();
}

void TCustomSourceNode::SetOverrideFlt(std::unique_ptr<TOverrideItem> p_Item)
{
    f_objOverrideFlt = std::move(p_Item);
}

// --- TCustomSourcesTree ------------------------------------------------------

TCustomSourcesTree::TCustomSourcesTree() : f_SrcRoot(std::make_unique<TCustomSourceNode>()) {}

TCustomSourcesTree::~TCustomSourcesTree() = default;

// With no parent node, each top-level node is tried in turn. Otherwise the first path component
// must equal the node's name after lowercasing both, and the rest of the path is passed on to the
// children.
TCustomSourceNode *TCustomSourcesTree::GetSrcNode(const QString &p_strPath, TCustomSourceNode *p_objParentNode) const
{
    if (!p_objParentNode) {
        for (const auto &child : f_SrcRoot->Childrens())
            if (TCustomSourceNode *node = GetSrcNode(p_strPath, child.get()))
                return node;
        return nullptr;
    }
    QString rest = p_strPath;
    const QString first = CutFirstToken(rest, kDelim);
    if (QString::localeAwareCompare(first.toLower(), p_objParentNode->Name().toLower()) != 0)
        return nullptr;
    const TSourceType type = p_objParentNode->SrcType();
    // A folder, file or virtual file node ends the descent, so any deeper path resolves to it:
    // <Docs>\a\b returns the <Docs> node when <Docs> is a folder.
    if (rest.isEmpty() || type == srcFolder || type == srcFile || type == srcVirtualFile)
        return p_objParentNode;
    for (const auto &child : p_objParentNode->Childrens())
        if (TCustomSourceNode *node = GetSrcNode(rest, child.get()))
            return node;
    return nullptr;
}

namespace {

TCustomSourceNode *SearchByExpPath(const QString &p_strPath, TCustomSourceNode *p_Node, bool p_bAddDelims)
{
    const QString expanded = p_Node->ExpandedTag();
    // A node without an expansion names no real path.
    if (!expanded.isEmpty()) {
        // Both sides get a trailing delimiter before the prefix test, so the expansion C:\Data
        // matches C:\Data and C:\Data\x but not C:\Database.
        if (win::IncludeTrailingPathDelimiter(p_strPath)
                .startsWith(win::IncludeTrailingPathDelimiter(expanded), Qt::CaseInsensitive))
            return p_Node;
        // The form without brackets is tried only on the node where the search starts, because
        // children are searched with this option off.
        if (p_bAddDelims) {
            QString bare = expanded;
            bare.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
            if (!bare.isEmpty() && p_strPath.startsWith(bare, Qt::CaseInsensitive))
                return p_Node;
        }
    }
    // The search is depth first with each node checked before its children, so the highest node
    // whose expansion prefixes the path wins.
    for (const auto &child : p_Node->Childrens())
        if (TCustomSourceNode *node = SearchByExpPath(p_strPath, child.get(), false))
            return node;
    return nullptr;
}

} // namespace

TCustomSourceNode *TCustomSourcesTree::GetSrcNodeByExpPath(const QString &p_strPath,
                                                           TCustomSourceNode *p_objParentNode,
                                                           bool p_bAddDelims) const
{
    if (p_objParentNode)
        return SearchByExpPath(p_strPath, p_objParentNode, p_bAddDelims);
    for (const auto &child : f_SrcRoot->Childrens())
        if (TCustomSourceNode *node = SearchByExpPath(p_strPath, child.get(), p_bAddDelims))
            return node;
    return nullptr;
}

// --- TAbstractCustomSources ----------------------------------------------------

TAbstractCustomSources::TAbstractCustomSources()
    : f_CustomSrcTree(std::make_unique<TCustomSourcesTree>()), f_Sources(std::make_unique<TSources>()),
      f_lstDefaultTagValues(std::make_unique<TStringList>())
{
}

TAbstractCustomSources::~TAbstractCustomSources() = default;

QString TAbstractCustomSources::SetDllName(const QString &p_strDllName)
{
    f_strDLLName = p_strDllName;
    return QString();
}

QString TAbstractCustomSources::TempFolder()
{
    return ToLongPathName(ExpandEnvironmentPath(QStringLiteral("%TEMP%")));
}

TCustomSourceNode *TAbstractCustomSources::FindNode(const QString &p_strTag) const
{
    return f_CustomSrcTree->GetSrcNode(p_strTag, nullptr);
}

bool TAbstractCustomSources::Initialize()
{
    // The tree is rebuilt from scratch each time, so answers read from nodes reflect the provider
    // as it was at the last Initialize.
    TCustomSourceNode *root = f_CustomSrcTree->RootNode();
    root->ClearChildren();
    BuildLevel(*root, QString(), true, 0);
    return true;
}

void TAbstractCustomSources::BuildLevel(TCustomSourceNode &p_Node, const QString &p_strParentTag, bool p_bTopLevel,
                                        int p_nDepth)
{
    // Tags below this depth are left out of the tree.
    if (p_nDepth >= kMaxTreeDepth)
        return;
    QStringList tags;
    if (p_bTopLevel) {
        GetSources(); // lets the provider prepare its sources before it lists tags
        tags = GetSourceTags();
    } else {
        tags = GetChildrenTags(p_strParentTag);
    }
    for (const QString &tag : tags) {
        if (tag.isEmpty())
            continue;
        // Child tags are relative to their parent: parent <A> and child Sub give <A>\Sub.
        const QString fullTag = p_bTopLevel ? tag : win::IncludeTrailingPathDelimiter(p_strParentTag) + tag;
        auto node = std::make_unique<TCustomSourceNode>();
        node->SetName(tag);
        TSourceType type = srcFolder;
        // The provider's tests run in this order, and the first one that accepts the tag decides;
        // a tag that none accepts becomes a plain folder.
        if (IntIsRegistryTag(fullTag))
            type = srcRegistry;
        else if (IntIsVirtualFolder(fullTag))
            type = srcVirtualFolder;
        else if (IntIsVirtualFile(fullTag))
            type = srcVirtualFile;
        else if (IntIsVirtualRootFolder(fullTag))
            type = srcVirtualRootFolder;
        node->SetSrcType(type);
        const bool folderLike = type == srcFolder || type == srcVirtualFolder || type == srcVirtualRootFolder;
        // Folder-like nodes keep a trailing delimiter on their full path, and ReplaceTagText drops
        // it again when the path is used as the text to find.
        node->SetFullPath(folderLike ? win::IncludeTrailingPathDelimiter(fullTag) : fullTag);
        if (type == srcRegistry)
            node->SetExpEnvTag(CreateRegFilesForTag(fullTag, TempFolder(), true));
        else
            node->SetExpEnvTag(IntExpandSourceTag(fullTag, false));
        node->SetExpandedTag(ExpandEnvironmentPath(node->ExpEnvTag()));
        TCustomSourceNode *added = p_Node.AddChild(std::move(node));
        // The children's tags are requested with this node's full tag, one level deeper.
        BuildLevel(*added, fullTag, false, p_nDepth + 1);
    }
}

bool TAbstractCustomSources::IsSourceTag(const QString &p_strTag)
{
    // Only the first character is checked, so any text starting with '<' counts as a tag.
    return p_strTag.startsWith(QLatin1Char('<'));
}

QString TAbstractCustomSources::ExtractAllTagsFromSource(const QString &p_strPath)
{
    // Returns everything up to the last '>': <A>\<B>\f.txt gives <A>\<B>, and a text without '>'
    // gives an empty string.
    return p_strPath.left(p_strPath.lastIndexOf(QLatin1Char('>')) + 1);
}

QString TAbstractCustomSources::ExtractRelevantTagFromSource(const QString &p_strPath)
{
    // Returns the last tag in the text: <A>\<B>\f gives <B>, and a '<' without a closing '>' gives
    // the rest of the text.
    const qsizetype open = p_strPath.lastIndexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = p_strPath.indexOf(QLatin1Char('>'), open);
        return close >= 0 ? p_strPath.mid(open, close - open + 1) : p_strPath.mid(open);
    }
    // No tag at all: a text that equals no tag.
    const qsizetype close = p_strPath.indexOf(QLatin1Char('>'));
    return p_strPath.left(close >= 0 ? close + 2 : 1);
}

QString TAbstractCustomSources::ExtractTagFromSource(const QString &p_strPath)
{
    // Only a leading tag counts: <A>\f gives <A>, while C:\f or x<A>\f give an empty string.
    const qsizetype close = p_strPath.indexOf(QLatin1Char('>'));
    if (close < 0)
        return QString();
    const QString tag = p_strPath.left(close + 1);
    return IsSourceTag(tag) ? tag : QString();
}

bool TAbstractCustomSources::IntIsRegistryTag(const QString &p_strTag)
{
    // Only the last tag in the text is compared, ignoring case, against each of the provider's
    // registry tags.
    const QString tag = ExtractRelevantTagFromSource(p_strTag);
    if (tag.isEmpty())
        return false;
    const int32_t count = GetRegistryCount();
    for (int32_t i = 0; i < count; ++i)
        if (tag.compare(GetRegistryTag(i), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TAbstractCustomSources::IsRegistryTag(const QString &p_strTag)
{
    // A node found in the tree decides by its stored type. For a path below a folder node that
    // type is the folder's, so the answer is false.
    if (const TCustomSourceNode *node = FindNode(p_strTag))
        return node->SrcType() == srcRegistry;
    return IntIsRegistryTag(p_strTag);
}

bool TAbstractCustomSources::IsVirtualFolder(const QString &p_strTag, bool p_bForceRefresh)
{
    if (p_strTag.isEmpty())
        return false;
    // A forced refresh skips the tree and asks the provider directly.
    if (!p_bForceRefresh)
        if (const TCustomSourceNode *node = FindNode(p_strTag))
            return node->SrcType() == srcVirtualFolder;
    return IntIsVirtualFolder(p_strTag);
}

bool TAbstractCustomSources::IsVirtualFile(const QString &p_strTag, bool p_bForceRefresh)
{
    if (p_strTag.isEmpty())
        return false;
    if (!p_bForceRefresh)
        if (const TCustomSourceNode *node = FindNode(p_strTag))
            return node->SrcType() == srcVirtualFile;
    return IntIsVirtualFile(p_strTag);
}

bool TAbstractCustomSources::IsVirtualRootFolder(const QString &p_strTag)
{
    if (p_strTag.isEmpty())
        return false;
    if (const TCustomSourceNode *node = FindNode(p_strTag))
        return node->SrcType() == srcVirtualRootFolder;
    return IntIsVirtualRootFolder(p_strTag);
}

QString TAbstractCustomSources::ExpandSourceTag(const QString &p_strTag, bool p_bExpandEnvString,
                                                bool p_TryDefaultValues)
{
    if (p_strTag.isEmpty())
        return QString();
    // Three sources are tried in turn: a default value stored for the text's tag part, then a tree
    // node, then the provider.
    const QString tagsPart = ExtractAllTagsFromSource(p_strTag);
    if (p_TryDefaultValues) {
        QString value = f_lstDefaultTagValues->Values(tagsPart);
        if (!value.isEmpty()) {
            // Only this default value is expanded for environment variables on request; the tag
            // part it replaces matches in any case.
            if (p_bExpandEnvString)
                value = ExpandEnvironmentPath(value);
            return ReplaceTagText(p_strTag, tagsPart, value, Qt::CaseInsensitive);
        }
    }
    if (const TCustomSourceNode *node = FindNode(p_strTag))
        return ReplaceTagText(p_strTag, node->FullPath(), p_bExpandEnvString ? node->ExpandedTag() : node->ExpEnvTag(),
                              Qt::CaseInsensitive);
    // Without a node, a registry tag becomes an exported file and any other tag takes the
    // provider's expansion; this replacement matches case-sensitively, unlike the two above.
    const QString value = IsRegistryTag(p_strTag) ? CreateRegFilesForTag(tagsPart, TempFolder(), true)
                                                  : IntExpandSourceTag(tagsPart, p_bExpandEnvString);
    return ReplaceTagText(p_strTag, tagsPart, value, Qt::CaseSensitive);
}

bool TAbstractCustomSources::ImportRegFiles(const QString &p_strFileName)
{
    // A missing file gives false without touching the registry; otherwise the import runs and true
    // is returned.
    if (!FileExistsLong(p_strFileName))
        return false;
    ImportRegistryFile(p_strFileName);
    return true;
}

bool TAbstractCustomSources::DeleteAllRegistryKeys(bool p_bDeleteAll, const QStringList &p_lstRegFiles)
{
    (void)p_bDeleteAll;
    (void)p_lstRegFiles;
    return true;
}

QString TAbstractCustomSources::GetTagForSource(const QString &p_strPath, bool p_bAddDelims)
{
    // Works as the reverse of GetSourceFileForTag: a path under a node's expansion has that part
    // replaced by the node's full tag, so C:\Docs\a.txt under node <Docs> becomes <Docs>\a.txt. A
    // cstNone provider, a text that is already a tag, and a path that no node covers all come back
    // unchanged.
    if (GetCustomSourcesType() == cstNone || IsSourceTag(p_strPath))
        return p_strPath;
    QString result = p_strPath;
    if (const TCustomSourceNode *node = f_CustomSrcTree->GetSrcNodeByExpPath(p_strPath, nullptr, p_bAddDelims))
        result = ReplaceTagText(p_strPath, node->ExpandedTag(), node->FullPath(), Qt::CaseInsensitive);
    return result.isEmpty() ? p_strPath : result;
}

QString TAbstractCustomSources::GetSourceFileForTag(const QString &p_strTag, bool p_bExpandEnvString,
                                                    bool p_bNameOnly, bool p_TryDefaultValues)
{
    if (GetCustomSourcesType() == cstNone || !IsSourceTag(p_strTag))
        return p_strTag;
    QString result;
    // A registry tag exports a file through the provider unless only the name or a default value
    // is wanted; every result then has its delimiters folded.
    if (IsRegistryTag(p_strTag) && !p_bNameOnly && !p_TryDefaultValues)
        result = CreateRegFilesForTag(p_strTag, TempFolder(), false);
    else
        result = ExpandSourceTag(p_strTag, p_bExpandEnvString, p_TryDefaultValues);
    return FoldDelimiters(result);
}

QString TAbstractCustomSources::ExpandOldSourceTagForRestore(const QString &p_strTag)
{
    // Only texts that begin with a tag are rewritten; anything else is returned as given.
    if (!IsSourceTag(ExtractTagFromSource(WithoutTrailingDelim(p_strTag))))
        return p_strTag;
    QString tag = p_strTag;
    // The tag part is the whole text when it ends with '>', otherwise the tags in its folder part:
    // <A>\sub\f.txt gives <A>.
    QString tagPart = tag.endsWith(QLatin1Char('>'))
                          ? tag
                          : ExtractAllTagsFromSource(WithoutTrailingDelim(win::ExtractFilePath(tag)));
    // For this source type id, the first component is dropped from both the tag part and the text
    // before the lookup.
    if (GetSourceTypeId() == kOutlookExpressId) {
        tagPart = WithoutFirstComponent(tagPart);
        tag = WithoutFirstComponent(tag);
    }
    QString value = f_lstDefaultTagValues->Values(tagPart);
    // Only the part of the stored default value before its first '=' is used as the replacement.
    const qsizetype eq = value.indexOf(QLatin1Char('='));
    if (eq >= 0)
        value.truncate(eq);
    // An empty tag part leaves the text unchanged apart from delimiter folding.
    if (!tagPart.isEmpty())
        tag.replace(tagPart, value, Qt::CaseInsensitive);
    return FoldDelimiters(tag);
}

QString TAbstractCustomSources::GetDrive(const QString &p_strPath)
{
    QStringList components;
    SplitStringToList(p_strPath, kDelim, components, true);
    QString prefix;
    qsizetype k = 0;
    while (k < components.size() && IsVirtualFolder(prefix + components.at(k), false)) {
        prefix += components.at(k) + kDelim;
        ++k;
    }
    // A single-component text maps registry tags and virtual files to the fixed pseudo-drives
    // <Registries> and <Virtual Files>.
    if (!p_strPath.contains(QLatin1Char('\\'))) {
        if (IsRegistryTag(p_strPath))
            return kRegistries;
        if (IsVirtualFile(p_strPath, false))
            return kVirtualFiles;
    }
    const QString next = k < components.size() ? components.at(k) : QString();
    const QString soFar = prefix + next;
    if (!IsVirtualFile(soFar, false) && !IsRegistryTag(soFar))
        return soFar;
    return prefix;
}

// Each line reads root\key, optionally followed by =rule and a |sub-key list. The root part is
// present only when p_rootKey is INVALID_ROOT_KEY; otherwise that one root serves every line.
QString TAbstractCustomSources::CreateRegFile(const QStringList &p_lstKeys, win::HKEY p_rootKey,
                                              const QString &p_strFileName, bool p_bForceAppend)
{
    QString result;
    bool exported = false;
    // Every root is known before the first key is written, so that a bad
    // line leaves no half-made file behind.
    QList<win::HKEY> roots;
    for (const QString &line : p_lstKeys) {
        QString key = line.left(line.indexOf(QLatin1Char('=')));
        roots << (p_rootKey == INVALID_ROOT_KEY ? RootFromName(CutFirstToken(key, kDelim), line) : p_rootKey);
    }
    for (qsizetype nLine = 0; nLine < p_lstKeys.size(); ++nLine) {
        const QString &line = p_lstKeys[nLine];
        QString key = line;
        int levels = -1;
        QStringList includeValues;
        QStringList excludeKeys;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            key = line.left(eq);
            QString rule = line.mid(eq + 1);
            const qsizetype bar = rule.indexOf(QLatin1Char('|'));
            if (bar >= 0) {
                // The sub-keys to leave out follow '|' as a comma list.
                excludeKeys = SplitCommaList(rule.mid(bar + 1));
                rule.truncate(bar);
            }
            // The ...Recursiv marker keeps levels at -1, the same as a line without '=', while
            // ...Nerecursiv limits the export to one level.
            if (rule == kRecursive) {
                levels = -1;
            } else if (rule == kNotRecursive) {
                levels = 1;
            } else {
                // Value names come from the part before "|" only: the
                // sub-key list is not a value name.
                levels = 1;
                includeValues = SplitCommaList(rule);
            }
        }
        const win::HKEY root = roots[nLine];
        // The first pass cut the root component only from a copy, so it is cut from the key here
        // again.
        if (p_rootKey == INVALID_ROOT_KEY)
            CutFirstToken(key, kDelim);
        // The export compares the full paths of direct sub-keys; the line
        // names them by their own names.
        const QString keyPrefix = win::IncludeTrailingPathDelimiter(key);
        // For example, the line HKCU\Software\X=...Nerecursiv|A,B exports Software\X under HKCU
        // one level deep, leaving out Software\X\A and Software\X\B.
        for (QString &subKey : excludeKeys)
            if (!subKey.startsWith(keyPrefix, Qt::CaseInsensitive))
                subKey.prepend(keyPrefix);
        // Only the first successful export honours p_bForceAppend; every later one appends, so all
        // the lines end up in one file.
        const bool append = exported ? true : p_bForceAppend;
        if (ExportRegistryKeyToFile(root, key, p_strFileName, excludeKeys.isEmpty() ? nullptr : &excludeKeys,
                                    includeValues.isEmpty() ? nullptr : &includeValues, append, levels)) {
            exported = true;
            result = p_strFileName;
        }
    }
    // The result is the file name when at least one key was exported, and an empty string
    // otherwise.
    return result;
}

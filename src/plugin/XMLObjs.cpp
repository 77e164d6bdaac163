#include "plugin/XMLObjs.h"

#include "platform/Exception.h"
#include "platform/FileIdentity.h"
#include "plugin/XMLReader.h"
#include "plugin/XMLWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The comments the writer puts into every plugin file; a file read back
// holds them again after a save.
constexpr const char *kWrittenComments[] = {
    "Program unique ID (GUID)",
    "Program name",
    "Executable file path",
    "Minimum and maximum versions for which the backup was tested",
    "Information about the plugin author",
    "Variables used in the XML file",
    "If type=\"reg\" then the value will be read from the registry",
    "The backup sources",
};
enum TWrittenComment : size_t { wcId, wcName, wcExePath, wcVersions, wcAuthor, wcVariables, wcVariableType, wcSources };

QString MissingElement(const QString &p_strName)
{
    return QStringLiteral("Invalid XML file. No \"%1\" element found").arg(p_strName);
}

// The integer conversion the file format relies on: optional sign, decimal
// digits, or hexadecimal after "$" or "0x"; anything else (the empty text
// included) or a value outside 32 bits gives the default.
int32_t StrToIntDef(const QString &p_strText, int32_t p_nDefault)
{
    QString text = p_strText;
    bool negative = false;
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        negative = text.front() == QLatin1Char('-');
        text.remove(0, 1);
    }
    int base = 10;
    if (text.startsWith(QLatin1Char('$'))) {
        base = 16;
        text.remove(0, 1);
    } else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text.remove(0, 2);
    }
    if (text.isEmpty())
        return p_nDefault;
    for (const QChar c : text) {
        const bool digit = c.isDigit() && c.unicode() < 0x80;
        const bool hex = base == 16 && ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                        (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
        if (!digit && !hex)
            return p_nDefault;
    }
    bool ok = false;
    const qulonglong magnitude = text.toULongLong(&ok, base);
    if (!ok)
        return p_nDefault;
    if (base == 16) {
        // A hexadecimal text spells the 32 bits themselves.
        if (magnitude > 0xFFFFFFFFull)
            return p_nDefault;
        const auto bits = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
        return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
    }
    if (negative)
        return magnitude <= 0x80000000ull ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : p_nDefault;
    return magnitude <= 0x7FFFFFFFull ? static_cast<int32_t>(magnitude) : p_nDefault;
}

template <typename T>
void FreeItems(QList<T *> &v_List)
{
    qDeleteAll(v_List);
    v_List.clear();
}

} // namespace

// ---------------------------------------------------------------- TXMLSource

TXMLSource::TXMLSource() = default;

TXMLSource::~TXMLSource()
{
    ClearLists();
}

void TXMLSource::ClearLists()
{
    FreeItems(f_lstFolders);
    FreeItems(f_lstIncludeFlts);
    FreeItems(f_lstExcludeFlts);
}

void TXMLSource::Assign(const TXMLSource &p_Source)
{
    if (&p_Source == this)
        return;
    f_strName = p_Source.f_strName;
    f_nType = p_Source.f_nType;
    ClearLists();
    for (const TXMLFolder *folder : p_Source.f_lstFolders)
        f_lstFolders.append(new TXMLFolder(*folder));
    for (const TXMLFilter *filter : p_Source.f_lstIncludeFlts)
        f_lstIncludeFlts.append(new TXMLFilter(*filter));
    for (const TXMLFilter *filter : p_Source.f_lstExcludeFlts)
        f_lstExcludeFlts.append(new TXMLFilter(*filter));
}

void TXMLSource::LoadFromXMLNode(const TXMLReader &p_Node)
{
    f_strName = p_Node.Attribute(QLatin1StringView("name"));
    f_nType = StrToSourceType(p_Node.Attribute(QLatin1StringView("type")));
}

void TXMLSource::SaveToXML(TXMLWriter &p_xmlDoc) const
{
    p_xmlDoc.SetContext(QString());
    p_xmlDoc.StartElement("source");
    p_xmlDoc.TextAttribute("name", f_strName, "name of a source");
    p_xmlDoc.FixedAttribute("type", SourceTypeToStr(f_nType));
    if (IsContainerSourceType(f_nType))
        return;
    p_xmlDoc.SetContext(QStringLiteral("source \"%1\"").arg(f_strName));
    for (const TXMLFolder *folder : f_lstFolders) {
        if (folder->bIsReg) {
            p_xmlDoc.StartElement("registry");
            p_xmlDoc.TextAttribute("path", folder->strPath, "registry path");
            if (folder->bIsRecursive)
                p_xmlDoc.FixedAttribute("recursive", QStringLiteral("true"));
        } else {
            p_xmlDoc.StartElement("folder");
            p_xmlDoc.Text(folder->strPath, "folder path");
        }
        p_xmlDoc.EndElement();
    }
    auto writeFilters = [&p_xmlDoc](const TXMLFilterList &p_List, const char *p_szTag, const char *p_szField) {
        for (const TXMLFilter *filter : p_List) {
            p_xmlDoc.StartElement(p_szTag);
            if (filter->bFullPath)
                p_xmlDoc.FixedAttribute("type", QStringLiteral("fullpath"));
            p_xmlDoc.Text(filter->strMask, p_szField);
            p_xmlDoc.EndElement();
        }
    };
    writeFilters(f_lstIncludeFlts, "include", "include mask");
    writeFilters(f_lstExcludeFlts, "exclude", "exclude mask");
}

// ------------------------------------------------------------- TXMLCustomSrc

TXMLCustomSrc::TXMLCustomSrc() = default;

TXMLCustomSrc::~TXMLCustomSrc()
{
    FreeItems(f_lstVars);
    FreeItems(f_lstSources);
}

// What one pass over a plugin file gathers for the reading steps: the
// first element of each kind where the format looks for the first one,
// every variable and every source that the reading rules reach, sources in
// document order (a source before the sources nested in it).
struct TXMLStagedText
{
    bool bFound = false;
    QString strText;
};

struct TXMLStagedSource
{
    std::unique_ptr<TXMLSource> Source;
    int32_t nParent = -1; // index into TXMLPluginContent::Sources; -1: top level
    TSourceTreeNode *Node = nullptr;
};

struct TXMLPluginContent
{
    bool bRoot = false;
    TXMLStagedText Id, Name, ExePath, MinVer, MaxVer;
    QString strExePathType;
    bool bAuthor = false;
    TXMLStagedText AuthName, AuthEmail, AuthWeb;
    std::vector<std::unique_ptr<TXMLVar>> Vars;
    std::vector<TXMLStagedSource> Sources;
    TXMLNotKeptList NotKept;
    int64_t nNotKept = 0;
};

namespace {

// Walks the document once and fills a TXMLPluginContent. Each open element
// has a role that says what its children may be; the text of an element
// whose text is wanted is every piece of character data inside it, at any
// depth, in document order.
class TPluginLoader
{
public:
    TPluginLoader(TXMLReader &p_Reader, TXMLPluginContent &v_Content) : f_Reader(p_Reader), f_Content(v_Content) {}

    void Run()
    {
        while (f_Reader.ReadNext()) {
            switch (f_Reader.Token()) {
            case TXMLReader::tkStartElement:
                f_Stack.push_back(StartElement());
                if (f_Stack.back().role != Role::Dropped)
                    NoteNamespaceDeclarations();
                break;
            case TXMLReader::tkComment:
                // A comment of one's own is not written back; the writer's
                // own comments are.
                if (f_Stack.empty() || f_Stack.back().role != Role::Dropped) {
                    const QString text = f_Reader.Text().trimmed().toString();
                    if (std::none_of(std::begin(kWrittenComments), std::end(kWrittenComments),
                                     [&text](const char *p_szWritten) { return text == QLatin1String(p_szWritten); }))
                        NotKept(QStringLiteral("comment \"%1\"").arg(Shortened(text)));
                }
                break;
            case TXMLReader::tkEndElement:
                if (f_Text && f_Reader.Depth() == f_nTextDepth)
                    f_Text = nullptr;
                f_Stack.pop_back();
                break;
            case TXMLReader::tkCharacters:
                if (f_Text) {
                    // Most texts come in one piece: sized exactly.
                    if (f_Text->isEmpty())
                        *f_Text = f_Reader.Text().toString();
                    else
                        f_Text->append(f_Reader.Text());
                } else if (!f_Stack.empty() && f_Stack.back().role != Role::Dropped && !IsBlank(f_Reader.Text())) {
                    // Layout between elements is not content; any other
                    // text here has no place in the model.
                    const QStringView all = f_Reader.Text();
                    const QString text = all.trimmed().toString();
                    // The reader stands where the text ends: the note gives
                    // the line where it starts.
                    const qsizetype lead = all.indexOf(text.front());
                    const qint64 line = f_Reader.Line() - all.sliced(lead).count(u'\n');
                    NotKept(QStringLiteral("text \"%1\"").arg(Shortened(text)), line);
                }
                break;
            }
        }
    }

private:
    // Other: an element whose text is gathered, or the root of a file that
    // is no plugin. Dropped: an element the model has no place for, with
    // everything inside it. Leaf: a kept element inside which the model
    // keeps nothing.
    enum class Role : uint8_t { Other, Dropped, Leaf, Root, Author, Variables, Sources, Source };
    struct Frame {
        Role role;
        int32_t source; // the staged source of a Source frame
    };

    static constexpr qsizetype kShownText = 40;

    static QString Shortened(const QString &p_strText)
    {
        return p_strText.size() > kShownText ? p_strText.left(kShownText) + QStringLiteral("...") : p_strText;
    }

    // The writer declares no namespaces: a declaration the file makes on an
    // element that is kept goes.
    void NoteNamespaceDeclarations()
    {
        const QXmlStreamNamespaceDeclarations declarations = f_Reader.NamespaceDeclarations();
        for (const QXmlStreamNamespaceDeclaration &declaration : declarations) {
            const QString name = declaration.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                                : QStringLiteral("xmlns:") + declaration.prefix();
            NotKept(QStringLiteral("namespace declaration \"%1\" of \"%2\"").arg(name, f_Reader.Name()));
        }
    }

    static bool IsBlank(QStringView p_Text)
    {
        for (const QChar c : p_Text)
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return false;
        return true;
    }

    void NotKept(QString p_strWhat, qint64 p_nLine = -1)
    {
        // Counted all, kept up to a bound: a file of nothing but unknown
        // elements must not cost a note each.
        if (f_Content.nNotKept++ < TXMLCustomSrc::kMaxNotKept)
            f_Content.NotKept.append({std::move(p_strWhat), p_nLine < 0 ? f_Reader.Line() : p_nLine});
    }

    // Notes the element the reader stands on as one the model has no place
    // for; what lies inside it is not looked at.
    Frame Drop(QStringView p_Tag)
    {
        NotKept(QStringLiteral("element \"%1\"").arg(p_Tag));
        return {Role::Dropped, -1};
    }

    void NoteAttribute(QStringView p_Tag, QStringView p_Name)
    {
        NotKept(QStringLiteral("attribute \"%1\" of \"%2\"").arg(p_Name, p_Tag));
    }

    // Notes every attribute of the element that is not one of p_Known; an
    // attribute of p_Known whose value p_Kept refuses is noted as well.
    template <typename Check>
    void CheckAttributes(QStringView p_Tag, std::initializer_list<QLatin1StringView> p_Known, Check p_Kept)
    {
        const QXmlStreamAttributes attributes = f_Reader.Attributes();
        for (const QXmlStreamAttribute &attribute : attributes) {
            const QStringView name = attribute.qualifiedName();
            const bool known = std::find(p_Known.begin(), p_Known.end(), name) != p_Known.end();
            if (!known || !p_Kept(name, attribute.value()))
                NoteAttribute(p_Tag, name);
        }
    }

    void CheckNoAttributes(QStringView p_Tag)
    {
        CheckAttributes(p_Tag, {}, [](QStringView, QStringView) { return true; });
    }

    // Makes the element the one whose text is gathered; its children are
    // not looked at.
    Frame CollectText(QString *v_Target)
    {
        f_Text = v_Target;
        f_nTextDepth = f_Reader.Depth();
        return {Role::Other, -1};
    }

    Frame CollectFirst(TXMLStagedText &v_Text, QStringView p_Tag)
    {
        if (v_Text.bFound)
            return Drop(p_Tag);
        v_Text.bFound = true;
        CheckNoAttributes(p_Tag);
        return CollectText(&v_Text.strText);
    }

    Frame AddSource(int32_t p_nParent)
    {
        CheckAttributes(u"source", {QLatin1StringView("name"), QLatin1StringView("type")},
                        [](QStringView p_Name, QStringView p_Value) {
                            // A kind of another name is read, and written, as "file".
                            return p_Name != u"type" || StrToSourceType(p_Value.toString()) != srcFile
                                   || p_Value.compare(u"file", Qt::CaseInsensitive) == 0;
                        });
        TXMLStagedSource staged;
        staged.Source = std::make_unique<TXMLSource>();
        staged.Source->LoadFromXMLNode(f_Reader);
        staged.nParent = p_nParent;
        f_Content.Sources.push_back(std::move(staged));
        return {Role::Source, static_cast<int32_t>(f_Content.Sources.size() - 1)};
    }

    Frame StartElement()
    {
        const QStringView tag = f_Reader.Name();
        if (f_Stack.empty()) {
            f_Content.bRoot = tag == u"qzbsource";
            if (!f_Content.bRoot)
                return {Role::Other, -1};
            // The writer always writes version 1.0.
            CheckAttributes(tag, {QLatin1StringView("version")},
                            [](QStringView, QStringView p_Value) { return p_Value == u"1.0"; });
            return {Role::Root, -1};
        }
        const Frame parent = f_Stack.back();
        switch (parent.role) {
        case Role::Root:
            if (tag == u"id")
                return CollectFirst(f_Content.Id, tag);
            if (tag == u"name")
                return CollectFirst(f_Content.Name, tag);
            if (tag == u"exepath") {
                if (f_Content.ExePath.bFound)
                    return Drop(tag);
                f_Content.strExePathType = f_Reader.Attribute(QLatin1StringView("type"));
                // Kept by the model, but the wizard saves the type as 0.
                CheckAttributes(tag, {QLatin1StringView("type")},
                                [](QStringView, QStringView p_Value) { return p_Value == u"0"; });
                f_Content.ExePath.bFound = true;
                return CollectText(&f_Content.ExePath.strText);
            }
            if (tag == u"minversion")
                return CollectFirst(f_Content.MinVer, tag);
            if (tag == u"maxversion")
                return CollectFirst(f_Content.MaxVer, tag);
            if (tag == u"author" && !f_Content.bAuthor) {
                f_Content.bAuthor = true;
                CheckNoAttributes(tag);
                return {Role::Author, -1};
            }
            if (tag == u"variables" && !f_bVariables) {
                f_bVariables = true;
                CheckNoAttributes(tag);
                return {Role::Variables, -1};
            }
            if (tag == u"sources") {
                CheckNoAttributes(tag);
                return {Role::Sources, -1};
            }
            break;
        case Role::Author:
            if (tag == u"name")
                return CollectFirst(f_Content.AuthName, tag);
            if (tag == u"email")
                return CollectFirst(f_Content.AuthEmail, tag);
            if (tag == u"website")
                return CollectFirst(f_Content.AuthWeb, tag);
            break;
        case Role::Variables:
            if (tag == u"variable") {
                bool named = false;
                QString name = f_Reader.Attribute(QLatin1StringView("name"), &named);
                if (!named)
                    break;
                // Only the registry kind is marked; any other type is
                // written back without one.
                CheckAttributes(tag, {QLatin1StringView("name"), QLatin1StringView("type")},
                                [](QStringView p_Name, QStringView p_Value) {
                                    return p_Name != u"type" || p_Value == u"reg";
                                });
                auto var = std::make_unique<TXMLVar>();
                var->strName = std::move(name);
                var->nType = f_Reader.Attribute(QLatin1StringView("type")) == QLatin1StringView("reg") ? 1 : 0;
                QString *value = &var->strValue;
                f_Content.Vars.push_back(std::move(var));
                return CollectText(value);
            }
            break;
        case Role::Sources:
            if (tag == u"source")
                return AddSource(-1);
            break;
        case Role::Source: {
            TXMLSource *source = f_Content.Sources[static_cast<size_t>(parent.source)].Source.get();
            const TSourceType type = source->SrcType();
            if (type == srcVirtualFolder || type == srcVirtualRootFolder) {
                if (tag == u"source")
                    return AddSource(parent.source);
                break;
            }
            if (IsContainerSourceType(type))
                break;
            if (tag == u"folder") {
                CheckNoAttributes(tag);
                auto *folder = new TXMLFolder;
                source->Folders().append(folder);
                return CollectText(&folder->strPath);
            }
            if (tag == u"registry") {
                CheckAttributes(tag, {QLatin1StringView("path"), QLatin1StringView("recursive")},
                                [](QStringView p_Name, QStringView p_Value) {
                                    return p_Name != u"recursive" || p_Value.compare(u"true", Qt::CaseInsensitive) == 0
                                           || p_Value.compare(u"false", Qt::CaseInsensitive) == 0;
                                });
                auto *folder = new TXMLFolder;
                source->Folders().append(folder);
                folder->bIsReg = true;
                folder->strPath = f_Reader.Attribute(QLatin1StringView("path"));
                folder->bIsRecursive =
                    f_Reader.Attribute(QLatin1StringView("recursive")).compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0;
                return {Role::Leaf, -1};
            }
            if (tag == u"include" || tag == u"exclude") {
                CheckAttributes(tag, {QLatin1StringView("type")}, [](QStringView, QStringView p_Value) {
                    return p_Value.compare(u"fullpath", Qt::CaseInsensitive) == 0;
                });
                auto *filter = new TXMLFilter;
                (tag == u"include" ? source->IncludeFlts() : source->ExcludeFlts()).append(filter);
                filter->bFullPath =
                    f_Reader.Attribute(QLatin1StringView("type")).compare(QLatin1StringView("fullpath"), Qt::CaseInsensitive) == 0;
                return CollectText(&filter->strMask);
            }
            break;
        }
        case Role::Other:
            // Inside a gathered text: the text stays, the markup goes.
            if (f_Text)
                return Drop(tag);
            break;
        case Role::Leaf:
        case Role::Dropped:
            break;
        }
        if (parent.role == Role::Dropped || (parent.role == Role::Other && !f_Text))
            return {Role::Dropped, -1};
        return Drop(tag);
    }

    TXMLReader &f_Reader;
    TXMLPluginContent &f_Content;
    std::vector<Frame> f_Stack;
    QString *f_Text = nullptr;
    int f_nTextDepth = 0;
    bool f_bVariables = false;
};

} // namespace

bool TXMLCustomSrc::LoadFromXMLFile(const QString &p_strFileName, TSourceTree &p_vstTree)
{
    QFile file(p_strFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(p_strFileName), file.errorString()));
    return LoadFromXMLDevice(file, p_strFileName, p_vstTree);
}

bool TXMLCustomSrc::LoadFromXMLData(const QByteArray &p_Data, const QString &p_strFileName, TSourceTree &p_vstTree)
{
    QBuffer buffer;
    buffer.setData(p_Data);
    buffer.open(QIODevice::ReadOnly);
    return LoadFromXMLDevice(buffer, p_strFileName, p_vstTree);
}

bool TXMLCustomSrc::LoadFromXMLDevice(QIODevice &p_Source, const QString &p_strFileName, TSourceTree &p_vstTree)
{
    // The whole file is read before anything reaches the model, so a file
    // that is not well-formed leaves the model untouched.
    TXMLPluginContent content;
    {
        TXMLReader reader(p_Source, p_strFileName);
        TPluginLoader(reader, content).Run();
    }

    if (!content.bRoot)
        throw Exception(MissingElement(QStringLiteral("qzbsource")));
    auto take = [](TXMLStagedText &p_Text, const char *p_szTag, QString &v_Field) {
        if (!p_Text.bFound)
            throw Exception(MissingElement(QLatin1StringView(p_szTag)));
        v_Field = std::move(p_Text.strText);
    };
    take(content.Id, "id", f_strSrcGUID);
    take(content.Name, "name", f_strSrcName);
    if (content.ExePath.bFound) {
        f_strExePath = std::move(content.ExePath.strText);
        f_nExePathType = StrToIntDef(content.strExePathType, 0);
    } else {
        f_strExePath.clear();
        f_nExePathType = 0;
    }
    take(content.MinVer, "minversion", f_strMinVer);
    take(content.MaxVer, "maxversion", f_strMaxVer);
    ReadAuthorInfo(content);
    ReadVariables(content);
    ReadSources(content, p_vstTree);
    f_lstNotKept = std::move(content.NotKept);
    f_nNotKeptCount = content.nNotKept;
    return true;
}

void TXMLCustomSrc::ReadAuthorInfo(TXMLPluginContent &p_CustomSourceNode)
{
    if (!p_CustomSourceNode.bAuthor)
        throw Exception(MissingElement(QStringLiteral("author")));
    if (!p_CustomSourceNode.AuthName.bFound)
        throw Exception(QStringLiteral("Invalid XML file. No \"name\" element found for \"author\""));
    f_strAuthName = std::move(p_CustomSourceNode.AuthName.strText);
    if (p_CustomSourceNode.AuthEmail.bFound)
        f_strAuthEmail = std::move(p_CustomSourceNode.AuthEmail.strText);
    if (p_CustomSourceNode.AuthWeb.bFound)
        f_strAuthWeb = std::move(p_CustomSourceNode.AuthWeb.strText);
}

void TXMLCustomSrc::ReadVariables(TXMLPluginContent &p_CustomSourceNode)
{
    for (std::unique_ptr<TXMLVar> &var : p_CustomSourceNode.Vars)
        f_lstVars.append(var.release());
}

void TXMLCustomSrc::ReadSources(TXMLPluginContent &Doc, TSourceTree &p_vstTree)
{
    // Every source reached below a "sources" element of the root, in
    // document order, so a parent's node exists before its children's.
    TSourceTreeNode *rootNode = p_vstTree.GetFirst();
    for (TXMLStagedSource &staged : Doc.Sources) {
        TSourceTreeNode *parent =
            staged.nParent < 0 ? rootNode : Doc.Sources[static_cast<size_t>(staged.nParent)].Node;
        staged.Node = ReadSource(staged, p_vstTree, parent);
    }
}

TSourceTreeNode *TXMLCustomSrc::ReadSource(TXMLStagedSource &p_CurrNode, TSourceTree &p_vstTree,
                                           TSourceTreeNode *p_parentNode)
{
    TSourceTreeNode *node = p_vstTree.AddChild(p_parentNode);
    TXMLSource *src = p_CurrNode.Source.get();
    f_lstSources.append(p_CurrNode.Source.release());
    node->Data.nSrcIndex = static_cast<int32_t>(f_lstSources.size() - 1);
    node->Data.strName = src->Name();
    node->Data.bIsContainer = IsContainerSourceType(src->SrcType());
    return node;
}

bool TXMLCustomSrc::SaveToXMLFile(const QString &p_strFileName, const TSourceTree &p_vstTree) const
{
    TXMLWriter w;
    w.StartElement("qzbsource");
    w.FixedAttribute("version", QStringLiteral("1.0"));
    auto textElement = [&w](const char *p_szTag, const QString &p_strText, const char *p_szField) {
        w.StartElement(p_szTag);
        w.Text(p_strText, p_szField);
        w.EndElement();
    };
    w.Comment(kWrittenComments[wcId]);
    textElement("id", f_strSrcGUID, "plugin id");
    w.Comment(kWrittenComments[wcName]);
    textElement("name", f_strSrcName, "plugin name");
    w.Comment(kWrittenComments[wcExePath]);
    w.StartElement("exepath");
    w.FixedAttribute("type", QString::number(f_nExePathType));
    w.Text(f_strExePath, "executable path");
    w.EndElement();
    w.Comment(kWrittenComments[wcVersions]);
    textElement("minversion", f_strMinVer, "minimum version");
    textElement("maxversion", f_strMaxVer, "maximum version");
    w.Comment(kWrittenComments[wcAuthor]);
    w.StartElement("author");
    textElement("name", f_strAuthName, "author name");
    textElement("email", f_strAuthEmail, "author email");
    textElement("website", f_strAuthWeb, "author website");
    w.EndElement();
    w.Comment(kWrittenComments[wcVariables]);
    w.StartElement("variables");
    w.Comment(kWrittenComments[wcVariableType]);
    for (const TXMLVar *var : f_lstVars) {
        w.SetContext(QString());
        w.StartElement("variable");
        w.TextAttribute("name", var->strName, "name of a variable");
        if (var->nType == 1)
            w.FixedAttribute("type", QStringLiteral("reg"));
        w.SetContext(QStringLiteral("variable \"%1\"").arg(var->strName));
        w.Text(var->strValue, "value");
        w.EndElement();
    }
    w.SetContext(QString());
    w.EndElement();
    w.Comment(kWrittenComments[wcSources]);
    w.StartElement("sources");
    WriteSourceNodes(p_vstTree.GetFirst(), w);
    w.EndElement();
    const QByteArray bytes = w.Finish();

    // Written beside the target and renamed over it, so a failure at any
    // point leaves an existing file as it was.
    QSaveFile file(p_strFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        QString reason = file.errorString();
        const QFileInfo target(p_strFileName);
        if (!target.exists() || (target.isFile() && target.isWritable())) {
            // The target itself is fine: the new file that is built beside
            // it could not be made, so the user learns which folder is at
            // fault.
            const QFileInfo real = target.isSymLink() ? QFileInfo(target.symLinkTarget()) : target;
            reason = QStringLiteral("No new file can be created in the folder \"%1\". %2")
                         .arg(QDir::toNativeSeparators(real.absolutePath()), reason);
        }
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(p_strFileName), reason));
    }
    // The new file keeps the owner, group and mode of the one it replaces.
    if (!platform::TakeOverIdentity(int(file.handle()), QFile::encodeName(p_strFileName)))
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(p_strFileName), QString::fromLocal8Bit(std::strerror(errno))));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot write file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(p_strFileName), file.errorString()));
    return true;
}

void TXMLCustomSrc::WriteSourceNodes(const TSourceTreeNode *p_Node, TXMLWriter &p_Writer) const
{
    // Walks the tree in display order; an element stays open while the
    // nodes below its node are written, and closes when the walk climbs
    // back above it.
    int open = 0;
    TSourceTree::ForEachBelow(p_Node, [&](const TSourceTreeNode *p_Child, int p_nDepth) {
        for (; open > p_nDepth; --open)
            p_Writer.EndElement();
        const int32_t index = p_Child->Data.nSrcIndex;
        if (index < 0 || index >= f_lstSources.size())
            throw Exception(QStringLiteral("Cannot save the plugin file: the node \"%1\" refers to no source")
                                .arg(p_Child->Data.strName));
        f_lstSources.at(index)->SaveToXML(p_Writer);
        ++open;
    });
    for (; open > 0; --open)
        p_Writer.EndElement();
}

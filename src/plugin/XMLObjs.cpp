#include "plugin/XMLObjs.h"

#include "platform/Exception.h"
#include "plugin/XMLWriter.h"

#include <QDir>
#include <QDomNamedNodeMap>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A plugin nests sources a handful of levels deep; deeper documents are
// refused before they are built.
constexpr int kMaxElementDepth = 256;
// Upper bound on the characters one entity may expand to; a document that
// defines entities in terms of other entities fails fast instead of
// exhausting memory.
constexpr int kEntityExpansionLimit = 4096;

QString MissingElement(const QString &p_strName)
{
    return QStringLiteral("Invalid XML file. No \"%1\" element found").arg(p_strName);
}

// First child element with exactly this tag name.
QDomElement FirstChildNamed(const QDomNode &p_Parent, QLatin1String p_Tag)
{
    for (QDomNode n = p_Parent.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement() && n.nodeName() == p_Tag)
            return n.toElement();
    }
    return {};
}

// Concatenated text of every descendant text node (CDATA included);
// comments and processing instructions do not count. Walks without
// recursion.
QString TextContent(const QDomElement &p_Element)
{
    QDomNode first = p_Element.firstChild();
    if (first.isNull())
        return {};
    if (first.nextSibling().isNull() && first.isText())
        return first.nodeValue();
    QString result;
    QDomNode n = first;
    while (!n.isNull()) {
        if (n.isText()) {
            result += n.nodeValue();
        } else if (n.hasChildNodes()) {
            n = n.firstChild();
            continue;
        }
        while (n.nextSibling().isNull()) {
            n = n.parentNode();
            if (n.isNull() || n == p_Element)
                return result;
        }
        n = n.nextSibling();
    }
    return result;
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

[[noreturn]] void RaiseTooDeep()
{
    throw Exception(QStringLiteral("Invalid XML file. Elements are nested more than %1 levels deep").arg(kMaxElementDepth));
}

const char *FindText(const char *p_From, const char *p_End, const char *p_szText)
{
    const size_t n = std::strlen(p_szText);
    for (const char *p = p_From; p + n <= p_End; ++p) {
        p = static_cast<const char *>(std::memchr(p, p_szText[0], static_cast<size_t>(p_End - p)));
        if (!p || p + n > p_End)
            return p_End;
        if (std::memcmp(p, p_szText, n) == 0)
            return p + n;
    }
    return p_End;
}

// Skips to the end of a tag or declaration, ignoring '>' inside quotes and
// skipping comments and a bracketed internal subset.
const char *SkipMarkup(const char *p, const char *p_End)
{
    char quote = 0;
    int brackets = 0;
    for (; p < p_End; ++p) {
        const char c = *p;
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '<' && p_End - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            p = FindText(p + 4, p_End, "-->") - 1;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return p + 1;
        }
    }
    return p_End;
}

// Deepest element nesting of an ASCII-compatible document, found by a light
// scan of its markup: every '<' outside comments, CDATA, processing
// instructions and the document type starts a tag. Well-formedness is left
// to the parser; entities can add at most what their bounded expansion holds.
int MarkupDepth(const QByteArray &p_Data)
{
    const char *p = p_Data.constData();
    const char *end = p + p_Data.size();
    int depth = 0;
    int deepest = 0;
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!p || ++p >= end)
            break;
        if (*p == '/') {
            --depth;
            p = SkipMarkup(p, end);
        } else if (*p == '?') {
            p = FindText(p, end, "?>");
        } else if (end - p >= 3 && std::memcmp(p, "!--", 3) == 0) {
            p = FindText(p + 3, end, "-->");
        } else if (end - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) {
            p = FindText(p + 8, end, "]]>");
        } else if (*p == '!') {
            p = SkipMarkup(p, end);
        } else {
            const char *close = SkipMarkup(p, end);
            if (close == end && end[-1] != '>')
                break;
            if (close[-2] != '/')
                deepest = std::max(deepest, ++depth);
            p = close;
        }
    }
    return deepest;
}

// Refuses documents nested deeper than a plugin can be, before the DOM is
// built (the DOM builder's cost grows steeply with nesting). Parse errors
// are left to the real parse, which reports them.
void CheckNesting(const QByteArray &p_Data)
{
    const bool asciiCompatible = p_Data.size() < 4 || (p_Data.at(0) != 0 && p_Data.at(1) != 0 &&
                                                       p_Data.at(2) != 0 && p_Data.at(3) != 0 &&
                                                       !p_Data.startsWith("\xFE\xFF") && !p_Data.startsWith("\xFF\xFE"));
    if (asciiCompatible) {
        if (MarkupDepth(p_Data) > kMaxElementDepth)
            RaiseTooDeep();
        return;
    }
    // Other encodings take the slower way through a streaming reader.
    QXmlStreamReader reader(p_Data);
    reader.setEntityExpansionLimit(kEntityExpansionLimit);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxElementDepth)
            RaiseTooDeep();
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
}

// Content that lives outside the file is never fetched. Rather than lose
// its text silently, a document that declares any is refused.
void RejectExternalContent(const QDomDocument &p_Doc)
{
    const QDomDocumentType doctype = p_Doc.doctype();
    if (doctype.isNull())
        return;
    if (!doctype.systemId().isEmpty() || !doctype.publicId().isEmpty())
        throw Exception(QStringLiteral("Invalid XML file. External document type definitions are not read"));
    const QDomNamedNodeMap entities = doctype.entities();
    for (int i = 0; i < entities.count(); ++i) {
        const QDomEntity entity = entities.item(i).toEntity();
        if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty())
            throw Exception(QStringLiteral("Invalid XML file. The external entity \"%1\" is not read")
                                .arg(entity.nodeName()));
    }
}

QDomDocument ParseFile(const QString &p_strFileName)
{
    QFile file(p_strFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(p_strFileName), file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("Cannot read file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(p_strFileName), file.errorString()));
    file.close();

    CheckNesting(data);
    QXmlStreamReader reader(data);
    reader.setEntityExpansionLimit(kEntityExpansionLimit);
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    if (!doc.setContent(&reader, false, &error, &line, &column))
        throw Exception(QStringLiteral("%1 (line %2, column %3)").arg(error).arg(line).arg(column));
    RejectExternalContent(doc);
    return doc;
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

void TXMLSource::LoadFromXMLNode(const QDomElement &p_Node)
{
    f_strName = p_Node.attribute(QStringLiteral("name"));
    f_nType = StrToSourceType(p_Node.attribute(QStringLiteral("type")));
    if (IsContainerSourceType(f_nType))
        return;
    for (QDomElement child = p_Node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("folder")) {
            auto *folder = new TXMLFolder;
            f_lstFolders.append(folder);
            folder->strPath = TextContent(child);
        } else if (tag == QLatin1String("registry")) {
            auto *folder = new TXMLFolder;
            f_lstFolders.append(folder);
            folder->bIsReg = true;
            folder->strPath = child.attribute(QStringLiteral("path"));
            folder->bIsRecursive =
                child.attribute(QStringLiteral("recursive")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        } else if (tag == QLatin1String("include") || tag == QLatin1String("exclude")) {
            auto *filter = new TXMLFilter;
            (tag == QLatin1String("include") ? f_lstIncludeFlts : f_lstExcludeFlts).append(filter);
            filter->bFullPath =
                child.attribute(QStringLiteral("type")).compare(QLatin1String("fullpath"), Qt::CaseInsensitive) == 0;
            filter->strMask = TextContent(child);
        }
    }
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

bool TXMLCustomSrc::LoadFromXMLFile(const QString &p_strFileName, TSourceTree &p_vstTree)
{
    const QDomDocument doc = ParseFile(p_strFileName);

    const QDomElement root = doc.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("qzbsource"))
        throw Exception(MissingElement(QStringLiteral("qzbsource")));

    QDomElement el = FirstChildNamed(root, QLatin1String("id"));
    if (el.isNull())
        throw Exception(MissingElement(QStringLiteral("id")));
    f_strSrcGUID = TextContent(el);

    el = FirstChildNamed(root, QLatin1String("name"));
    if (el.isNull())
        throw Exception(MissingElement(QStringLiteral("name")));
    f_strSrcName = TextContent(el);

    el = FirstChildNamed(root, QLatin1String("exepath"));
    if (el.isNull()) {
        f_strExePath.clear();
        f_nExePathType = 0;
    } else {
        f_strExePath = TextContent(el);
        f_nExePathType = StrToIntDef(el.attribute(QStringLiteral("type")), 0);
    }

    el = FirstChildNamed(root, QLatin1String("minversion"));
    if (el.isNull())
        throw Exception(MissingElement(QStringLiteral("minversion")));
    f_strMinVer = TextContent(el);

    el = FirstChildNamed(root, QLatin1String("maxversion"));
    if (el.isNull())
        throw Exception(MissingElement(QStringLiteral("maxversion")));
    f_strMaxVer = TextContent(el);

    ReadAuthorInfo(root);
    ReadVariables(root);
    ReadSources(doc, p_vstTree);
    return true;
}

void TXMLCustomSrc::ReadAuthorInfo(const QDomElement &p_CustomSourceNode)
{
    const QDomElement author = FirstChildNamed(p_CustomSourceNode, QLatin1String("author"));
    if (author.isNull())
        throw Exception(MissingElement(QStringLiteral("author")));
    const QDomElement name = FirstChildNamed(author, QLatin1String("name"));
    if (name.isNull())
        throw Exception(QStringLiteral("Invalid XML file. No \"name\" element found for \"author\""));
    f_strAuthName = TextContent(name);
    const QDomElement email = FirstChildNamed(author, QLatin1String("email"));
    if (!email.isNull())
        f_strAuthEmail = TextContent(email);
    const QDomElement web = FirstChildNamed(author, QLatin1String("website"));
    if (!web.isNull())
        f_strAuthWeb = TextContent(web);
}

void TXMLCustomSrc::ReadVariables(const QDomElement &p_CustomSourceNode)
{
    const QDomElement vars = FirstChildNamed(p_CustomSourceNode, QLatin1String("variables"));
    for (QDomNode n = vars.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!n.isElement() || n.nodeName() != QLatin1String("variable"))
            continue;
        const QDomElement el = n.toElement();
        if (!el.hasAttribute(QStringLiteral("name")))
            continue;
        auto *var = new TXMLVar;
        f_lstVars.append(var);
        var->nType = el.attribute(QStringLiteral("type")) == QLatin1String("reg") ? 1 : 0;
        var->strName = el.attribute(QStringLiteral("name"));
        var->strValue = TextContent(el);
    }
}

void TXMLCustomSrc::ReadSources(const QDomDocument &Doc, TSourceTree &p_vstTree)
{
    // Every "source" child of every "sources" child of the root, in
    // document order.
    const QDomElement root = Doc.documentElement();
    if (root.tagName() != QLatin1String("qzbsource"))
        return;
    TSourceTreeNode *rootNode = p_vstTree.GetFirst();
    for (QDomNode s = root.firstChild(); !s.isNull(); s = s.nextSibling()) {
        if (!s.isElement() || s.nodeName() != QLatin1String("sources"))
            continue;
        for (QDomNode n = s.firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (n.isElement() && n.nodeName() == QLatin1String("source"))
                ReadSource(n.toElement(), p_vstTree, rootNode);
        }
    }
}

TSourceTreeNode *TXMLCustomSrc::AddSourceNode(const QDomElement &p_Element, TSourceTree &p_vstTree,
                                              TSourceTreeNode *p_parentNode)
{
    auto source = std::make_unique<TXMLSource>();
    TSourceTreeNode *node = p_vstTree.AddChild(p_parentNode);
    f_lstSources.append(source.get());
    TXMLSource *src = source.release();
    node->Data.nSrcIndex = static_cast<int32_t>(f_lstSources.size() - 1);
    src->LoadFromXMLNode(p_Element);
    node->Data.strName = src->Name();
    node->Data.bIsContainer = IsContainerSourceType(src->SrcType());
    return node;
}

void TXMLCustomSrc::ReadSource(const QDomElement &p_CurrNode, TSourceTree &p_vstTree, TSourceTreeNode *p_parentNode)
{
    // Depth first with an explicit stack: a source is read before the
    // sources nested in it, siblings in document order, as a recursive
    // reading would do.
    struct Pending {
        QDomElement element;
        TSourceTreeNode *parent;
    };
    std::vector<Pending> stack{{p_CurrNode, p_parentNode}};
    std::vector<QDomElement> children;
    while (!stack.empty()) {
        const Pending item = std::move(stack.back());
        stack.pop_back();
        TSourceTreeNode *node = AddSourceNode(item.element, p_vstTree, item.parent);
        const TSourceType type = f_lstSources.at(node->Data.nSrcIndex)->SrcType();
        if (type != srcVirtualFolder && type != srcVirtualRootFolder)
            continue;
        children.clear();
        for (QDomNode n = item.element.firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (n.isElement() && n.nodeName() == QLatin1String("source"))
                children.push_back(n.toElement());
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, node});
    }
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
    w.Comment("Program unique ID (GUID)");
    textElement("id", f_strSrcGUID, "plugin id");
    w.Comment("Program name");
    textElement("name", f_strSrcName, "plugin name");
    w.Comment("Executable file path");
    w.StartElement("exepath");
    w.FixedAttribute("type", QString::number(f_nExePathType));
    w.Text(f_strExePath, "executable path");
    w.EndElement();
    w.Comment("Minimum and maximum versions for which the backup was tested");
    textElement("minversion", f_strMinVer, "minimum version");
    textElement("maxversion", f_strMaxVer, "maximum version");
    w.Comment("Information about the plugin author");
    w.StartElement("author");
    textElement("name", f_strAuthName, "author name");
    textElement("email", f_strAuthEmail, "author email");
    textElement("website", f_strAuthWeb, "author website");
    w.EndElement();
    w.Comment("Variables used in the XML file");
    w.StartElement("variables");
    w.Comment("If type=\"reg\" then the value will be read from the registry");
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
    w.Comment("The backup sources");
    w.StartElement("sources");
    WriteSourceNodes(p_vstTree.GetFirst(), w);
    w.EndElement();
    const QByteArray bytes = w.Finish();

    // Written beside the target and renamed over it, so a failure at any
    // point leaves an existing file as it was.
    QSaveFile file(p_strFileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(p_strFileName), file.errorString()));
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

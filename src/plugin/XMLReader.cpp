#include "plugin/XMLReader.h"

#include "platform/Exception.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// The parser gets the file in pieces of this size, so that what it may
// expand is charged before it sees the references, and so that its buffers
// stay small.
constexpr qsizetype kChunk = 64 * 1024;

constexpr qint64 kMinBudget = 1024 * 1024;
constexpr qint64 kMaxBudget = 64 * 1024 * 1024;
constexpr qint64 kBudgetFactor = 16;

bool IsPredefinedEntity(QStringView p_Name)
{
    return p_Name == u"amp" || p_Name == u"lt" || p_Name == u"gt" || p_Name == u"apos" || p_Name == u"quot";
}

// One code unit of the file, as a number: a UTF-8 byte or a UTF-16 unit.
char16_t Unit(char p_c)
{
    return static_cast<uchar>(p_c);
}

char16_t Unit(QChar p_c)
{
    return p_c.unicode();
}

// Units that end a would-be reference name; a name that runs into one of
// them was not a reference.
bool EndsName(char16_t p_c)
{
    switch (p_c) {
    case ' ': case '\t': case '\r': case '\n': case '<': case '>': case '&': case '%':
    case '"': case '\'': case '=': case '[': case ']': case '/':
        return true;
    default:
        return false;
    }
}

QString NameOf(const QByteArray &p_Name)
{
    return QString::fromUtf8(p_Name);
}

QString NameOf(const QString &p_Name)
{
    return p_Name;
}

// The encoding the file declares, when it has a declaration that names one.
QByteArray DeclaredEncoding(const QByteArray &p_Data)
{
    if (!p_Data.startsWith("<?xml"))
        return {};
    const qsizetype end = p_Data.indexOf("?>");
    if (end < 0)
        return {};
    const QByteArray decl = p_Data.left(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    qsizetype p = at + 8;
    while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n' || decl[p] == '='))
        ++p;
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\''))
        return {};
    const qsizetype close = decl.indexOf(decl[p], p + 1);
    return close < 0 ? QByteArray() : decl.mid(p + 1, close - p - 1);
}

} // namespace

// Charges entity expansion against the document's budget. It reads the
// units before the parser gets them: in the prolog every parameter-entity
// reference is charged the most one reference can expand to (the
// declarations are not known yet), and general-entity references are
// counted by name until the document type is complete; from then on each
// reference is charged the full length of what it expands to.
class TXMLReader::TEntityGate
{
public:
    explicit TEntityGate(qint64 p_nBudget) : f_nBudget(p_nBudget) {}

    qint64 Budget() const { return f_nBudget; }
    // Whether the units still to come need reading.
    bool Active() const { return f_bProlog || !f_Lengths.isEmpty(); }

    // Reads units [p_nFrom, p_nTo) of the file; gives the offset of the
    // reference that exhausted the budget, or -1.
    template <typename Ch>
    qsizetype Scan(const Ch *p_Base, qsizetype p_nFrom, qsizetype p_nTo)
    {
        auto &v_Name = NameBuffer(p_Base);
        for (qsizetype i = p_nFrom; i < p_nTo; ++i) {
            const char16_t c = Unit(p_Base[i]);
            if (f_bInName) {
                if (c == ';') {
                    f_bInName = false;
                    if (!Charge(NameOf(v_Name)))
                        return f_nRefStart;
                    continue;
                }
                if (!EndsName(c) && v_Name.size() < kMaxEntityExpansion) {
                    v_Name.append(p_Base[i]);
                    continue;
                }
                // Not a reference: a name this long could not expand to
                // more than it takes in the file.
                f_bInName = false;
            }
            if (c == '&' || (c == '%' && f_bProlog)) {
                f_bInName = true;
                f_bParameter = c == '%';
                f_nRefStart = i;
                v_Name.clear();
            } else if (!f_bProlog) {
                // Outside a reference only '&' matters; skip ahead to it.
                i = NextAmpersand(p_Base, i + 1, p_nTo) - 1;
            }
        }
        return -1;
    }

    // The document type is complete: every general entity it declares gets
    // its expanded length, and the references met so far are charged.
    // False when that exhausts the budget.
    bool DeclarationsKnown(const QXmlStreamEntityDeclarations &p_Decls)
    {
        for (const QXmlStreamEntityDeclaration &decl : p_Decls)
            f_Values.insert(decl.name().toString(), decl.value().toString());
        for (auto it = f_Values.cbegin(); it != f_Values.cend(); ++it)
            f_Lengths.insert(it.key(), ExpandedLength(it.key(), 0));
        f_Values.clear();
        return EnterContent();
    }

    // The root element started: references from here on are in content.
    bool EnterContent()
    {
        if (!f_bProlog)
            return true;
        f_bProlog = false;
        for (auto it = f_Pending.cbegin(); it != f_Pending.cend(); ++it) {
            if (!Add(f_Lengths.value(it.key(), 0) * it.value()))
                return false;
        }
        f_Pending.clear();
        return true;
    }

    // Characters the parser added on its own (attribute defaults).
    bool Add(qint64 p_nChars)
    {
        f_nCharged += p_nChars;
        return f_nCharged <= f_nBudget;
    }

private:
    bool Charge(const QString &p_strName)
    {
        if (f_bParameter)
            return Add(kMaxEntityExpansion);
        if (p_strName.startsWith(QLatin1Char('#')) || IsPredefinedEntity(p_strName))
            return true;
        if (f_bProlog) {
            ++f_Pending[p_strName];
            return true;
        }
        // An undeclared name cannot expand: the parser refuses it.
        return Add(f_Lengths.value(p_strName, 0));
    }

    // What one reference to the entity expands to, nested references
    // included, bounded by what the parser lets one reference expand to.
    qint64 ExpandedLength(const QString &p_strName, int p_nDepth)
    {
        const auto known = f_Lengths.constFind(p_strName);
        if (known != f_Lengths.cend())
            return *known;
        const auto value = f_Values.constFind(p_strName);
        if (value == f_Values.cend())
            return 0;
        // Deep chains and cycles are charged the most (the parser refuses
        // cycles anyway).
        if (p_nDepth > 32 || f_InProgress.contains(p_strName))
            return kMaxEntityExpansion;
        f_InProgress.insert(p_strName);
        const QString &text = *value;
        qint64 length = 0;
        for (qsizetype i = 0; i < text.size() && length < kMaxEntityExpansion; ++i) {
            if (text.at(i) != QLatin1Char('&')) {
                ++length;
                continue;
            }
            const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 1);
            if (semi < 0) {
                length += text.size() - i;
                break;
            }
            const QString name = text.mid(i + 1, semi - i - 1);
            length += name.startsWith(QLatin1Char('#')) || IsPredefinedEntity(name) ? 2
                                                                                      : ExpandedLength(name, p_nDepth + 1);
            i = semi;
        }
        f_InProgress.remove(p_strName);
        length = std::min<qint64>(length, kMaxEntityExpansion);
        f_Lengths.insert(p_strName, length);
        return length;
    }

    QByteArray &NameBuffer(const char *) { return f_ByteName; }
    QString &NameBuffer(const QChar *) { return f_TextName; }

    static qsizetype NextAmpersand(const char *p_Base, qsizetype p_nFrom, qsizetype p_nTo)
    {
        if (p_nFrom >= p_nTo)
            return p_nTo;
        const void *hit = std::memchr(p_Base + p_nFrom, '&', static_cast<size_t>(p_nTo - p_nFrom));
        return hit ? static_cast<const char *>(hit) - p_Base : p_nTo;
    }
    static qsizetype NextAmpersand(const QChar *p_Base, qsizetype p_nFrom, qsizetype p_nTo)
    {
        const qsizetype at = QStringView(p_Base + p_nFrom, p_nTo - p_nFrom).indexOf(QLatin1Char('&'));
        return at < 0 ? p_nTo : p_nFrom + at;
    }

    qint64 f_nBudget;
    qint64 f_nCharged = 0;
    bool f_bProlog = true;
    bool f_bInName = false;
    bool f_bParameter = false;
    qsizetype f_nRefStart = 0;
    // The name being read, kept from one piece of the file to the next.
    QByteArray f_ByteName;
    QString f_TextName;
    QHash<QString, qint64> f_Pending;
    QHash<QString, QString> f_Values;
    QHash<QString, qint64> f_Lengths;
    QSet<QString> f_InProgress;
};

qint64 TXMLReader::ExpansionBudget(qint64 p_nFileSize)
{
    return std::clamp(kBudgetFactor * p_nFileSize, kMinBudget, kMaxBudget);
}

TXMLReader::TXMLReader(QIODevice &p_Source, const QString &p_strFileName)
    : f_strFileName(p_strFileName), f_Source(&p_Source)
{
    f_Reader.setEntityExpansionLimit(kMaxEntityExpansion);
    const qint64 size = p_Source.isSequential() ? 0 : p_Source.size();
    f_Gate = std::make_unique<TEntityGate>(ExpansionBudget(size));

    // The parser reads UTF-8 bytes as they are; any other encoding is
    // decoded here first, so the gate reads the same characters the parser
    // will.
    const QByteArray start = p_Source.peek(1024);
    bool utf8 = true;
    std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(start, u'<');
    QByteArray declared;
    if (encoding) {
        utf8 = *encoding == QStringConverter::Utf8;
    } else {
        declared = DeclaredEncoding(start);
        utf8 = declared.isEmpty() || declared.compare("UTF-8", Qt::CaseInsensitive) == 0 ||
               declared.compare("UTF8", Qt::CaseInsensitive) == 0;
    }
    if (utf8)
        return;
    QStringDecoder decoder = encoding ? QStringDecoder(*encoding) : QStringDecoder(declared.constData());
    // An encoding nothing here knows: the parser says so when it meets the
    // declaration, before anything could be expanded.
    if (!decoder.isValid())
        return;
    f_strText = decoder.decode(ReadPiece(true));
    f_bAllFed = false;
    f_bDecoded = true;
    if (decoder.hasError())
        Raise(QStringLiteral("The file is not correctly encoded in %1")
                  .arg(encoding ? QString::fromLatin1(QStringConverter::nameForEncoding(*encoding))
                                : QString::fromLatin1(declared)),
              1, 0);
}

TXMLReader::~TXMLReader() = default;

QString TXMLReader::Attribute(QLatin1StringView p_Name, bool *v_bFound) const
{
    const QXmlStreamAttributes attributes = f_Reader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.qualifiedName() == p_Name) {
            if (v_bFound)
                *v_bFound = true;
            return attribute.value().toString();
        }
    }
    if (v_bFound)
        *v_bFound = false;
    return {};
}

QByteArray TXMLReader::ReadPiece(bool p_bAll)
{
    QByteArray piece;
    for (;;) {
        const qsizetype at = piece.size();
        piece.resize(at + kChunk);
        const qint64 n = f_Source->read(piece.data() + at, kChunk);
        if (n < 0)
            throw Exception(QStringLiteral("Cannot read file \"%1\". %2")
                                .arg(QDir::toNativeSeparators(f_strFileName), f_Source->errorString()));
        piece.resize(at + static_cast<qsizetype>(n));
        if (n == 0) {
            f_bAllFed = true;
            break;
        }
        if (!p_bAll) {
            f_bAllFed = f_Source->atEnd();
            break;
        }
    }
    return piece;
}

template <typename Ch>
void TXMLReader::Advance(const Ch *p_Units, qsizetype p_nCount)
{
    for (qsizetype i = 0; i < p_nCount; ++i) {
        const char16_t c = Unit(p_Units[i]);
        if (c == '\n') {
            ++f_nLine;
            f_nColumn = 0;
        } else if (sizeof(Ch) > 1 || (c & 0xC0) != 0x80) {
            ++f_nColumn; // UTF-8 continuation bytes do not start a character
        }
    }
}

void TXMLReader::Feed()
{
    // After the root element only comments, processing instructions and
    // blanks may follow, and nothing there expands: the parser gets the
    // rest at once, so that it checks all of it.
    QString text;
    QByteArray bytes;
    if (f_bDecoded) {
        qsizetype end = f_bRootEnded ? f_strText.size() : std::min(f_strText.size(), f_nTextFed + kChunk);
        // Never split a surrogate pair between two pieces.
        if (end < f_strText.size() && f_strText.at(end - 1).isHighSurrogate())
            ++end;
        text = f_strText.mid(f_nTextFed, end - f_nTextFed);
        f_nTextFed = end;
        f_bAllFed = end == f_strText.size();
    } else {
        bytes = ReadPiece(f_bRootEnded);
    }
    if (f_Gate->Active() && !f_bRootEnded) {
        const qsizetype over =
            f_bDecoded ? f_Gate->Scan(text.constData(), 0, text.size()) : f_Gate->Scan(bytes.constData(), 0, bytes.size());
        if (over >= 0) {
            if (f_bDecoded)
                Advance(text.constData(), over);
            else
                Advance(bytes.constData(), over);
            Raise(QStringLiteral("Entity references expand to more than %1 characters").arg(f_Gate->Budget()), f_nLine,
                  f_nColumn + 1);
        }
        if (f_bDecoded)
            Advance(text.constData(), text.size());
        else
            Advance(bytes.constData(), bytes.size());
    }
    if (f_bDecoded)
        f_Reader.addData(text);
    else
        f_Reader.addData(bytes);
}

bool TXMLReader::ReadNext()
{
    if (f_bPendingEnd) {
        f_bPendingEnd = false;
        --f_nDepth;
    }
    for (;;) {
        switch (f_Reader.readNext()) {
        case QXmlStreamReader::Invalid:
            if (f_Reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && !f_bAllFed) {
                Feed();
                continue;
            }
            RaiseParseError();
        case QXmlStreamReader::EndDocument:
            return false;
        case QXmlStreamReader::DTD:
            OnDocumentType();
            continue;
        case QXmlStreamReader::StartElement:
            if (++f_nDepth > kMaxDepth)
                RaiseHere(QStringLiteral("Elements are nested more than %1 levels deep").arg(kMaxDepth));
            OnStartElement();
            f_Token = tkStartElement;
            return true;
        case QXmlStreamReader::EndElement:
            f_Token = tkEndElement;
            f_bPendingEnd = true;
            if (f_nDepth == 1) {
                f_bRootEnded = true;
                if (!f_bAllFed)
                    Feed();
            }
            return true;
        case QXmlStreamReader::Characters:
            f_Token = tkCharacters;
            return true;
        case QXmlStreamReader::EntityReference:
            // Only a reference the parser could not resolve comes as a
            // token of its own; its text would be lost.
            RaiseHere(QStringLiteral("The entity \"%1\" cannot be resolved").arg(f_Reader.name()));
        case QXmlStreamReader::Comment:
            f_Token = tkComment;
            return true;
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::ProcessingInstruction:
            continue;
        }
    }
}

void TXMLReader::OnDocumentType()
{
    f_bHadDocumentType = true;
    if (!f_Reader.dtdSystemId().isEmpty() || !f_Reader.dtdPublicId().isEmpty())
        RaiseHere(QStringLiteral("External document type definitions are not read"));
    const QXmlStreamEntityDeclarations decls = f_Reader.entityDeclarations();
    for (const QXmlStreamEntityDeclaration &decl : decls) {
        if (!decl.systemId().isEmpty() || !decl.publicId().isEmpty() || !decl.notationName().isEmpty())
            RaiseHere(QStringLiteral("The external entity \"%1\" is not read").arg(decl.name()));
    }
    if (!f_Gate->DeclarationsKnown(decls))
        RaiseHere(QStringLiteral("Entity references expand to more than %1 characters").arg(f_Gate->Budget()));
}

void TXMLReader::OnStartElement()
{
    if (f_nDepth == 1 && !f_Gate->EnterContent())
        RaiseHere(QStringLiteral("Entity references expand to more than %1 characters").arg(f_Gate->Budget()));
    if (f_bHadDocumentType) {
        // Defaults from the document type are expansion too.
        qint64 added = 0;
        const QXmlStreamAttributes attributes = f_Reader.attributes();
        for (const QXmlStreamAttribute &attribute : attributes) {
            if (attribute.isDefault())
                added += attribute.value().size();
        }
        if (added && !f_Gate->Add(added))
            RaiseHere(QStringLiteral("Entity references expand to more than %1 characters").arg(f_Gate->Budget()));
    }
}

void TXMLReader::Raise(const QString &p_strDescription, qint64 p_nLine, qint64 p_nColumn) const
{
    throw Exception(QStringLiteral("Invalid XML file \"%1\" (line %2, column %3): %4")
                        .arg(QDir::toNativeSeparators(f_strFileName))
                        .arg(p_nLine)
                        .arg(p_nColumn)
                        .arg(p_strDescription));
}

void TXMLReader::RaiseHere(const QString &p_strDescription) const
{
    Raise(p_strDescription, f_Reader.lineNumber(), f_Reader.columnNumber());
}

void TXMLReader::RaiseParseError() const
{
    QString description = f_Reader.errorString();
    // The parser's word for a bare ampersand says what it expected, not
    // what is wrong.
    if (description.startsWith(QLatin1String("Expected '#' or '[a-zA-Z]'")))
        description = QStringLiteral("An \"&\" starts no character or entity reference (the character itself is "
                                     "written \"&amp;\")");
    RaiseHere(description);
}

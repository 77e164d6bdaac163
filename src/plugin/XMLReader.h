#pragma once
// A one-pass, pull-style XML reader for plugin files, made safe for files
// from anywhere: it stops on the first well-formedness error, refuses
// external document type definitions and external entities (it never
// fetches anything), caps element nesting, and keeps a budget for what
// entity references may expand to over the whole document, charged before
// the parser is handed the bytes that hold them.
//
// It hands on only what a reader of the plugin format needs: element starts
// and ends, character data (CDATA and resolved references included,
// whitespace kept) and comments, which a reader may want to know it drops.
// Processing instructions and the document type are consumed here.
//
// Errors are raised as Exception with a message that names the file, the
// line and the column.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringView>
#include <QXmlStreamReader>

#include <memory>

class TXMLReader
{
public:
    enum TToken { tkStartElement, tkEndElement, tkCharacters, tkComment };

    // Deepest element nesting a document may have.
    static constexpr int kMaxDepth = 256;
    // Characters one entity reference may expand to, nested references
    // included.
    static constexpr int kMaxEntityExpansion = 4096;

    // Reads the file from p_Source, an open device positioned at its start,
    // in pieces as it goes; p_strFileName names it in error messages.
    TXMLReader(QIODevice &p_Source, const QString &p_strFileName);
    ~TXMLReader();
    TXMLReader(const TXMLReader &) = delete;
    TXMLReader &operator=(const TXMLReader &) = delete;

    // Moves to the next element start, element end or run of character
    // data; false once the document has ended well-formed. Raises on any
    // error.
    bool ReadNext();
    TToken Token() const { return f_Token; }
    // Nesting of the current element: 1 for the root element (for an end,
    // the depth of the element that ends).
    int Depth() const { return f_nDepth; }

    // Of an element start or end: the tag name as written, prefix included.
    QStringView Name() const { return f_Reader.qualifiedName(); }
    // Of an element start: the attribute with this name as written; empty
    // when absent (v_bFound tells the two apart).
    QString Attribute(QLatin1StringView p_Name, bool *v_bFound = nullptr) const;
    // Of an element start: every attribute as written.
    QXmlStreamAttributes Attributes() const { return f_Reader.attributes(); }
    // Of an element start: the namespace declarations it makes.
    QXmlStreamNamespaceDeclarations NamespaceDeclarations() const { return f_Reader.namespaceDeclarations(); }
    // Of character data, or the text of a comment.
    QStringView Text() const { return f_Reader.text(); }
    // The line the current token ends on, counted from 1.
    qint64 Line() const { return f_Reader.lineNumber(); }

    // Total characters the expansion budget allows for a file of this size.
    static qint64 ExpansionBudget(qint64 p_nFileSize);

private:
    class TEntityGate;

    void Feed();
    // The next piece of the file, or all the rest.
    QByteArray ReadPiece(bool p_bAll);
    template <typename Ch>
    void Advance(const Ch *p_Units, qsizetype p_nCount);
    void OnDocumentType();
    void OnStartElement();
    [[noreturn]] void Raise(const QString &p_strDescription, qint64 p_nLine, qint64 p_nColumn) const;
    [[noreturn]] void RaiseHere(const QString &p_strDescription) const;
    [[noreturn]] void RaiseParseError() const;

    QXmlStreamReader f_Reader;
    QString f_strFileName;
    QIODevice *f_Source;  // read in pieces when the file is UTF-8
    bool f_bDecoded = false; // any other encoding: the file decoded at once
    QString f_strText;    // the decoded file
    qsizetype f_nTextFed = 0;
    bool f_bAllFed = false;
    // Where the units handed to the parser end, while the gate reads them:
    // line, and characters since the line began.
    qint64 f_nLine = 1;
    qint64 f_nColumn = 0;
    std::unique_ptr<TEntityGate> f_Gate;
    TToken f_Token = tkCharacters;
    int f_nDepth = 0;
    bool f_bPendingEnd = false; // the last token ended an element
    bool f_bRootEnded = false;
    bool f_bHadDocumentType = false;
};

#pragma once
// A small streaming XML serializer that produces the plugin file's exact
// bytes: the declaration and CR LF, no whitespace between nodes, a start and
// an end tag for every element, CR LF after the root, UTF-8 without a
// byte-order mark.
//
// Texts are checked while they are escaped: a character that XML 1.0 cannot
// carry raises an Exception that names the field, so a model that cannot be
// written is refused before any file is touched.

#include <QByteArray>
#include <QString>
#include <QStringList>

class TXMLWriter
{
public:
    TXMLWriter();

    // Names the object the next fields belong to in error messages, e.g.
    // "source \"Docs\""; empty for the plugin itself.
    void SetContext(const QString &p_strContext) { f_strContext = p_strContext; }

    void StartElement(const char *p_szTag);
    // An attribute with a fixed value that needs no escaping.
    void FixedAttribute(const char *p_szName, const QString &p_strValue);
    // An attribute that carries user text. Besides the five markup
    // characters, TAB, CR and LF are written as character references, so
    // that attribute-value normalisation cannot turn them into blanks.
    void TextAttribute(const char *p_szName, const QString &p_strValue, const char *p_szField);
    // Element text: the markup characters escaped, CR as a reference, LF as
    // CR LF (which a reader turns back into LF).
    void Text(const QString &p_strValue, const char *p_szField);
    void Comment(const char *p_szText);
    void EndElement();
    // Closes the root and gives the document as UTF-8.
    QByteArray Finish();

private:
    enum class Mode { Text, Attribute };
    void CloseStartTag();
    void Escape(const QString &p_strValue, Mode p_Mode, const char *p_szField);
    [[noreturn]] void RaiseInvalidChar(uint p_nChar, const char *p_szField) const;

    QByteArray f_Out; // UTF-8, written as it goes
    QString f_strContext;
    QStringList f_lstOpen;
    bool f_bTagOpen = false;
};

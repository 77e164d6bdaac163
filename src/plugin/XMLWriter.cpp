#include "plugin/XMLWriter.h"

#include "common/Exception.h"

TXMLWriter::TXMLWriter()
{
    f_strOut.reserve(4096);
    f_strOut += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
}

void TXMLWriter::CloseStartTag()
{
    if (f_bTagOpen) {
        f_strOut += QLatin1Char('>');
        f_bTagOpen = false;
    }
}

void TXMLWriter::StartElement(const char *p_szTag)
{
    CloseStartTag();
    f_strOut += QLatin1Char('<') + QLatin1String(p_szTag);
    f_lstOpen.append(QLatin1String(p_szTag));
    f_bTagOpen = true;
}

void TXMLWriter::FixedAttribute(const char *p_szName, const QString &p_strValue)
{
    f_strOut += QLatin1Char(' ') + QLatin1String(p_szName) + QLatin1String("=\"") + p_strValue + QLatin1Char('"');
}

void TXMLWriter::TextAttribute(const char *p_szName, const QString &p_strValue, const char *p_szField)
{
    f_strOut += QLatin1Char(' ') + QLatin1String(p_szName) + QLatin1String("=\"");
    Escape(p_strValue, Mode::Attribute, p_szField);
    f_strOut += QLatin1Char('"');
}

void TXMLWriter::Text(const QString &p_strValue, const char *p_szField)
{
    CloseStartTag();
    Escape(p_strValue, Mode::Text, p_szField);
}

void TXMLWriter::Comment(const char *p_szText)
{
    CloseStartTag();
    f_strOut += QLatin1String("<!--") + QLatin1String(p_szText) + QLatin1String("-->");
}

void TXMLWriter::EndElement()
{
    CloseStartTag();
    f_strOut += QLatin1String("</") + f_lstOpen.takeLast() + QLatin1Char('>');
}

QByteArray TXMLWriter::Finish()
{
    while (!f_lstOpen.isEmpty())
        EndElement();
    f_strOut += QLatin1String("\r\n");
    return f_strOut.toUtf8();
}

void TXMLWriter::Escape(const QString &p_strValue, Mode p_Mode, const char *p_szField)
{
    const QChar *p = p_strValue.constData();
    const qsizetype n = p_strValue.size();
    qsizetype plainFrom = 0;
    auto flushPlain = [&](qsizetype upTo) {
        if (upTo > plainFrom)
            f_strOut.append(p + plainFrom, upTo - plainFrom);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        const char *replacement = nullptr;
        switch (c) {
        case u'&': replacement = "&amp;"; break;
        case u'<': replacement = "&lt;"; break;
        case u'>': replacement = "&gt;"; break;
        case u'\r': replacement = "&#xD;"; break;
        case u'\n': replacement = p_Mode == Mode::Text ? "\r\n" : "&#xA;"; break;
        case u'\t': replacement = p_Mode == Mode::Text ? nullptr : "&#x9;"; break;
        case u'"': replacement = p_Mode == Mode::Text ? nullptr : "&quot;"; break;
        case u'\'': replacement = p_Mode == Mode::Text ? nullptr : "&apos;"; break;
        default:
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
                RaiseInvalidChar(c, p_szField);
            if (QChar::isHighSurrogate(c)) {
                if (i + 1 >= n || !QChar::isLowSurrogate(p[i + 1].unicode()))
                    RaiseInvalidChar(c, p_szField);
                ++i; // the pair is one valid character
            } else if (QChar::isLowSurrogate(c)) {
                RaiseInvalidChar(c, p_szField);
            }
            break;
        }
        if (replacement) {
            flushPlain(i);
            f_strOut += QLatin1String(replacement);
            plainFrom = i + 1;
        }
    }
    flushPlain(n);
}

void TXMLWriter::RaiseInvalidChar(uint p_nChar, const char *p_szField) const
{
    QString field = QLatin1String(p_szField);
    if (!f_strContext.isEmpty())
        field += QLatin1String(" of ") + f_strContext;
    throw Exception(QStringLiteral("Cannot save the plugin file: the %1 holds the character U+%2, which an XML file cannot hold")
                        .arg(field, QStringLiteral("%1").arg(p_nChar, 4, 16, QLatin1Char('0')).toUpper()));
}

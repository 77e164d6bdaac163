/*
 * Builds a whole XML document as UTF-8 in one growing byte buffer. The constructor writes the
 * declaration, and StartElement leaves its tag open so that attributes can follow. The next text,
 * comment, child or end closes the open tag with '>', and f_lstOpen keeps the open tag names as a
 * stack for EndElement. Finish closes whatever is still open and adds the final CR LF. Escape
 * checks each character while it encodes it, and throws on the first one that XML cannot hold.
 */
#include "plugin/XMLWriter.h"

#include "platform/Exception.h"

TXMLWriter::TXMLWriter()
{
    f_Out.reserve(64 * 1024);
    f_Out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
}

void TXMLWriter::CloseStartTag()
{
    if (f_bTagOpen) {
        f_Out += '>';
        f_bTagOpen = false;
    }
}

void TXMLWriter::StartElement(const char *p_szTag)
{
    CloseStartTag();
    f_Out += '<';
    f_Out += p_szTag;
    f_lstOpen.append(QLatin1String(p_szTag));
    f_bTagOpen = true;
}

// Does not close the start tag, so it must come straight after StartElement or another attribute,
// while the tag is still open; the value goes out as Latin-1 without escaping.
void TXMLWriter::FixedAttribute(const char *p_szName, const QString &p_strValue)
{
    f_Out += ' ';
    f_Out += p_szName;
    f_Out += "=\"";
    f_Out += p_strValue.toLatin1();
    f_Out += '"';
}

// Same precondition as FixedAttribute: the start tag must still be open.
void TXMLWriter::TextAttribute(const char *p_szName, const QString &p_strValue, const char *p_szField)
{
    f_Out += ' ';
    f_Out += p_szName;
    f_Out += "=\"";
    Escape(p_strValue, Mode::Attribute, p_szField);
    f_Out += '"';
}

void TXMLWriter::Text(const QString &p_strValue, const char *p_szField)
{
    CloseStartTag();
    Escape(p_strValue, Mode::Text, p_szField);
}

void TXMLWriter::Comment(const char *p_szText)
{
    CloseStartTag();
    f_Out += "<!--";
    f_Out += p_szText;
    f_Out += "-->";
}

// Needs an open element (takeLast on an empty stack is not allowed); an element with no content
// still gets "<a></a>", because CloseStartTag writes '>' first.
void TXMLWriter::EndElement()
{
    CloseStartTag();
    f_Out += "</";
    f_Out += f_lstOpen.takeLast().toLatin1();
    f_Out += '>';
}

QByteArray TXMLWriter::Finish()
{
    while (!f_lstOpen.isEmpty())
        EndElement();
    f_Out += "\r\n";
    return f_Out;
}

void TXMLWriter::Escape(const QString &p_strValue, Mode p_Mode, const char *p_szField)
{
    const QChar *p = p_strValue.constData();
    const qsizetype n = p_strValue.size();
    // Room for the worst case: every unit becomes a six-byte reference.
    const qsizetype start = f_Out.size();
    // Six bytes is the longest output of one unit ("&quot;", "&apos;"); a surrogate pair takes 4
    // bytes for 2 units, so the size always fits and truncate trims it afterwards.
    f_Out.resize(start + n * 6);
    char *out = f_Out.data() + start;
    auto put = [&out](const char *p_sz) {
        while (*p_sz)
            *out++ = *p_sz++;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        switch (c) {
        case u'&': put("&amp;"); continue;
        case u'<': put("&lt;"); continue;
        case u'>': put("&gt;"); continue;
        case u'\r': put("&#xD;"); continue;
        // In text an LF becomes CR LF; the reader's line-end normalisation turns it back into LF,
        // while a lone CR is kept as "&#xD;".
        case u'\n': put(p_Mode == Mode::Text ? "\r\n" : "&#xA;"); continue;
        case u'\t': put(p_Mode == Mode::Text ? "\t" : "&#x9;"); continue;
        case u'"': put(p_Mode == Mode::Text ? "\"" : "&quot;"); continue;
        case u'\'': put(p_Mode == Mode::Text ? "'" : "&apos;"); continue;
        default:
            break;
        }
        // Controls below 0x20 other than TAB, CR and LF, which the switch already handled, are
        // refused; e.g. 'é' (U+00E9) is under 0x800 and becomes the bytes C3 A9.
        if (c < 0x80) {
            if (c < 0x20)
                RaiseInvalidChar(c, p_szField);
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c)) {
            // A high surrogate without a following low one is refused; with one, both units become
            // one four-byte sequence, and ++i skips the low unit.
            if (i + 1 >= n || !QChar::isLowSurrogate(p[i + 1].unicode()))
                RaiseInvalidChar(c, p_szField);
            const char32_t code = QChar::surrogateToUcs4(c, p[++i].unicode());
            *out++ = static_cast<char>(0xF0 | (code >> 18));
            *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // A low surrogate with no high one before it, and U+FFFE and U+FFFF, are refused.
            if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
                RaiseInvalidChar(c, p_szField);
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    f_Out.truncate(out - f_Out.constData());
}

void TXMLWriter::RaiseInvalidChar(uint p_nChar, const char *p_szField) const
{
    QString field = QLatin1String(p_szField);
    if (!f_strContext.isEmpty())
        field += QLatin1String(" of ") + f_strContext;
    // The code is printed as at least four upper-case hex digits, e.g. 0x1 gives "U+0001", after
    // the field name and " of " plus the context when one is set.
    throw Exception(QStringLiteral("Cannot save the plugin file: the %1 holds the character U+%2, which an XML file cannot hold")
                        .arg(field, QStringLiteral("%1").arg(p_nChar, 4, 16, QLatin1Char('0')).toUpper()));
}

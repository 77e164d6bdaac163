/*
 * Converts text to and from a percent escape form built on UTF-16 units. Each unit outside
 * letters, digits and *-.@_ becomes % followed by four uppercase hex digits, and decoding turns
 * such escapes back into units while passing anything else through. Byte buffers hold
 * little-endian UTF-16 pairs, and Utf16LEBytes and TextFromUtf16LE convert between QString and
 * that form. PercentDecodeAnsi decodes the two-digit byte form.
 */
#include "services/rc_codecs.h"

#include <algorithm>

namespace {

bool StaysLiteral(uint16_t u)
{
    return u == '*' || u == '-' || u == '.' || u == '@' || u == '_' || (u >= '0' && u <= '9')
           || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// The hex number of up to p_nMax characters at p_nAt (fewer at the end of
// the text), or -1 when none is there or one of them is not a hex digit.
int HexAt(const char16_t *p_Text, int p_nLength, int p_nAt, int p_nMax)
{
    // Clamping lets a shorter run count at the end: with 2 characters left and p_nMax 4, two
    // digits are read.
    const int n = std::min(p_nMax, p_nLength - p_nAt);
    if (n <= 0)
        return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = HexDigitValue(p_Text[p_nAt + i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

void AppendUnit(QByteArray &v_Out, uint16_t u)
{
    // Low byte first, making the output UTF-16LE.
    v_Out.append(char(u & 0xFF));
    v_Out.append(char(u >> 8));
}

} // namespace

int HexDigitValue(char16_t p_c)
{
    if (p_c >= '0' && p_c <= '9')
        return p_c - '0';
    if (p_c >= 'A' && p_c <= 'F')
        return p_c - 'A' + 10;
    if (p_c >= 'a' && p_c <= 'f')
        return p_c - 'a' + 10;
    return -1;
}

QString PercentEncodeUnicodeBytes(const QByteArray &p_Bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(p_Bytes.size());
    // Bytes are read in pairs, low byte first; an odd last byte becomes a unit of its own with a
    // zero high byte.
    for (qsizetype i = 0; i < p_Bytes.size(); i += 2) {
        uint16_t u = uint8_t(p_Bytes[i]);
        if (i + 1 < p_Bytes.size())
            u |= uint16_t(uint8_t(p_Bytes[i + 1]) << 8);
        if (StaysLiteral(u)) {
            out.append(QChar(u));
        } else {
            // Each nibble, highest first, picks a hex digit: U+00E9 gives "%00E9" and a space
            // gives "%0020".
            const char16_t esc[5] = {u'%', char16_t(kHex[u >> 12]), char16_t(kHex[(u >> 8) & 15]),
                                     char16_t(kHex[(u >> 4) & 15]), char16_t(kHex[u & 15])};
            out.append(QStringView(esc, 5));
        }
    }
    return out;
}

QString PercentEncodeUnicodeText(const QString &p_strText)
{
    return PercentEncodeUnicodeBytes(Utf16LEBytes(p_strText));
}

QByteArray PercentDecodeUnicodeBytes(const QString &p_strText)
{
    const auto *t = reinterpret_cast<const char16_t *>(p_strText.utf16());
    const int len = int(p_strText.size());
    QByteArray out;
    out.reserve(len * 2);
    for (int i = 0; i < len; ++i) {
        // A trailing "%41" still decodes to unit 0x41, since fewer digits suffice at the end; a
        // '%' without valid digits, as in "%4G", is kept and what follows is copied unchanged.
        if (t[i] == u'%' && len - i > 2) {
            const int v = HexAt(t, len, i + 1, 4);
            if (v >= 0) {
                AppendUnit(out, uint16_t(v));
                // Skipping four moves past the digits; near the end this passes len, which only
                // ends the loop.
                i += 4;
                continue;
            }
        }
        AppendUnit(out, t[i]);
    }
    return out;
}

QString PercentDecodeUnicodeText(const QString &p_strText)
{
    return TextFromUtf16LE(PercentDecodeUnicodeBytes(p_strText));
}

QByteArray PercentDecodeAnsi(const QByteArray &p_Text)
{
    const int len = int(p_Text.size());
    QByteArray out;
    out.reserve(len);
    for (int i = 0; i < len; ++i) {
        // Two hex digits make one byte, e.g. "%2F" gives 0x2F; "%4" at the end or "%zz" stays
        // literal.
        if (p_Text[i] == '%' && len - i > 2) {
            const int hi = HexDigitValue(char16_t(uint8_t(p_Text[i + 1])));
            const int lo = HexDigitValue(char16_t(uint8_t(p_Text[i + 2])));
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(p_Text[i]);
    }
    return out;
}

QByteArray Utf16LEBytes(const QString &p_strText)
{
    QByteArray out;
    out.reserve(p_strText.size() * 2);
    // Surrogate pairs stay as two units; nothing is converted to code points.
    for (QChar c : p_strText)
        AppendUnit(out, c.unicode());
    return out;
}

QString TextFromUtf16LE(const QByteArray &p_Bytes)
{
    QString out;
    out.reserve(p_Bytes.size() / 2);
    // An odd trailing byte is dropped: 3 bytes give 1 character.
    for (qsizetype i = 0; i + 1 < p_Bytes.size(); i += 2)
        out.append(QChar(uint16_t(uint8_t(p_Bytes[i]) | uint8_t(p_Bytes[i + 1]) << 8)));
    return out;
}

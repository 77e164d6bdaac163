/*
 * Converts between program text and the process's two 8-bit code pages through iconv, with program
 * text passed in and out as UTF-16LE. The two code-page names live in globals guarded by one
 * mutex. The setters check a name by opening a conversion descriptor before they store it, and the
 * getters return a copy taken under the lock. Each conversion opens its own Converter, so calls on
 * different threads share only the name they read. Converter::Run converts until iconv stops on
 * input it cannot handle; the two conversion loops then emit a replacement for that spot and
 * resume after it.
 */
#include "platform/CodePage.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace win {

namespace {

const char *const c_DefaultAnsi = "WINDOWS-1252";
const char *const c_DefaultOem = "CP437";

// Guards only the two names; conversions run outside it on the copy AnsiCodePage or OemCodePage
// returned.
QMutex g_Lock;
QString g_strAnsi = QString::fromLatin1(c_DefaultAnsi);
QString g_strOem = QString::fromLatin1(c_DefaultOem);

// One iconv conversion descriptor, closed when it goes out of scope.
class Converter
{
public:
    // iconv_open returns (iconv_t)-1 for an unknown name; the object then stays invalid, and every
    // user checks Valid before converting.
    Converter(const QByteArray &p_To, const QByteArray &p_From)
        : f_h(iconv_open(p_To.constData(), p_From.constData()))
    {
    }
    ~Converter()
    {
        if (Valid())
            iconv_close(f_h);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool Valid() const { return f_h != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; on a sequence the target cannot take it
    // stops and reports EILSEQ with the input positioned on it.
    int Run(const char *&v_pIn, size_t &v_nIn, QByteArray &v_Out)
    {
        // iconv stops with E2BIG when this buffer fills; the loop appends what was written and
        // goes round again, so output of any length passes through.
        char buffer[1024];
        while (v_nIn > 0) {
            char *pIn = const_cast<char *>(v_pIn);
            char *pOut = buffer;
            size_t nOut = sizeof(buffer);
            const size_t rc = iconv(f_h, &pIn, &v_nIn, &pOut, &nOut);
            v_Out.append(buffer, static_cast<qsizetype>(pOut - buffer));
            v_pIn = pIn;
            // E2BIG only means the buffer is full. Any other error goes back to the caller with
            // v_pIn and v_nIn on the byte where iconv stopped.
            if (rc == static_cast<size_t>(-1) && errno != E2BIG)
                return errno;
        }
        return 0;
    }

private:
    iconv_t f_h;
};

bool KnownCodePage(const QString &p_strName)
{
    // Opening from UTF-16LE is the direction UnicodeToCodePage uses, so a name that passes here
    // can encode.
    Converter probe(p_strName.toLatin1(), "UTF-16LE");
    return probe.Valid();
}

bool SetCodePage(QString &v_strTarget, const QString &p_strName, const char *p_pDefault)
{
    // The default name is probed too; if iconv lacks it, the old name stays and the call returns
    // false.
    const QString name = p_strName.isEmpty() ? QString::fromLatin1(p_pDefault) : p_strName;
    if (!KnownCodePage(name))
        return false;
    // The lock covers only the store; the probe above opens a descriptor without holding it.
    QMutexLocker lock(&g_Lock);
    v_strTarget = name;
    return true;
}

} // namespace

QString AnsiCodePage()
{
    QMutexLocker lock(&g_Lock);
    return g_strAnsi;
}

QString OemCodePage()
{
    QMutexLocker lock(&g_Lock);
    return g_strOem;
}

bool SetAnsiCodePage(const QString &p_strName) { return SetCodePage(g_strAnsi, p_strName, c_DefaultAnsi); }

bool SetOemCodePage(const QString &p_strName) { return SetCodePage(g_strOem, p_strName, c_DefaultOem); }

QByteArray UnicodeToCodePage(const QString &p_strText, const QString &p_strCodePage, bool *p_bOk)
{
    Converter conv(p_strCodePage.toLatin1(), "UTF-16LE");
    if (p_bOk)
        *p_bOk = conv.Valid();
    QByteArray out;
    if (!conv.Valid())
        return out;
    const char *pIn = reinterpret_cast<const char *>(p_strText.utf16());
    // size() counts UTF-16 units of two bytes each, so "ab" gives nIn 4.
    size_t nIn = static_cast<size_t>(p_strText.size()) * 2;
    while (nIn > 0) {
        const int rc = conv.Run(pIn, nIn, out);
        if (rc == 0)
            break;
        // A character the code page lacks (or a broken surrogate): one "?"
        // for the whole character, then go on after it.
        size_t nSkip = 2;
        // Example: U+1F600 is the pair D83D DE00, bytes 3D D8 00 DE. Both tests pass, so nSkip is
        // 4 and one "?" stands for the whole character. A lone surrogate or an error other than
        // EILSEQ skips one unit.
        if (rc == EILSEQ && nIn >= 4) {
            const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(pIn[0]) | (static_cast<uint8_t>(pIn[1]) << 8));
            const char16_t next = static_cast<char16_t>(static_cast<uint8_t>(pIn[2]) | (static_cast<uint8_t>(pIn[3]) << 8));
            if (QChar::isHighSurrogate(unit) && QChar::isLowSurrogate(next))
                nSkip = 4;
        }
        // Keeps the step within what is left, so nIn cannot wrap below zero.
        nSkip = std::min(nSkip, nIn);
        out.append('?');
        pIn += nSkip;
        nIn -= nSkip;
    }
    return out;
}

QString CodePageToUnicode(const QByteArray &p_Bytes, const QString &p_strCodePage, bool *p_bOk)
{
    Converter conv("UTF-16LE", p_strCodePage.toLatin1());
    if (p_bOk)
        *p_bOk = conv.Valid();
    if (!conv.Valid())
        return QString();
    QByteArray out;
    const char *pIn = p_Bytes.constData();
    size_t nIn = static_cast<size_t>(p_Bytes.size());
    while (nIn > 0) {
        // Run returns 0 only once all input is consumed.
        if (conv.Run(pIn, nIn, out) == 0)
            break;
        // A byte the code page leaves undefined stands for the character of
        // the same number.
        const char16_t unit = static_cast<uint8_t>(*pIn);
        // The byte's value goes out as a little-endian UTF-16 unit: byte 0x81 becomes unit 0x0081,
        // written as bytes 81 00.
        out.append(static_cast<char>(unit & 0xFF));
        out.append(static_cast<char>(unit >> 8));
        ++pIn;
        --nIn;
    }
    // out holds whole two-byte units, so half its size is the character count.
    return QString(reinterpret_cast<const QChar *>(out.constData()), out.size() / 2);
}

// The name is read once per call; a later Set affects only later calls.
QByteArray UnicodeToAnsi(const QString &p_strText) { return UnicodeToCodePage(p_strText, AnsiCodePage()); }

QString AnsiToUnicode(const QByteArray &p_Bytes) { return CodePageToUnicode(p_Bytes, AnsiCodePage()); }

QByteArray UnicodeToOem(const QString &p_strText) { return UnicodeToCodePage(p_strText, OemCodePage()); }

QString OemToUnicode(const QByteArray &p_Bytes) { return CodePageToUnicode(p_Bytes, OemCodePage()); }

} // namespace win

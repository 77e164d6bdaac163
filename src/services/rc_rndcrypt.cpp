/*
 * Turns stored password texts back into plain text: a percent text is decoded to bytes, decrypted
 * with AES-128 in CBC mode under a hex key, and cut back to its readable part. DecryptValue picks
 * the two-digit or four-digit form by looking at the first escape, and it turns every failure into
 * the caller's default. RndCryptStartup builds the default key once from the key source guarded by
 * g_SourceLock and keeps it in g_DefaultKey until RndCryptShutdown wipes it. A call to
 * SetDefaultKeySource therefore shapes the default key only when it comes before start-up.
 */
#include "services/rc_rndcrypt.h"

#include "platform/CodePage.h"
#include "services/rc_codecs.h"
#include "services/rijndael_api_ref.h"

#include <QMutex>

#include <algorithm>

namespace {

// Its 256 characters match the length that SetDefaultKeySource demands of any replacement.
const char kBuiltInKeySource[] =
    "2BBA2CD7D2D7ABE9A5B549FA880421F60DAED6BD986495F2E57BDE595B82BADF"
    "AC6B6AEF22F8E68D046858C0344B723C1D3388FA3CFC6883C9C5CC8D525361BD"
    "2DE90CC6A363D14C510B7041D553ED680B6EFBFB261728CBFA6F62E0B4946127"
    "D49E6D8CBABEB2D1913C1CCC3331571B00C584F3660AB3FB39734D118D97C6A6";
constexpr int kKeySourceDigits = 256;
// BuildDefaultKey XORs this into the value of every source digit.
constexpr int kKeyXor = 0x9;

// Guards g_KeySource only; DefaultKey reads g_DefaultKey without it.
QMutex g_SourceLock;
QByteArray g_KeySource = QByteArray(kBuiltInKeySource);
// Written by the start-up and shutdown steps only.
QByteArray g_DefaultKey;

// The mask keeps the index inside the 16 digits, so even a -1 from HexDigitValue yields a digit
// ('F').
char HexDigit(int v)
{
    return "0123456789ABCDEF"[v & 15];
}

// The bytes are overwritten before the array is emptied, so the contents are zeroed rather than
// only dropped.
void Wipe(QByteArray &v_Bytes)
{
    v_Bytes.fill('\0');
    v_Bytes.clear();
}

} // namespace

// The output starts as bytes * 2 '0' digits and valid pairs are copied over it, so a short or
// broken key leaves zeros behind. Example for 128 bits and "1B3": it is padded to "1B30", the
// pairs "1B" and "30" are copied, and 28 '0' digits follow.
QByteArray NormalizeHexKey(const QByteArray &p_KeyText, int p_nBits)
{
    QByteArray text = p_KeyText;
    if (text.size() % 2)
        text.append('0');
    const int bytes = p_nBits / 8;
    QByteArray out(bytes * 2, '0');
    // At most bytes pairs are read, so text beyond the key length is ignored.
    for (int i = 0; i < std::min<int>(bytes, int(text.size() / 2)); ++i) {
        const int hi = HexDigitValue(text[2 * i]), lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out[2 * i] = HexDigit(hi);
        out[2 * i + 1] = HexDigit(lo);
    }
    Wipe(text);
    return out;
}

QByteArray DecryptBytes(const QByteArray &p_Data, const QByteArray &p_KeyText)
{
    TRijndaelKey key;
    key.blockLen = 128;
    // The key text is cut or padded to 32 hex digits before the key is made, and that copy is
    // wiped as soon as the schedule exists.
    QByteArray hex = NormalizeHexKey(p_KeyText, 128);
    const int made = RijndaelMakeKey(&key, RIJNDAEL_DIR_DECRYPT, 128, hex);
    Wipe(hex);
    if (made != RIJNDAEL_TRUE)
        throw ESecEnc(QStringLiteral("Key error."));

    // The vector stays as TRijndaelCipher initialises it.
    TRijndaelCipher cipher;
    cipher.mode = RIJNDAEL_MODE_CBC;
    cipher.blockLen = 128;
    // CBC works on whole 16-byte blocks, so an empty or ragged input is refused before any key
    // material is used on it.
    if (p_Data.isEmpty() || p_Data.size() % 16 != 0)
        throw ESecEnc(QStringLiteral("Wrong message length."));

    QByteArray out(p_Data.size(), '\0');
    // The block routine takes its length as an int count of bits, so inputs of 2^28 bytes or more
    // (2^31 bits) are refused.
    const qint64 bits = qint64(p_Data.size()) * 8;
    if (bits > INT32_MAX)
        throw ESecEnc(QStringLiteral("Wrong message length."));
    const int done = RijndaelBlockDecrypt(&cipher, &key, reinterpret_cast<const uint8_t *>(p_Data.constData()),
                                          reinterpret_cast<uint8_t *>(out.data()), int(bits));
    // Any return other than the full bit count, the negative error codes included, counts as a
    // failure.
    if (done != int(bits))
        throw ESecEnc(QStringLiteral("DeCrypt error."));
    return out;
}

QByteArray DecryptPercentAnsi(const QByteArray &p_Text)
{
    // An empty text is an empty password, not an error, and is never passed to DecryptBytes.
    if (p_Text.isEmpty())
        return QByteArray();
    // This form takes no caller key; it uses DefaultKey every time.
    const QByteArray plain = DecryptBytes(PercentDecodeAnsi(p_Text), DefaultKey());
    // Windows-1252 keeps blanks and control characters at the same byte
    // values, so the trim works on the bytes.
    qsizetype from = 0, to = plain.size();
    // Example: a 16-byte block holding "pw" followed by 14 zero bytes trims to "pw", since zero is
    // at or below 0x20.
    while (from < to && uint8_t(plain[from]) <= 0x20)
        ++from;
    while (to > from && uint8_t(plain[to - 1]) <= 0x20)
        --to;
    return plain.mid(from, to - from);
}

QString DecryptPercentUnicode(const QString &p_strText, const QByteArray &p_KeyText)
{
    if (p_strText.isEmpty())
        return QString();
    // An empty p_KeyText selects the process-wide default key.
    const QByteArray plain =
        DecryptBytes(PercentDecodeUnicodeBytes(p_strText), p_KeyText.isEmpty() ? DefaultKey() : p_KeyText);
    QString text = TextFromUtf16LE(plain);
    // The zero units that follow the text are block padding, and everything from the first zero on
    // is dropped, so a text with a zero inside it ends there.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

QString DecryptValue(const QString &p_strText, const QString &p_strDefault, const QByteArray &p_KeyText)
{
    // With no "%" at all the text cannot be an encrypted value, and the default is returned
    // without any decryption.
    const qsizetype first = p_strText.indexOf(QLatin1Char('%'));
    if (first < 0)
        return p_strDefault;
    const qsizetype second = p_strText.indexOf(QLatin1Char('%'), first + 1);
    const QString inner = second < 0 ? QString() : p_strText.mid(first + 1, second - first - 1);
    try {
        // One to three characters between the first two "%" mark the two-digit form; for example,
        // "%41%42" has "41" there.
        if (inner.size() >= 1 && inner.size() <= 3)
            return win::AnsiToUnicode(DecryptPercentAnsi(win::UnicodeToAnsi(p_strText)));
        // This is a two-digit text that was later put into the four-digit form. "%41" became
        // "%002541", whose first escape holds "002541", and undoing "%0025" gives back "%41".
        if (inner.size() >= 5 && inner.startsWith(QLatin1String("0025"))) {
            QString text = p_strText;
            text.replace(QLatin1String("%0025"), QLatin1String("%"));
            text.replace(QLatin1String("%00"), QLatin1String("%"));
            return win::AnsiToUnicode(DecryptPercentAnsi(win::UnicodeToAnsi(text)));
        }
        // Everything else, such as four-digit escapes, a lone "%" or "%%", is read as the
        // four-digit form.
        return DecryptPercentUnicode(p_strText, p_KeyText);
    } catch (const std::exception &) {
        // A text that is not an encrypted value, or one under another key,
        // stands for itself: the caller's default.
        return p_strDefault;
    }
}

// Example: the source "12" gives the digits 1^9 = 8 and 2^9 = B, stored in reverse as "B8". For
// 128 bits NormalizeHexKey uses only the first 32 digits of the result, which come from the last
// 32 digits of the source.
QByteArray BuildDefaultKey()
{
    QByteArray source;
    {
        QMutexLocker lock(&g_SourceLock);
        // The source is copied under the lock, so the digit work below runs without holding it.
        source = g_KeySource;
    }
    QByteArray key(source.size(), '0');
    for (qsizetype i = 0; i < source.size(); ++i)
        key[source.size() - 1 - i] = HexDigit(HexDigitValue(source[i]) ^ kKeyXor);
    Wipe(source);
    return key;
}

bool SetDefaultKeySource(const QByteArray &p_HexText)
{
    // Restores the built-in source, but it does not rebuild a default key that start-up has
    // already made.
    if (p_HexText.isEmpty()) {
        QMutexLocker lock(&g_SourceLock);
        g_KeySource = QByteArray(kBuiltInKeySource);
        return true;
    }
    // Every check runs before the lock is taken, so a rejected text leaves the old source
    // untouched.
    if (p_HexText.size() != kKeySourceDigits)
        return false;
    for (char c : p_HexText)
        if (HexDigitValue(c) < 0)
            return false;
    QMutexLocker lock(&g_SourceLock);
    g_KeySource = p_HexText;
    return true;
}

// Returns the key by value; it is empty before RndCryptStartup and after RndCryptShutdown.
QByteArray DefaultKey()
{
    return g_DefaultKey;
}

void RndCryptStartup()
{
    g_DefaultKey = BuildDefaultKey();
}

void RndCryptShutdown()
{
    Wipe(g_DefaultKey);
}

/*
 * Holds one hive as a tree of keys and reads and writes it in Wine's text format. Parse builds a
 * new header and key tree from a file's text, reusing the previous block's path to find each
 * block's key, and replaces the hive's header and root only when the whole text reads. Serialize
 * writes the header lines back and then each key's block, depth first. Keys own their sub-keys
 * through shared pointers and point to their parent by a plain pointer, so an open handle keeps a
 * key alive after it leaves the tree. One set of escape helpers serves names, paths, class names
 * and string data, so that written text reads back to the same characters.
 */
#include "platform/RegistryHive.h"
#include "platform/RegistryApi.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <limits>

namespace reg {

// Current time in 100-ns ticks since 1601: milliseconds since 1970 times 10000, moved by the ticks
// between the two epochs, so the resolution is one millisecond.
int64_t NowTicks()
{
    return QDateTime::currentMSecsSinceEpoch() * 10000 + TicksFrom1601To1970;
}

// Returns negative, zero or positive like strcmp. Equal code units are skipped without folding,
// and unequal ones are compared after QChar::toLower. So 'A' and 'a' tie, and '_' (95) sorts
// before 'A' because 'A' folds to 'a' (97).
int CompareNames(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const QChar *pa = a.data();
    const QChar *pb = b.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = pa[i].unicode();
        const char16_t cb = pb[i].unicode();
        if (ca == cb)
            continue;
        // Lower-case folding, as Wine's server compares: "_" sorts before
        // the letters.
        const int la = QChar::toLower(ca);
        const int lb = QChar::toLower(cb);
        if (la != lb)
            return la - lb;
    }
    // All shared characters tie, so the shorter name sorts first: "ab" against "abc" gives -1.
    return static_cast<int>(a.size() - b.size());
}

// Borrowed pointer owned by the subkeys container; null when no sub-key matches.
RegKey *RegKey::FindSubkey(QStringView n) const
{
    const std::shared_ptr<RegKey> *k = subkeys.Find(n);
    return k ? k->get() : nullptr;
}

// Returns a shared owner, so the key outlives its removal from this key; RemoveSubkey relies on
// this while it marks the removed branch.
std::shared_ptr<RegKey> RegKey::Subkey(QStringView n) const
{
    const std::shared_ptr<RegKey> *k = subkeys.Find(n);
    return k ? *k : nullptr;
}

RegValue *RegKey::FindValue(const QString &n) { return values.Find(n); }

const RegValue *RegKey::FindValue(const QString &n) const { return values.Find(n); }

// An existing sub-key is returned untouched and keeps its own time. A new key takes this key's
// hive id and points back to this key. created may be null.
RegKey *RegKey::AddSubkey(QStringView n, int64_t time, bool *created)
{
    if (RegKey *k = FindSubkey(n)) {
        if (created)
            *created = false;
        return k;
    }
    auto k = std::make_shared<RegKey>();
    k->name = n.toString();
    k->parent = this;
    k->modif = time;
    k->hiveId = hiveId;
    subkeys.Insert(k->name, k);
    if (created)
        *created = true;
    return k.get();
}

// An existing value gets the new type and data in place and keeps its stored name; otherwise a new
// value is inserted.
void RegKey::SetValue(const QString &n, uint32_t type, const QByteArray &data)
{
    if (RegValue *v = FindValue(n)) {
        v->type = type;
        v->data = data;
        return;
    }
    values.Insert(n, RegValue{n, type, data});
}

bool RegKey::RemoveValue(const QString &n) { return values.Remove(n); }

bool RegKey::RemoveSubkey(const QString &n)
{
    // The shared owner is taken first so the key is still valid after the container drops its
    // entry.
    std::shared_ptr<RegKey> k = Subkey(n);
    if (!k)
        return false;
    subkeys.Remove(n);
    // The whole branch is flagged, so anyone still holding a key in it sees deleted set.
    k->MarkDeleted();
    k->parent = nullptr;
    return true;
}

// Uses an explicit stack instead of recursion, so a branch as deep as REG_MAX_DEPTH costs heap,
// not call stack.
void RegKey::MarkDeleted()
{
    std::vector<RegKey *> pending{this};
    while (!pending.empty()) {
        RegKey *k = pending.back();
        pending.pop_back();
        k->deleted = true;
        for (auto &s : k->subkeys)
            pending.push_back(s.get());
    }
}

// Counts parent links up to the topmost key. The root gives 0 and a key directly under it gives 1.
// A key unlinked by RemoveSubkey counts from itself.
int RegKey::Depth() const
{
    int depth = 0;
    for (const RegKey *k = this; k->parent; k = k->parent)
        ++depth;
    return depth;
}

// A deep branch is taken apart level by level instead of by nested
// destructors. A sub-key still held elsewhere (an open handle) keeps its
// own branch.
RegKey::~RegKey()
{
    // Children are moved out onto this list, so each one is released in the loop rather than
    // inside its parent's destructor.
    std::vector<std::shared_ptr<RegKey>> pending;
    auto take = [&pending](RegKey &k) {
        for (auto &s : k.subkeys)
            pending.push_back(std::move(s));
        k.subkeys.clear();
    };
    take(*this);
    while (!pending.empty()) {
        std::shared_ptr<RegKey> k = std::move(pending.back());
        pending.pop_back();
        if (k.use_count() > 1) {
            k->parent = nullptr; // its parent is going away
            continue;
        }
        // This was the last owner, so the key's children go onto the stack. The key is then
        // destroyed at the end of the iteration with no sub-keys, and its own destructor has
        // nothing to walk.
        take(*k);
    }
}

// ---------------------------------------------------------------------------
// Text form

namespace {

// First line of every hive file; Parse rejects text whose first line is not exactly this.
const char kFormatLine[] = "WINE REGISTRY Version 2";
// Header line prefix naming the key that the hive's paths are relative to; CreateEmpty writes it
// and RelativeTo reads it back.
const char kRelativeTo[] = ";; All keys relative to ";

// Letters of the C escapes for the control characters 0..31; '.' has none.
const char kEscapes[33] = ".......abtnvfr.............e....";

bool IsHex(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Value of one hex digit, or -1 for any other byte; the readers use the sign as their stop test.
int HexVal(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the escaped form of a UTF-16 run and returns the bytes added.
// Characters above 127 become \x escapes (four digits when a hex digit
// follows, so that the reader stops at the right place), control characters
// their C or octal escapes, and the backslash and the two delimiters get a
// backslash. In a string value's data a zero as the very last character is
// the terminator and is not written; in a name it is written like any other.
qsizetype AppendEscaped(QByteArray &out, const char16_t *s, qsizetype len, char d0, char d1, bool valueText = false)
{
    const qsizetype start = out.size();
    char buf[16];
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t c = s[i];
        const qsizetype rest = len - i;
        if (c > 127) {
            // ReadEscaped takes up to four digits after \x. So U+00E9 followed by 'b' is written
            // \x00e9b, because \xe9b would read back as U+0E9B; followed by 'z' it is written
            // \xe9z.
            if (rest > 1 && s[i + 1] < 128 && IsHex(s[i + 1]))
                std::snprintf(buf, sizeof buf, "\\x%04x", unsigned(c));
            else
                std::snprintf(buf, sizeof buf, "\\x%x", unsigned(c));
            out.append(buf);
            continue;
        }
        if (c < 32) {
            // Only in string data is a trailing zero dropped; StringData appends it again on
            // reading, so the data "ab" plus terminator round-trips.
            if (c == 0 && rest == 1 && valueText)
                continue;
            if (kEscapes[c] != '.') {
                out.append('\\');
                out.append(kEscapes[c]);
            } else if (rest > 1 && s[i + 1] >= '0' && s[i + 1] <= '7') {
                std::snprintf(buf, sizeof buf, "\\%03o", unsigned(c));
                out.append(buf);
            } else {
                std::snprintf(buf, sizeof buf, "\\%o", unsigned(c));
                out.append(buf);
            }
            continue;
        }
        // d0 and d1 are the delimiters of the enclosing field: '[' and ']' for key paths, '"'
        // twice for quoted text.
        if (c == '\\' || c == d0 || c == d1)
            out.append('\\');
        out.append(static_cast<char>(c));
    }
    return out.size() - start;
}

// For names and class names; valueText stays false, so a trailing zero character is written like
// any other.
qsizetype AppendEscaped(QByteArray &out, const QString &s, char d0, char d1)
{
    return AppendEscaped(out, reinterpret_cast<const char16_t *>(s.utf16()), s.size(), d0, d1);
}

// Reads an escaped text from p up to the unescaped delimiter; p is left
// after the delimiter. False when the line ends first.
bool ReadEscaped(const char *&p, const char *end, char delim, QString &out)
{
    out.clear();
    while (p < end) {
        const char c = *p;
        if (c == delim) {
            ++p;
            return true;
        }
        // A run stops at the delimiter or at a backslash, so escapes are always handled by the
        // code below.
        if (c != '\\') {
            // Plain run, decoded as UTF-8 in case an older writer left
            // characters unescaped.
            const char *q = p;
            bool ascii = true;
            while (q < end && *q != delim && *q != '\\') {
                ascii = ascii && static_cast<unsigned char>(*q) < 0x80;
                ++q;
            }
            if (ascii)
                out.append(QLatin1String(p, q - p));
            else
                out.append(QString::fromUtf8(p, q - p));
            p = q;
            continue;
        }
        ++p;
        if (p >= end)
            return false;
        const char e = *p++;
        switch (e) {
        case 'a': out.append(QChar(7)); break;
        case 'b': out.append(QChar(8)); break;
        case 'e': out.append(QChar(27)); break;
        case 'f': out.append(QChar(12)); break;
        case 'n': out.append(QChar(10)); break;
        case 'r': out.append(QChar(13)); break;
        case 't': out.append(QChar(9)); break;
        case 'v': out.append(QChar(11)); break;
        // \x takes one to four hex digits; with none, the escape stands for a plain 'x'.
        case 'x': {
            unsigned v = 0;
            int n = 0;
            while (n < 4 && p < end && HexVal(*p) >= 0) {
                v = v * 16 + unsigned(HexVal(*p++));
                ++n;
            }
            out.append(n ? QChar(char16_t(v)) : QChar(u'x'));
            break;
        }
        // Octal takes one to three digits. Any other escaped byte stands for itself, which covers
        // the backslash and the delimiters.
        default:
            if (e >= '0' && e <= '7') {
                unsigned v = unsigned(e - '0');
                int n = 1;
                while (n < 3 && p < end && *p >= '0' && *p <= '7') {
                    v = v * 8 + unsigned(*p++ - '0');
                    ++n;
                }
                out.append(QChar(char16_t(v)));
            } else {
                out.append(QChar::fromLatin1(e));
            }
        }
    }
    // The line ended before the delimiter; out keeps what was read so far.
    return false;
}

// True when the bytes at p spell lit; lit's terminator gives its length and reading never passes
// end.
bool StartsWith(const char *p, const char *end, const char *lit)
{
    for (; *lit; ++lit, ++p)
        if (p >= end || *p != *lit)
            return false;
    return true;
}

// Unsigned hexadecimal number, saturated at max; false when no digit
// stands at p.
bool ReadHex(const char *&p, const char *end, uint64_t &v, uint64_t max = std::numeric_limits<uint64_t>::max())
{
    const char *start = p;
    v = 0;
    while (p < end && HexVal(*p) >= 0) {
        const auto d = uint64_t(HexVal(*p++));
        // v*16+d would exceed max exactly when v > (max-d)/16. Once the limit is hit, later digits
        // keep v at max: with max 0xff, the digits "1ff" give 0x1f and then 0xff.
        v = v > (max - d) / 16 ? max : v * 16 + d;
    }
    return p != start;
}

// An optional "(N)" with N in hexadecimal after "str" or "hex"; false when
// it is malformed.
bool ReadTypeSuffix(const char *&p, const char *end, uint64_t &type)
{
    // Without a suffix, type keeps the caller's default: 1 after "str", 3 after "hex".
    if (p >= end || *p != '(')
        return true;
    ++p;
    if (!ReadHex(p, end, type) || p >= end || *p != ')')
        return false;
    ++p;
    return true;
}

QByteArray StringData(const QString &s)
{
    // UTF-16 code units in host byte order plus one zero unit, so "ab" gives six bytes;
    // AppendValue expects exactly this ending to write text.
    QByteArray d(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    d.append('\0');
    d.append('\0');
    return d;
}

// Splits text at LF and drops one CR before it; number counts the lines handed out, for Parse's
// error messages.
struct LineReader
{
    const char *p;
    const char *end;
    int number = 0;

    bool Next(const char *&b, const char *&e)
    {
        if (p >= end)
            return false;
        b = p;
        const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        e = nl ? nl : end;
        p = nl ? nl + 1 : end;
        if (e > b && e[-1] == '\r')
            --e;
        ++number;
        return true;
    }
};

void SkipBlanks(const char *&p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
}

// A byte list "xx,xx,...", going on to the next lines after a trailing
// backslash.
void ReadByteList(LineReader &lines, const char *p, const char *end, QByteArray &out)
{
    for (;;) {
        bool continued = false;
        while (p < end) {
            SkipBlanks(p, end);
            if (p >= end)
                break;
            // A backslash ends this line's part of the list and continues it on the next line;
            // anything after the backslash is ignored.
            if (*p == '\\') {
                continued = true;
                break;
            }
            // Each run of hex digits becomes one byte, keeping its low eight bits.
            if (HexVal(*p) >= 0) {
                uint64_t v = 0;
                ReadHex(p, end, v);
                out.append(static_cast<char>(v & 0xff));
                continue;
            }
            // Any other byte, normally the comma, is skipped.
            ++p; // comma
        }
        // A continuation on the text's last line simply ends the list.
        if (!continued || !lines.Next(p, end))
            return;
    }
}

void AppendPath(QByteArray &out, const RegKey *key, const RegKey *base)
{
    std::vector<const RegKey *> chain;
    // Collects the keys from key up to, but not including, base, then writes them from the top
    // down.
    for (const RegKey *k = key; k && k != base; k = k->parent)
        chain.push_back(k);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            out.append("\\\\");
        AppendEscaped(out, (*it)->name, '[', ']');
    }
}

void AppendValue(QByteArray &out, const RegValue &v)
{
    char buf[32];
    qsizetype count;
    if (!v.name.isEmpty()) {
        out.append('"');
        count = 1 + AppendEscaped(out, v.name, '"', '"');
        out.append("\"=");
        count += 2;
    } else {
        out.append("@=");
        count = 2;
    }
    const qsizetype len = v.data.size();
    switch (v.type) {
    case 1: // REG_SZ
    case 2: // REG_EXPAND_SZ
    case 7: // REG_MULTI_SZ
        // String types are written as quoted text only when the data is whole UTF-16 units ending
        // in a zero unit. REG_SZ needs no prefix and the other two get str(N). Any other data
        // falls through to the hex form.
        if (len >= 2 && len % 2 == 0 && v.data[len - 1] == 0 && v.data[len - 2] == 0) {
            if (v.type != 1) {
                std::snprintf(buf, sizeof buf, "str(%x):", v.type);
                out.append(buf);
            }
            out.append('"');
            AppendEscaped(out, reinterpret_cast<const char16_t *>(v.data.constData()), len / 2, '"', '"', true);
            out.append("\"\n");
            return;
        }
        break;
    case 4: // REG_DWORD
        // A DWORD of any other length is also written as hex(4) bytes.
        if (len == 4) {
            uint32_t dw;
            memcpy(&dw, v.data.constData(), 4);
            std::snprintf(buf, sizeof buf, "dword:%08x\n", dw);
            out.append(buf);
            return;
        }
        break;
    default:
        break;
    }
    // count holds the characters on the current output line, starting with the name and '=' part.
    if (v.type == 3) {
        out.append("hex:");
        count += 4;
    } else {
        const int n = std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out.append(buf, n);
        count += n;
    }
    static const char digits[] = "0123456789abcdef";
    const auto *d = reinterpret_cast<const uint8_t *>(v.data.constData());
    for (qsizetype i = 0; i < len; ++i) {
        out.append(digits[d[i] >> 4]);
        out.append(digits[d[i] & 15]);
        count += 2;
        if (i < len - 1) {
            out.append(',');
            // After a comma takes the line past 76 characters, the list continues with a
            // backslash, a newline and two spaces; ReadByteList joins the lines back.
            if (++count > 76) {
                out.append("\\\n  ");
                count = 2;
            }
        }
    }
    out.append('\n');
}

// The key's block: its path line, times, class, link mark and values. A key
// with sub-keys and nothing of its own has none.
void AppendKeyBlock(QByteArray &out, const RegKey *key, const RegKey *base)
{
    if (key->values.empty() && !key->subkeys.empty() && !key->hasClass && !key->isLink)
        return;
    char buf[64];
    out.append("\n[");
    // The base itself is written with an empty path, "[]".
    if (key != base)
        AppendPath(out, key, base);
    // Times read from a file are kept within 0..INT64_MAX; the guard keeps
    // any other value from overflowing the subtraction.
    const int64_t since1970 = key->modif >= std::numeric_limits<int64_t>::min() + TicksFrom1601To1970
                                  ? key->modif - TicksFrom1601To1970
                                  : std::numeric_limits<int64_t>::min();
    const auto secs = static_cast<unsigned>(since1970 / TicksPerSecond);
    // The path line carries whole seconds since 1970 and #time the full tick count in two 32-bit
    // hex halves. Parse reads the seconds first and lets #time override them, so the exact time
    // survives a round trip.
    std::snprintf(buf, sizeof buf, "] %u\n#time=%x%08x\n", secs, unsigned(uint64_t(key->modif) >> 32),
                  unsigned(uint64_t(key->modif) & 0xffffffffu));
    out.append(buf);
    if (key->hasClass) {
        out.append("#class=\"");
        AppendEscaped(out, key->className, '"', '"');
        out.append("\"\n");
    }
    if (key->isLink)
        out.append("#link\n");
    for (const RegValue &v : key->values)
        AppendValue(out, v);
}

// Depth first, sub-keys in their order, without recursion.
void AppendKeys(QByteArray &out, const RegKey *base)
{
    std::vector<const RegKey *> pending{base};
    while (!pending.empty()) {
        const RegKey *key = pending.back();
        pending.pop_back();
        AppendKeyBlock(out, key, base);
        // Pushed in reverse so the first sub-key is popped first, which keeps file order equal to
        // container order.
        for (auto it = key->subkeys.rbegin(); it != key->subkeys.rend(); ++it)
            pending.push_back(it->get());
    }
}

} // namespace

// A hive always has a root key, even before any text is read.
RegHive::RegHive() : root(std::make_shared<RegKey>()) {}

RegHive RegHive::CreateEmpty(const QString &relativeTo, int hiveId)
{
    RegHive h;
    QByteArray rel;
    AppendEscaped(rel, relativeTo, '[', ']');
    // Format line, relative-to line, a blank line and the architecture line, in the order Parse
    // would keep them from a file.
    h.header << QString::fromLatin1(kFormatLine) << QString::fromLatin1(kRelativeTo) + QString::fromLatin1(rel)
             << QString() << QStringLiteral("#arch=win64");
    h.root->hiveId = hiveId;
    h.root->modif = NowTicks();
    return h;
}

QString RegHive::RelativeTo() const
{
    for (const QString &line : header) {
        if (!line.startsWith(QLatin1String(kRelativeTo)))
            continue;
        // ReadEscaped needs a delimiter, so a ']' is added to stop it at the line's end; an absent
        // line gives an empty name.
        const QByteArray rest = line.mid(int(sizeof kRelativeTo) - 1).toUtf8() + ']';
        const char *p = rest.constData();
        QString out;
        ReadEscaped(p, p + rest.size(), ']', out);
        return out;
    }
    return QString();
}

bool RegHive::Parse(const QByteArray &text, int hiveId, QString *error)
{
    // Built aside and taken over only when the whole file reads.
    QStringList newHeader;
    auto newRoot = std::make_shared<RegKey>();
    newRoot->hiveId = hiveId;

    LineReader lines{text.constData(), text.constData() + text.size()};
    const char *b = nullptr, *e = nullptr;
    // The first line must match exactly, after the reader has dropped one CR.
    if (!lines.Next(b, e) || QByteArray(b, e - b) != kFormatLine) {
        if (error)
            *error = QStringLiteral("line 1: not a registry hive file");
        return false;
    }
    newHeader << QString::fromLatin1(kFormatLine);

    RegKey *current = nullptr;
    std::vector<RegKey *> chain; // keys of the last block's path
    // Lines before the first '[' line are the header and are kept as they stand.
    bool inHeader = true;
    QString name, str;
    while (lines.Next(b, e)) {
        const char *p = b;
        if (inHeader) {
            if (p < e && *p == '[') {
                inHeader = false;
                // The blank line before the first key is dropped because Serialize starts every
                // key block with a newline and so recreates it.
                if (!newHeader.isEmpty() && newHeader.last().isEmpty())
                    newHeader.removeLast();
            } else {
                // The line reader takes one CR of a CR LF ending; more CRs
                // at the end of a header line carry nothing and would each
                // be lost on a later read, so none is kept.
                const char *t = e;
                while (t > b && t[-1] == '\r')
                    --t;
                newHeader << QString::fromUtf8(b, t - b);
                continue;
            }
        }
        // Blank lines between blocks are skipped.
        if (p >= e)
            continue;
        switch (*p) {
        case '[': {
            ++p;
            if (!ReadEscaped(p, e, ']', str)) {
                current = nullptr; // a broken key line: its values have no home
                continue;
            }
            SkipBlanks(p, e);
            // Seconds since 1970, saturated so that the time in ticks fits.
            constexpr uint64_t maxSecs =
                uint64_t(std::numeric_limits<int64_t>::max() - TicksFrom1601To1970) / uint64_t(TicksPerSecond);
            uint64_t secs = 0;
            while (p < e && *p >= '0' && *p <= '9')
                secs = std::min(maxSecs, secs * 10 + uint64_t(*p++ - '0'));
            const int64_t time = int64_t(secs) * TicksPerSecond + TicksFrom1601To1970;
            // Consecutive blocks share most of their path: reuse the keys
            // of the previous block's path as far as the names agree.
            RegKey *k = newRoot.get();
            size_t depth = 0;
            qsizetype start = 0;
            // Splits at single backslashes and skips empty parts, so leading, trailing or repeated
            // separators add no level.
            while (start <= str.size()) {
                qsizetype stop = str.indexOf(QLatin1Char('\\'), start);
                if (stop < 0)
                    stop = str.size();
                const QStringView part = QStringView(str).mid(start, stop - start);
                start = stop + 1;
                if (part.isEmpty())
                    continue;
                // Names are matched exactly against the previous path. On the first difference the
                // rest of the chain is dropped, and the keys below are found or made with
                // AddSubkey. For example, after [A\\B\\C], the block [A\\B\\D] reuses A and B and
                // adds D.
                if (depth < chain.size() && chain[depth]->name == part) {
                    k = chain[depth];
                } else {
                    chain.resize(depth);
                    k = k->AddSubkey(part, time);
                    chain.push_back(k);
                }
                if (++depth > size_t(win::REG_MAX_DEPTH)) {
                    if (error)
                        *error = QStringLiteral("line %1: key nested deeper than %2 levels")
                                     .arg(lines.number)
                                     .arg(win::REG_MAX_DEPTH);
                    return false;
                }
            }
            chain.resize(depth);
            // Only the block's own key takes the line's time; keys made on the way keep the time
            // of the block that made them.
            k->modif = time;
            current = k;
            continue;
        }
        case '#':
            // #-lines before any usable key line, or after a broken one, belong to no key and are
            // ignored.
            if (!current)
                continue;
            if (StartsWith(p, e, "#time=")) {
                p += 6;
                uint64_t t = 0;
                // Capped at INT64_MAX so that modif never becomes negative.
                if (ReadHex(p, e, t, uint64_t(std::numeric_limits<int64_t>::max())))
                    current->modif = int64_t(t);
            } else if (StartsWith(p, e, "#class=\"")) {
                p += 8;
                if (ReadEscaped(p, e, '"', str)) {
                    current->hasClass = true;
                    current->className = str;
                }
            } else if (StartsWith(p, e, "#link")) {
                current->isLink = true;
            }
            continue;
        case '@':
        case '"':
            break;
        default:
            continue; // comments and anything unknown
        }
        if (!current)
            continue;
        if (*p == '@') {
            name.clear();
            ++p;
        } else {
            ++p;
            // A name without its closing quote makes the line be skipped.
            if (!ReadEscaped(p, e, '"', name))
                continue;
        }
        SkipBlanks(p, e);
        if (p >= e || *p != '=')
            continue;
        ++p;
        SkipBlanks(p, e);
        uint64_t type = 0;
        // A plain quoted string is REG_SZ; StringData adds the terminator that AppendEscaped left
        // out.
        if (p < e && *p == '"') {
            ++p;
            if (ReadEscaped(p, e, '"', str))
                current->SetValue(name, 1, StringData(str));
        } else if (StartsWith(p, e, "str")) {
            p += 3;
            type = 1;
            if (!ReadTypeSuffix(p, e, type) || !StartsWith(p, e, ":\""))
                continue;
            p += 2;
            if (ReadEscaped(p, e, '"', str))
                current->SetValue(name, uint32_t(type), StringData(str));
        } else if (StartsWith(p, e, "dword:")) {
            p += 6;
            uint64_t v = 0;
            // Only the low 32 bits of a longer number are kept.
            if (!ReadHex(p, e, v))
                continue;
            const uint32_t dw = uint32_t(v);
            current->SetValue(name, 4, QByteArray(reinterpret_cast<const char *>(&dw), 4));
        } else if (StartsWith(p, e, "hex")) {
            p += 3;
            type = 3;
            if (!ReadTypeSuffix(p, e, type) || p >= e || *p != ':')
                continue;
            ++p;
            QByteArray data;
            // May use up the following lines when the list ends in a backslash.
            ReadByteList(lines, p, e, data);
            current->SetValue(name, uint32_t(type), data);
        }
    }
    // A text with no key still loses its trailing blank header line, matching the case above.
    if (inHeader && !newHeader.isEmpty() && newHeader.last().isEmpty())
        newHeader.removeLast();
    // Reached only after every line was read; any earlier return leaves the hive as it was.
    header = std::move(newHeader);
    root = std::move(newRoot);
    return true;
}

QByteArray RegHive::Serialize() const
{
    QByteArray out;
    // Reserves 64 KiB at the start to cut down reallocations for typical hives.
    out.reserve(1 << 16);
    // Each header line ends in LF only; each key block adds its own blank line before it.
    for (const QString &line : header) {
        out.append(line.toUtf8());
        out.append('\n');
    }
    AppendKeys(out, root.get());
    return out;
}

} // namespace reg

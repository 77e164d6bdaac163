#include "common/CvRegistry.h"

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/PathMap.h"
#include "platform/PlatformErrors.h"
#include "platform/Stream.h"
#include "platform/WinError.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <algorithm>

using namespace win;

namespace {

struct RootEntry
{
    HKEY key;
    const char *name;
};

const RootEntry kRoots[7] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},     {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},   {HKEY_USERS, "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"}, {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
};

const char kHeaderV5[] = "Windows Registry Editor Version 5.00";
const char kHeaderV4[] = "REGEDIT4";
constexpr uint32_t kValueBuffer = 64 * 1024;
constexpr uint32_t kCopyLimit = 64 * 1024;

QString Utf16Text(const void *data, uint32_t bytes)
{
    return QString(static_cast<const QChar *>(data), qsizetype(bytes / 2));
}

QByteArray Utf16Bytes(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// The lines of a text file's bytes: UTF-16 or UTF-8 after a byte-order
// mark, the ANSI code page without one; CR LF, LF and CR all end a line and
// a final line break adds no empty line.
QStringList TextLines(const QByteArray &bytes)
{
    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        text = QString(reinterpret_cast<const QChar *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        QByteArray swapped = bytes.mid(2);
        for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        text = QString(reinterpret_cast<const QChar *>(swapped.constData()), swapped.size() / 2);
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        text = AnsiToUnicode(bytes);
    }
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

// UTF-16LE with a byte-order mark, every line followed by CR LF.
QByteArray Utf16File(const QStringList &lines)
{
    qsizetype units = 0;
    for (const QString &line : lines)
        units += line.size() + 2;
    QByteArray out(2 + units * 2, Qt::Uninitialized);
    out[0] = '\xFF';
    out[1] = '\xFE';
    char *p = out.data() + 2;
    static const char16_t crlf[2] = {u'\r', u'\n'};
    for (const QString &line : lines) {
        memcpy(p, line.utf16(), size_t(line.size()) * 2);
        p += line.size() * 2;
        memcpy(p, crlf, 4);
        p += 4;
    }
    return out;
}

// Saves through a temporary file renamed over the target, so that a failed
// save leaves the earlier file as it was.
void SaveFileReplacing(const QString &fileName, const QByteArray &bytes)
{
    QByteArray native;
    uint32_t error = 0;
    if (!MapToNativePath(fileName, native, error)) {
        SetLastError(error);
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(TFileStream::ExpandFileName(fileName), TrimmedSysErrorMessage(error)));
    }
    QSaveFile f(QFile::decodeName(native));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        error = f.error() == QFileDevice::OpenError ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
        SetLastError(error);
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(TFileStream::ExpandFileName(fileName), TrimmedSysErrorMessage(error)));
    }
}

QByteArray ReadWholeStream(TStream &stream)
{
    const int64_t size = stream.Size() - stream.Position();
    QByteArray bytes;
    if (size > 0) {
        bytes.resize(qsizetype(size));
        stream.ReadBuffer(bytes.data(), size);
    }
    return bytes;
}

bool IsHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

[[noreturn]] void RaiseNotInteger(const QString &text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// The platform's integer parse of "$" + text: hexadecimal, at most 32 bits,
// a larger value wrapping as the platform's own parse lets it.
int32_t ParseDword(const QString &text)
{
    const QString shown = QLatin1Char('$') + text;
    if (text.isEmpty() || text.size() > 8)
        RaiseNotInteger(shown);
    uint32_t v = 0;
    for (QChar c : text) {
        if (!IsHexDigit(c))
            RaiseNotInteger(shown);
        v = v * 16 + uint32_t(QString(c).toUInt(nullptr, 16));
    }
    return int32_t(v);
}

bool HasHexLetter(const QString &text)
{
    for (QChar c : text)
        if (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
            return true;
    return false;
}

// The type number of "hex(N)". Hexadecimal when it holds a letter a-f or
// starts with a zero (our own files write 0x10 as ‘hex(010)’); any other
// number is decimal, as files written earlier read (‘hex(11)’ is REG_QWORD
// there). Unsigned 32-bit either way.
uint32_t ParseTypeNumber(const QString &text)
{
    const bool hex = HasHexLetter(text) || (text.size() > 1 && text.startsWith(QLatin1Char('0')));
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, hex ? 16 : 10);
    if (!ok || v > 0xFFFFFFFFull || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ||
        text != text.trimmed())
        RaiseNotInteger(text);
    return uint32_t(v);
}

// The type number as "hex(N)" writes it: hexadecimal, which other registry
// editors read, with a leading zero when it is 0x10 or more and holds no
// letter, so that our own import cannot take it for a decimal number.
QString TypeNumberText(uint32_t type)
{
    QString text = QString::number(type, 16);
    if (type >= 0x10 && !HasHexLetter(text))
        text.prepend(QLatin1Char('0'));
    return text;
}

[[noreturn]] void RaiseSyntax(int line)
{
    throw Exception(QStringLiteral("Syntax error in reg stream at line %1").arg(line));
}

// Line breaks as the escapes "\r" and "\n" that the import reads back. In a
// value name the text is already escaped (every other backslash doubled), so
// the two cannot be mistaken for a backslash and a letter.
QString EscapeLineBreaks(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

// A key whose name holds a line break: its header line cannot be written
// so that it reads back. The export stops before anything is written.
class EUnwritableKey : public ERegistryException
{
public:
    explicit EUnwritableKey(const QString &path)
        : ERegistryException(QStringLiteral("Cannot export the key \"%1\": a key name with a line break cannot be "
                                            "written to a registry file")
                                 .arg(EscapeLineBreaks(path)))
    {
    }
};

void AppendHexList(QStringList &lines, QString current, const void *data, uint32_t len)
{
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const uint8_t *>(data);
    current.reserve(80);
    for (uint32_t i = 0; i < len; ++i) {
        const bool last = i + 1 == len;
        // The last byte always stays on its line: a wrap there would leave
        // a continuation line of two blanks, and Wine's regedit drops a
        // value written that way.
        const bool fits = last || current.size() + 3 < 77;
        current += QLatin1Char(digits[bytes[i] >> 4]);
        current += QLatin1Char(digits[bytes[i] & 15]);
        if (!last)
            current += QLatin1Char(',');
        if (!fits) {
            current += QLatin1Char('\\');
            lines << current;
            current = QStringLiteral("  ");
            current.reserve(80);
        }
    }
    lines << current;
}

} // namespace

// ---------------------------------------------------------------------------
// Root-key table

QString RootKeyNameByIndex(int p_nIndex)
{
    return (p_nIndex >= 0 && p_nIndex < 7) ? QLatin1String(kRoots[p_nIndex].name) : QString();
}

HKEY RootKeyByIndex(int p_nIndex) { return (p_nIndex >= 0 && p_nIndex < 7) ? kRoots[p_nIndex].key : INVALID_ROOT_KEY; }

QString RootKeyToName(HKEY p_hRoot)
{
    for (const RootEntry &e : kRoots)
        if (e.key == p_hRoot)
            return QLatin1String(e.name);
    return QString();
}

HKEY RootKeyFromName(const QString &p_strName)
{
    for (const RootEntry &e : kRoots)
        if (p_strName == QLatin1String(e.name))
            return e.key;
    return INVALID_ROOT_KEY;
}

int GetSubKeyCount(HKEY p_hRoot, const QString &p_strKeyPath)
{
    HKEY key = 0;
    if (RegOpenKeyEx(p_hRoot, p_strKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    RegKeyInfo info;
    const bool ok = RegQueryInfoKey(key, &info) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? int(info.SubKeys) : 0;
}

void RegEscapeString(const QString &p_strText, int p_nCount, QString &v_strResult)
{
    const qsizetype n = (p_nCount < 0 || p_nCount > p_strText.size()) ? p_strText.size() : p_nCount;
    QString out;
    out.reserve(n + 8);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = p_strText[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    v_strResult = out;
}

// ---------------------------------------------------------------------------
// ECvRegistryException

namespace {
QString CodeText(uint32_t code, const QString &text)
{
    const QString system = SystemErrorText(code);
    const QString head = system.isEmpty() ? QStringLiteral("Error %1").arg(code)
                                          : QStringLiteral("Error %1 : %2").arg(code).arg(system);
    return head + QLatin1Char(':') + text;
}
} // namespace

ECvRegistryException::ECvRegistryException(uint32_t p_nCode, const QString &p_strText)
    : ERegistryException(CodeText(p_nCode, p_strText)), fCode(p_nCode)
{
}

ECvRegistryException ECvRegistryException::CreateLastError(const QString &p_strText)
{
    return ECvRegistryException(GetLastError(), p_strText);
}

// ---------------------------------------------------------------------------
// TSearchNode

TSearchNode::TSearchNode(HKEY ARegRoot, const QString &APath) : fPath(APath), fRegRoot(ARegRoot) {}

namespace {
// Loads the sub-key or value names of a search node's key, upper-cased.
void LoadNames(HKEY root, const QString &path, bool keys, QStringList &names)
{
    TRegistry reg(KEY_READ);
    reg.SetRootKey(root);
    if (reg.OpenKey(path, false)) {
        if (keys)
            reg.GetKeyNames(names);
        else
            reg.GetValueNames(names);
    }
    for (QString &name : names)
        name = name.toUpper();
}
} // namespace

void TSearchNode::LoadKeyNames()
{
    if (!fKeysLoaded)
        LoadNames(fRegRoot, fPath, true, fKeyNames);
    fKeysLoaded = true;
}

void TSearchNode::LoadValueNames()
{
    if (!fValuesLoaded)
        LoadNames(fRegRoot, fPath, false, fValueNames);
    fValuesLoaded = true;
}

// ---------------------------------------------------------------------------
// TCvRegistry

TCvRegistry::TCvRegistry() : TRegistry(KEY_ALL_ACCESS) {}

TCvRegistry::~TCvRegistry()
{
    *fAlive = false;
    ClearSearchStack();
}

void TCvRegistry::SetRoot(HKEY root, const QString &server)
{
    fSaveServer = server;
    SetRootKey(root);
    fLocalRoot = root;
    if (!server.isEmpty() && !RegistryConnect(QStringLiteral("\\\\") + server))
        throw Exception(QStringLiteral("Unable to connect to the registry on %1 (%2)").arg(server).arg(GetLastError()));
}

// --- walk ------------------------------------------------------------------

void TCvRegistry::Walk(const TWalkProc &walkProc, bool valuesRequired, int nNoOfLevels)
{
    if (!walkProc)
        return;
    QByteArray buffer;
    WalkKey(walkProc, valuesRequired, nNoOfLevels, CurrentPath(), 0, buffer);
}

void TCvRegistry::WalkKey(const TWalkProc &walkProc, bool valuesRequired, int nNoOfLevels, const QString &keyPath,
                          int level, QByteArray &buffer)
{
    if (nNoOfLevels > 0 && level >= nNoOfLevels)
        return;
    HKEY key = 0;
    if (RegOpenKeyEx(RootKey(), keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return; // unreadable keys are left out of a walk
    struct Closer
    {
        HKEY k;
        ~Closer() { RegCloseKey(k); }
    } closer{key};
    ++level;

    RegKeyInfo info;
    if (const uint32_t rc = RegQueryInfoKey(key, &info)) {
        if (rc == ERROR_ACCESS_DENIED)
            return;
        throw ECvRegistryException(rc, QStringLiteral("Unable to query key info"));
    }

    uint32_t capacity = kValueBuffer;
    for (uint32_t i = 0;; ++i) {
        QString name;
        uint32_t cch = REG_MAX_VALUE_NAME + 1;
        uint32_t type = 0;
        uint32_t cb = capacity;
        uint32_t rc = RegEnumValue(key, i, &name, &cch, &type, valuesRequired ? &buffer : nullptr, &cb);
        if (rc == ERROR_MORE_DATA && valuesRequired) {
            capacity = cb + 4096;
            cb = capacity;
            // The first call left the name's length in cch: the retry needs
            // the full buffer size again, or it fails on the name.
            cch = REG_MAX_VALUE_NAME + 1;
            rc = RegEnumValue(key, i, &name, &cch, &type, &buffer, &cb);
        }
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        OutputDebugString(QStringLiteral("Exporting \"") + keyPath + QLatin1Char('\\') + name.trimmed() +
                          QLatin1Char('"'));
        if (rc != ERROR_SUCCESS)
            throw ECvRegistryException(rc, QStringLiteral("Unable to get value info for ") + keyPath +
                                               QLatin1Char('\\') + name);
        if (fExportIncludeValues && !fExportIncludeValues->contains(name, Qt::CaseInsensitive))
            continue;
        // Real values always come with a data pointer, also when empty, so
        // that the no-values call below stays distinguishable.
        static const char empty = 0;
        const void *data = valuesRequired ? (buffer.isEmpty() ? &empty : buffer.constData()) : nullptr;
        walkProc(keyPath, name, type, data, cb);
    }
    if (info.Values == 0)
        walkProc(keyPath, QString(), 0, nullptr, 0);

    for (uint32_t i = 0;; ++i) {
        QString name;
        uint32_t cch = REG_MAX_KEY_NAME + 1;
        const uint32_t rc = RegEnumKeyEx(key, i, &name, &cch);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            throw ECvRegistryException(rc, QStringLiteral("Unable to query key info"));
        const QString subPath = keyPath.isEmpty() ? name : keyPath + QLatin1Char('\\') + name;
        if (level == 1 && fExportExcludeKeys && fExportExcludeKeys->contains(subPath, Qt::CaseInsensitive))
            continue;
        WalkKey(walkProc, valuesRequired, nNoOfLevels, subPath, level, buffer);
    }
}

// --- export ----------------------------------------------------------------

void TCvRegistry::ExportValue(const QString &keyName, const QString &valueName, uint32_t dataType, const void *data,
                              uint32_t DataLen)
{
    if (!fExportKeyStarted || keyName != fLastExportKey) {
        const QString root = RootKeyToName(fLocalRoot != 0 ? fLocalRoot : RootKey());
        if (keyName.contains(QLatin1Char('\r')) || keyName.contains(QLatin1Char('\n')))
            throw EUnwritableKey(keyName.isEmpty() ? root : root + QLatin1Char('\\') + keyName);
        fExportStrings << QString();
        // The root itself is written without a trailing "\", as the import
        // reads it back.
        fExportStrings << (keyName.isEmpty() ? QStringLiteral("[%1]").arg(root)
                                             : QStringLiteral("[%1\\%2]").arg(root, keyName));
        fLastExportKey = keyName;
        fExportKeyStarted = true;
    }
    // The no-values call of a walk has no data pointer; a real value of no
    // bytes is still written, so that it is not lost on the way back.
    if (!data)
        return;

    QString line;
    if (valueName.isEmpty()) {
        line = QStringLiteral("@=");
    } else {
        QString escaped;
        RegEscapeString(valueName, -1, escaped);
        line = QLatin1Char('"') + EscapeLineBreaks(escaped) + QStringLiteral("\"=");
    }
    switch (dataType) {
    case REG_SZ: {
        // The quoted form gives back the text plus one terminating zero, so
        // it is used only for data of exactly that shape without line breaks
        // (which cannot stand in a quoted text); anything else, an empty
        // value included, goes as bytes and comes back unchanged.
        QString text = Utf16Text(data, DataLen);
        if (DataLen % 2 != 0 || text.isEmpty() || text.back() != QChar(0))
            break;
        text.chop(1);
        if (text.contains(QChar(0)) || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
            break;
        QString escaped;
        RegEscapeString(text, int(text.size()), escaped);
        fExportStrings << line + QLatin1Char('"') + escaped + QLatin1Char('"');
        return;
    }
    case REG_DWORD:
        if (DataLen == 4) {
            uint32_t dw;
            memcpy(&dw, data, 4);
            fExportStrings << line + QStringLiteral("dword:%1").arg(dw, 8, 16, QLatin1Char('0'));
            return;
        }
        break;
    default:
        break;
    }
    line += dataType == REG_BINARY ? QStringLiteral("hex:") : QStringLiteral("hex(%1):").arg(TypeNumberText(dataType));
    AppendHexList(fExportStrings, line, data, DataLen);
}

void TCvRegistry::RunExport(int p_nNoOfLevels, const QStringList *IncludeValues, const QStringList *ExcludeSubKeys)
{
    fExportIncludeValues = IncludeValues;
    fExportExcludeKeys = ExcludeSubKeys;
    fLastExportKey.clear();
    fExportKeyStarted = false;
    struct Drop
    {
        TCvRegistry *r;
        ~Drop()
        {
            r->fExportIncludeValues = nullptr;
            r->fExportExcludeKeys = nullptr;
        }
    } drop{this};
    Walk([this](const QString &k, const QString &v, uint32_t t, const void *d,
                uint32_t n) { ExportValue(k, v, t, d, n); },
         true, p_nNoOfLevels);
}

void TCvRegistry::ExportKey(const QString &fileName, int p_nNoOfLevels, bool p_bAppend,
                            const QStringList *IncludeValues, const QStringList *ExcludeSubKeys)
{
    fExportStrings.clear();
    QByteArray native;
    uint32_t error = 0;
    if (p_bAppend && MapToNativePath(fileName, native, error) && QFile::exists(QFile::decodeName(native))) {
        QFile f(QFile::decodeName(native));
        if (!f.open(QIODevice::ReadOnly))
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                                  .arg(TFileStream::ExpandFileName(fileName), TrimmedSysErrorMessage(ERROR_ACCESS_DENIED)));
        fExportStrings = TextLines(f.readAll());
    } else {
        fExportStrings << QLatin1String(kHeaderV5);
    }
    auto save = [&] {
        fExportStrings << QString();
        const QByteArray bytes = Utf16File(fExportStrings);
        fExportStrings.clear();
        SaveFileReplacing(fileName, bytes);
    };
    try {
        RunExport(p_nNoOfLevels, IncludeValues, ExcludeSubKeys);
    } catch (const EUnwritableKey &) {
        fExportStrings.clear(); // the file stays as it was
        throw;
    } catch (...) {
        // What was gathered is still saved; the walk's error is the one the
        // caller must see, so a failing save does not replace it.
        try {
            save();
        } catch (const Exception &) {
        }
        throw;
    }
    save();
}

void TCvRegistry::ExportToStream(TStream &strm, const QStringList *ExcludeKeys)
{
    fExportStrings = QStringList{QLatin1String(kHeaderV5)};
    auto write = [&] {
        fExportStrings << QString();
        const QByteArray bytes = Utf16File(fExportStrings);
        fExportStrings.clear();
        strm.WriteBuffer(bytes.constData(), bytes.size());
    };
    try {
        RunExport(0, nullptr, ExcludeKeys);
    } catch (const EUnwritableKey &) {
        fExportStrings.clear(); // nothing reaches the stream
        throw;
    } catch (...) {
        try {
            write();
        } catch (const Exception &) {
        }
        throw;
    }
    write();
}

// --- import ----------------------------------------------------------------

void TCvRegistry::ImportRegFile(const QString &fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    ImportFromStream(stream);
}

void TCvRegistry::ImportFromStream(TStream &stream)
{
    QStringList lines = TextLines(ReadWholeStream(stream));
    ImportFromLines(lines);
}

void TCvRegistry::ImportFromLines(QStringList &strings)
{
    while (!strings.isEmpty() &&
           (strings.first().trimmed().isEmpty() || strings.first().trimmed().startsWith(QLatin1Char(';'))))
        strings.removeFirst();
    if (strings.isEmpty())
        RaiseListIndexError(0);
    const bool regedit4 = strings.first() == QLatin1String(kHeaderV4);
    if (!regedit4 && strings.first() != QLatin1String(kHeaderV5))
        throw Exception(QStringLiteral("Bad file format.  Missing \"Windows Registry Editor Version 5.00\" or "
                                       "\"REGEDIT4\" in first line."));

    bool haveKey = false;
    const int count = int(strings.size());
    for (int i = 1; i < count; ++i) {
        QString line = strings[i].trimmed();
        while (line.endsWith(QLatin1Char('\\'))) {
            line.chop(1);
            if (i + 1 >= count)
                break;
            line += strings[++i];
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;

        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                RaiseSyntax(i);
            const QString path = line.mid(1, line.size() - 2);
            const qsizetype slash = path.indexOf(QLatin1Char('\\'));
            // A header without a path names the root itself, as the export
            // writes a whole root.
            const QString rootName = slash < 0 ? path : path.left(slash);
            const QString rest = slash < 0 ? QString() : path.mid(slash + 1);
            const HKEY root = RootKeyFromName(rootName);
            if (root == INVALID_ROOT_KEY || (slash >= 0 && rest.isEmpty()))
                RaiseSyntax(i);
            SetRoot(root, fSaveServer);
            // Values must never land in another key than their header names.
            if (!OpenKey(QLatin1Char('\\') + rest, true)) {
                const uint32_t error = LastError();
                // With no name over the length limit, the parameter the
                // registry refused is the key's depth.
                const QStringList parts = rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
                if (error == ERROR_INVALID_PARAMETER &&
                    std::all_of(parts.begin(), parts.end(),
                                [](const QString &part) { return part.size() <= qsizetype(REG_MAX_KEY_NAME); }))
                    throw Exception(QStringLiteral("Key nested deeper than %1 levels in reg stream at line %2")
                                        .arg(REG_MAX_DEPTH)
                                        .arg(i));
                throw ECvRegistryException(error, QStringLiteral("Unable to open destination"));
            }
            haveKey = true;
            continue;
        }
        if (!line.startsWith(QLatin1Char('"')) && !line.startsWith(QLatin1Char('@')))
            RaiseSyntax(i);

        // Reads an escaped text from line[p] (after its opening quote) to the
        // unescaped closing quote; with multiLine a missing quote carries on
        // into the next physical line after a CR LF.
        auto readText = [&](qsizetype &p, bool multiLine, QString &out) -> bool {
            out.clear();
            for (;;) {
                while (p < line.size()) {
                    QChar c = line[p++];
                    if (c == QLatin1Char('\\') && p < line.size()) {
                        // "\n" and "\r" are the line breaks other registry
                        // editors escape; any other escaped character
                        // stands for itself.
                        c = line[p++];
                        if (c == QLatin1Char('n'))
                            c = QLatin1Char('\n');
                        else if (c == QLatin1Char('r'))
                            c = QLatin1Char('\r');
                    } else if (c == QLatin1Char('"')) {
                        return true;
                    }
                    out += c;
                }
                if (!multiLine)
                    return false;
                if (i + 1 >= count)
                    return true; // the text ends with the file
                out += QStringLiteral("\r\n");
                line = strings[++i];
                p = 0;
            }
        };

        qsizetype p = 1;
        QString name;
        if (line[0] == QLatin1Char('"') && !readText(p, false, name))
            RaiseSyntax(i);
        while (p < line.size() && line[p] == QLatin1Char(' '))
            ++p;
        if (p >= line.size() || line[p] != QLatin1Char('='))
            RaiseSyntax(i);
        ++p;
        while (p < line.size() && line[p] == QLatin1Char(' '))
            ++p;
        if (p >= line.size())
            RaiseSyntax(i);
        if (!haveKey)
            RaiseSyntax(i);

        if (line[p] == QLatin1Char('"')) {
            ++p;
            QString text;
            readText(p, true, text);
            WriteString(name, text);
            continue;
        }
        qsizetype w = p;
        while (w < line.size() && line[w] != QLatin1Char(' ') && line[w] != QLatin1Char('(') &&
               line[w] != QLatin1Char(':'))
            ++w;
        const QString word = line.mid(p, w - p).toLower();
        p = w;
        if (word == QLatin1String("dword")) {
            if (p >= line.size() || line[p] != QLatin1Char(':'))
                RaiseSyntax(i);
            WriteInteger(name, ParseDword(line.mid(p + 1)));
        } else if (word == QLatin1String("hex")) {
            uint32_t type = REG_BINARY;
            if (p < line.size() && line[p] == QLatin1Char('(')) {
                const qsizetype close = line.indexOf(QLatin1Char(')'), p);
                if (close < 0)
                    RaiseSyntax(i);
                type = ParseTypeNumber(line.mid(p + 1, close - p - 1));
                p = close + 1;
            }
            if (p >= line.size() || line[p] != QLatin1Char(':'))
                RaiseSyntax(i);
            QByteArray bytes;
            for (qsizetype q = p + 1; q < line.size();) {
                if (!IsHexDigit(line[q])) {
                    ++q;
                    continue;
                }
                qsizetype end = q;
                while (end < line.size() && IsHexDigit(line[end]))
                    ++end;
                bytes.append(char(line.mid(std::max(q, end - 2), std::min<qsizetype>(2, end - q)).toUInt(nullptr, 16)));
                q = end;
            }
            // Texts of the older format are in the ANSI code page.
            if (regedit4 && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
                bytes = Utf16Bytes(AnsiToUnicode(bytes));
            WriteTypedBinaryData(name, type, bytes.constData(), int32_t(bytes.size()));
        } else {
            RaiseSyntax(i);
        }
    }
}

// --- values ----------------------------------------------------------------

uint32_t TCvRegistry::GetValueType(const QString &valueName)
{
    uint32_t type = 0;
    if (const uint32_t rc = RegQueryValueEx(CurrentKey(), valueName, &type, nullptr, nullptr))
        throw ECvRegistryException(rc, QStringLiteral("Unable to get value type"));
    return type;
}

void TCvRegistry::ReadStrings(const QString &valueName, QStringList &strings)
{
    strings.clear();
    uint32_t type = 0;
    QByteArray data;
    if (const uint32_t rc = RegQueryValueEx(CurrentKey(), valueName, &type, &data, nullptr))
        throw ECvRegistryException(rc, QStringLiteral("Unable read MULTI_SZ value"));
    if (type != REG_MULTI_SZ)
        throw ERegistryException(QStringLiteral("String list expected"));
    const QString all = Utf16Text(data.constData(), uint32_t(data.size()));
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype zero = all.indexOf(QChar(0), start);
        if (zero < 0)
            zero = all.size();
        if (zero == start)
            break;
        strings << all.mid(start, zero - start);
        start = zero + 1;
    }
}

void TCvRegistry::WriteStrings(const QString &valueName, const QStringList &strings)
{
    QString all;
    for (const QString &s : strings)
        all += s + QChar(0);
    all += QChar(0);
    if (const uint32_t rc = RegSetValueEx(CurrentKey(), valueName, REG_MULTI_SZ, Utf16Bytes(all)))
        throw ECvRegistryException(rc, QStringLiteral("Unable to write MULTI_SZ value"));
}

void TCvRegistry::WriteTypedBinaryData(const QString &valueName, uint32_t tp, const void *data, int32_t size)
{
    const QByteArray bytes(static_cast<const char *>(data), size > 0 ? size : 0);
    if (RegSetValueEx(CurrentKey(), valueName, tp, bytes) != ERROR_SUCCESS)
        throw ERegistryException(QStringLiteral("Unable to set registry data for %1").arg(valueName));
}

// --- copy and move ---------------------------------------------------------

void TCvRegistry::CopyValueFromReg(const QString &valueName, TCvRegistry &otherReg, bool deleteSource)
{
    uint32_t type = 0;
    uint32_t cb = kCopyLimit;
    QByteArray data;
    uint32_t rc = RegQueryValueEx(otherReg.CurrentKey(), valueName, &type, &data, &cb);
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueEx(CurrentKey(), valueName, type, data);
    if (rc != ERROR_SUCCESS)
        throw ECvRegistryException(rc, QStringLiteral("Unable to copy value"));
    // Moving a value onto itself must not delete it.
    const bool sameKey =
        RegIsKeyWithin(CurrentKey(), otherReg.CurrentKey()) && RegIsKeyWithin(otherReg.CurrentKey(), CurrentKey());
    if (deleteSource && !sameKey && !otherReg.DeleteValue(valueName))
        throw ERegistryException(QStringLiteral("Unable to delete moved value"));
}

void TCvRegistry::CopyKeyFromReg(const QString &keyName, TCvRegistry &otherReg, bool deleteSource)
{
    const QString sourcePath = QLatin1Char('\\') + otherReg.CurrentPath() + QLatin1Char('\\') + keyName;
    TCvRegistry source;
    source.SetRootKey(otherReg.RootKey());
    source.SetAccess(deleteSource ? KEY_ALL_ACCESS : KEY_READ);
    if (!source.OpenKey(sourcePath, false))
        throw ECvRegistryException(source.LastError(), QStringLiteral("Unable to open source"));

    // Names first: keys created below the destination must not be copied
    // again when the destination lies inside the source.
    QStringList valueNames, keyNames;
    source.GetValueNames(valueNames);
    source.GetKeyNames(keyNames);

    TCvRegistry target;
    target.SetRootKey(RootKey());
    if (!target.OpenKey(QLatin1Char('\\') + CurrentPath() + QLatin1Char('\\') + keyName, true))
        throw ECvRegistryException(target.LastError(), QStringLiteral("Unable to open destination"));
    // Deleting a source that holds its own copy would lose both.
    if (deleteSource && RegIsKeyWithin(target.CurrentKey(), source.CurrentKey()))
        throw ECvRegistryException(ERROR_INVALID_PARAMETER, QStringLiteral("Unable to delete moved key"));

    for (const QString &name : valueNames)
        target.CopyValueFromReg(name, source, false);
    for (const QString &name : keyNames)
        target.CopyKeyFromReg(name, source, false);
    if (deleteSource) {
        source.CloseKey();
        TRegistry parent;
        parent.SetRootKey(otherReg.RootKey());
        if (!parent.DeleteKey(sourcePath))
            throw ERegistryException(QStringLiteral("Unable to delete moved key"));
    }
}

// --- search ----------------------------------------------------------------

void TCvRegistry::ClearSearchStack() { fSearchStack.clear(); }

bool TCvRegistry::FindFirst(const QString &data, TSearchParams params, bool MatchWholeString, QString &retPath,
                            QString &retValue)
{
    if (fSearching)
        return false;
    ClearSearchStack();
    const QStringList parts = CurrentPath().split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString path = QStringLiteral("\\");
    for (const QString &part : parts) {
        auto node = std::make_unique<TSearchNode>(RootKey(), path);
        node->LoadKeyNames();
        node->fKeyIDX = int32_t(node->fKeyNames.indexOf(part.toUpper()));
        fSearchStack.push_back(std::move(node));
        path = path == QLatin1String("\\") ? QString(path + part) : QString(path + QLatin1Char('\\') + part);
    }
    fSearchStack.push_back(std::make_unique<TSearchNode>(RootKey(), path));
    fSearchString = data.toUpper();
    fSearchParams = params;
    fMatchWholeString = MatchWholeString;
    return FindNext(retPath, retValue);
}

bool TCvRegistry::FindNext(QString &retPath, QString &retValue)
{
    if (fSearching)
        return false;
    fSearching = true;
    struct Guard
    {
        TCvRegistry *r;
        std::shared_ptr<bool> alive;
        ~Guard()
        {
            if (*alive)
                r->fSearching = false;
        }
    } guard{this, fAlive};

    auto matches = [this](const QString &name) {
        return fMatchWholeString ? name == fSearchString : name.contains(fSearchString);
    };
    fCancelSearch = false;
    while (!fCancelSearch && !fSearchStack.empty()) {
        if (QCoreApplication::instance()) {
            const std::shared_ptr<bool> alive = fAlive;
            QCoreApplication::processEvents();
            if (!*alive)
                return false; // freed by a handler while the events ran
            if (fCancelSearch)
                break;
        }
        TSearchNode *node = fSearchStack.back().get();
        if (fSearchParams & SearchParam(rsValues)) {
            node->LoadValueNames();
            while (node->fValueIDX + 1 < int32_t(node->fValueNames.size())) {
                const QString &name = node->fValueNames[++node->fValueIDX];
                if (matches(name)) {
                    // A value belongs to the node's own key, also on the
                    // levels above the start key where a sub-key index is set.
                    retPath = node->fPath;
                    retValue = name;
                    return true;
                }
            }
        }
        node->LoadKeyNames();
        if (node->fKeyIDX + 1 < int32_t(node->fKeyNames.size())) {
            const QString &name = node->fKeyNames[++node->fKeyIDX];
            const QString subPath =
                node->fPath == QLatin1String("\\") ? QString(node->fPath + name) : QString(node->fPath + QLatin1Char('\\') + name);
            if ((fSearchParams & SearchParam(rsKeys)) && matches(name)) {
                retPath = subPath;
                retValue.clear();
                return true;
            }
            fSearchStack.push_back(std::make_unique<TSearchNode>(node->fRegRoot, subPath));
        } else {
            fSearchStack.pop_back();
        }
    }
    return false;
}

void TCvRegistry::GetValuesSize(int32_t &size)
{
    fValuesSize = 0;
    Walk([this](const QString &, const QString &, uint32_t, const void *,
                uint32_t len) { fValuesSize += int32_t(len); },
         false, 0);
    size = fValuesSize == 0 ? -1 : fValuesSize;
}

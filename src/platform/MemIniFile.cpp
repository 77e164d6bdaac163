/*
 * Holds an INI document in memory as a list of sections, each a list of entries. The file is
 * loaded by the constructor or by Rename with reload, and written back only by UpdateFile.
 * LoadFromFile decodes the bytes (BOM, UTF-8 or ANSI) and SetStrings parses the lines; after that,
 * reads and writes work on the lists, matching names without regard to case and taking the first
 * match. GetStrings and ToBytes rebuild the text as UTF-16LE with a BOM and CR LF line ends. A
 * failed open, read or write throws EIniFileError.
 */
#include "platform/MemIniFile.h"

#include "platform/CodePage.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// Names are compared without regard to case, so "[Main]" and "main" name the same section.
bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Text of a file name that failed to map, for messages.
QString OpenErrorText(const QString &p_strFileName, uint32_t p_nError)
{
    return QStringLiteral("Cannot open file \"%1\". %2")
        .arg(p_strFileName, win::SystemErrorText(p_nError).trimmed());
}

bool ParseInt32(QStringView p_text, int32_t &v_nValue)
{
    bool negative = false;
    if (!p_text.isEmpty() && (p_text[0] == u'-' || p_text[0] == u'+')) {
        negative = p_text[0] == u'-';
        p_text = p_text.mid(1);
    }
    int base = 10;
    if (p_text.startsWith(u'$')) {
        base = 16;
        p_text = p_text.mid(1);
    } else if (p_text.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        p_text = p_text.mid(2);
    }
    // toULongLong would accept blanks and its own prefixes; digits only here.
    if (p_text.isEmpty())
        return false;
    for (const QChar c : p_text) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool hex = (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        // Digits only: blanks, "1.5" and "12abc" are all rejected.
        if (!digit && !(base == 16 && hex))
            return false;
    }
    bool ok = false;
    const qulonglong magnitude = p_text.toULongLong(&ok, base);
    if (!ok)
        return false;
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFull)
            return false;
        const auto bits = static_cast<uint32_t>(magnitude);
        // Hex wraps to 32 bits: "$FFFFFFFF" and "-0x1" both read as -1, and anything above
        // FFFFFFFF is rejected.
        v_nValue = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    // For decimals, "-2147483648" is accepted and "2147483648" is rejected, so the caller's
    // default applies.
    if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull))
        return false;
    v_nValue = negative ? static_cast<int32_t>(0 - static_cast<int64_t>(magnitude))
                        : static_cast<int32_t>(magnitude);
    return true;
}

} // namespace

TMemIniFile::TMemIniFile(const QString &p_strFileName)
    : f_strFileName(p_strFileName)
{
    // Loading starts right away, so the constructor throws when an existing file cannot be read.
    LoadFromFile();
}

void TMemIniFile::Rename(const QString &p_strFileName, bool p_bReload)
{
    f_strFileName = p_strFileName;
    // Without a reload the contents stay, so the next UpdateFile writes them under the new name.
    if (p_bReload)
        LoadFromFile();
}

void TMemIniFile::LoadFromFile()
{
    // Clearing first means an empty name, an unmappable path or a missing file gives an empty
    // document rather than the old contents.
    Clear();
    if (f_strFileName.isEmpty())
        return;
    QByteArray native;
    uint32_t error = 0;
    if (!win::MapToNativePath(f_strFileName, native, error))
        return; // a path that leads nowhere holds no file
    QFile file(QFile::decodeName(native));
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw EIniFileError(OpenErrorText(f_strFileName, win::ERROR_ACCESS_DENIED));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EIniFileError(OpenErrorText(f_strFileName, win::ERROR_READ_FAULT));
    SetStrings(DecodeText(bytes).split(QLatin1Char('\n')));
}

QString TMemIniFile::DecodeText(const QByteArray &p_bytes)
{
    QString text;
    // A BOM decides the encoding; without one, the whole buffer is tried as UTF-8 at once and
    // falls back to the ANSI code page on any invalid sequence.
    if (p_bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(p_bytes.mid(3));
    } else if (p_bytes.startsWith("\xFF\xFE") || p_bytes.startsWith("\xFE\xFF")) {
        auto decoder = QStringDecoder(p_bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                                     : QStringConverter::Utf16BE);
        text = decoder.decode(p_bytes.mid(2));
    } else {
        auto decoder = QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = decoder.decode(p_bytes);
        if (decoder.hasError())
            text = win::AnsiToUnicode(p_bytes);
    }
    // Line ends CR LF, LF or CR alike.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // This runs after the CR LF pass; in the other order each CR LF would become two breaks.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void TMemIniFile::SetStrings(const QStringList &p_lstLines)
{
    Clear();
    TSection *current = nullptr;
    for (const QString &line : p_lstLines) {
        const QString s = line.trimmed();
        // Blank and ";" lines are dropped, so they are gone once the file is written back.
        if (s.isEmpty() || s.startsWith(QLatin1Char(';')))
            continue;
        if (s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']'))) {
            const QString name = s.mid(1, s.size() - 2).trimmed();
            // "[ Main ]" gives "Main"; a header seen again merges into the earlier section.
            current = FindSection(name);
            if (!current) {
                f_lstSections.append(TSection{name, {}});
                current = &f_lstSections.last();
            }
            continue;
        }
        // Lines before the first header are dropped.
        if (!current)
            continue;
        // The split is at the first "=" with both sides trimmed, so " a = b=c " gives key "a" and
        // value "b=c". A line without "=" is kept as a non-key entry: it is written back as it
        // stands, but reads never see it.
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        if (eq < 0)
            current->lstEntries.append(TEntry{s, QString(), false});
        else
            current->lstEntries.append(TEntry{s.left(eq).trimmed(), s.mid(eq + 1).trimmed(), true});
    }
}

void TMemIniFile::GetStrings(QStringList &v_lstLines) const
{
    v_lstLines.clear();
    for (const TSection &section : f_lstSections) {
        v_lstLines.append(QLatin1Char('[') + section.strName + QLatin1Char(']'));
        for (const TEntry &entry : section.lstEntries)
            v_lstLines.append(entry.bIsKey ? entry.strKey + QLatin1Char('=') + entry.strValue : entry.strKey);
        // A blank line follows each section.
        v_lstLines.append(QString());
    }
}

QByteArray TMemIniFile::ToBytes() const
{
    QStringList lines;
    GetStrings(lines);
    QString text;
    for (const QString &line : std::as_const(lines))
        text += line + QLatin1String("\r\n");
    // UTF-16LE with a BOM, each code unit written low byte first, so 'A' becomes 41 00; surrogate
    // pairs pass through as two units.
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : std::as_const(text)) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

void TMemIniFile::UpdateFile() const
{
    QByteArray native;
    uint32_t error = 0;
    // Unlike LoadFromFile, an unmappable path throws here with the mapping error.
    if (!win::MapToNativePath(f_strFileName, native, error))
        throw EIniFileError(OpenErrorText(f_strFileName, error));
    // Written beside the file and renamed over it, so a failed write never
    // leaves a half-written document behind.
    QSaveFile file(QFile::decodeName(native));
    const QByteArray bytes = ToBytes();
    if (!file.open(QIODevice::WriteOnly))
        throw EIniFileError(OpenErrorText(f_strFileName, win::ERROR_ACCESS_DENIED));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw EIniFileError(OpenErrorText(f_strFileName, win::ERROR_WRITE_FAULT));
}

const TMemIniFile::TSection *TMemIniFile::FindSection(const QString &p_strSection) const
{
    for (const TSection &section : f_lstSections) {
        if (SameName(section.strName, p_strSection))
            return &section;
    }
    return nullptr;
}

TMemIniFile::TSection *TMemIniFile::FindSection(const QString &p_strSection)
{
    // The non-const lookup calls the const one, so both match names the same way.
    return const_cast<TSection *>(std::as_const(*this).FindSection(p_strSection));
}

const TMemIniFile::TEntry *TMemIniFile::FindEntry(const TSection &p_Section, const QString &p_strIdent)
{
    for (const TEntry &entry : p_Section.lstEntries) {
        // The first matching key wins; later duplicates read from the file stay in place but are
        // never read.
        if (entry.bIsKey && SameName(entry.strKey, p_strIdent))
            return &entry;
    }
    return nullptr;
}

QString TMemIniFile::ReadString(const QString &p_strSection, const QString &p_strIdent,
                                const QString &p_strDefault) const
{
    const TSection *section = FindSection(p_strSection);
    const TEntry *entry = section ? FindEntry(*section, p_strIdent) : nullptr;
    // A missing section or key gives the default, but a key with an empty value gives an empty
    // string.
    return entry ? entry->strValue : p_strDefault;
}

void TMemIniFile::WriteString(const QString &p_strSection, const QString &p_strIdent,
                              const QString &p_strValue)
{
    TSection *section = FindSection(p_strSection);
    if (!section) {
        // A new section keeps the caller's spelling and goes last; a new key goes at the end of
        // its section, and an existing key's first entry is overwritten in place.
        f_lstSections.append(TSection{p_strSection, {}});
        section = &f_lstSections.last();
    }
    if (auto *entry = const_cast<TEntry *>(FindEntry(*section, p_strIdent)))
        entry->strValue = p_strValue;
    else
        section->lstEntries.append(TEntry{p_strIdent, p_strValue, true});
}

int32_t TMemIniFile::ReadInteger(const QString &p_strSection, const QString &p_strIdent,
                                 int32_t p_nDefault) const
{
    int32_t value = 0;
    // A missing or unparsable value gives p_nDefault.
    return ParseInt32(ReadString(p_strSection, p_strIdent, QString()), value) ? value : p_nDefault;
}

void TMemIniFile::WriteInteger(const QString &p_strSection, const QString &p_strIdent, int32_t p_nValue)
{
    WriteString(p_strSection, p_strIdent, QString::number(p_nValue));
}

bool TMemIniFile::ReadBool(const QString &p_strSection, const QString &p_strIdent, bool p_bDefault) const
{
    // Any nonzero integer is True, so "2" and "-1" read as True, while "yes" gives the default.
    return ReadInteger(p_strSection, p_strIdent, p_bDefault ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const QString &p_strSection, const QString &p_strIdent, bool p_bValue)
{
    WriteString(p_strSection, p_strIdent, p_bValue ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TMemIniFile::SectionExists(const QString &p_strSection) const
{
    return FindSection(p_strSection) != nullptr;
}

bool TMemIniFile::ValueExists(const QString &p_strSection, const QString &p_strIdent) const
{
    const TSection *section = FindSection(p_strSection);
    return section && FindEntry(*section, p_strIdent);
}

void TMemIniFile::ReadSection(const QString &p_strSection, QStringList &v_lstKeys) const
{
    v_lstKeys.clear();
    if (const TSection *section = FindSection(p_strSection)) {
        for (const TEntry &entry : section->lstEntries) {
            if (entry.bIsKey)
                v_lstKeys.append(entry.strKey);
        }
    }
}

void TMemIniFile::ReadSections(QStringList &v_lstSections) const
{
    v_lstSections.clear();
    for (const TSection &section : f_lstSections)
        v_lstSections.append(section.strName);
}

void TMemIniFile::ReadSectionValues(const QString &p_strSection, QStringList &v_lstValues) const
{
    v_lstValues.clear();
    if (const TSection *section = FindSection(p_strSection)) {
        for (const TEntry &entry : section->lstEntries) {
            if (entry.bIsKey)
                v_lstValues.append(entry.strKey + QLatin1Char('=') + entry.strValue);
        }
    }
}

void TMemIniFile::EraseSection(const QString &p_strSection)
{
    // This removes every section whose name matches without regard to case, not only the first.
    f_lstSections.removeIf([&](const TSection &s) { return SameName(s.strName, p_strSection); });
}

void TMemIniFile::DeleteKey(const QString &p_strSection, const QString &p_strIdent)
{
    if (TSection *section = FindSection(p_strSection)) {
        // Only the first occurrence is visible, so only it goes.
        for (qsizetype i = 0; i < section->lstEntries.size(); ++i) {
            if (section->lstEntries[i].bIsKey && SameName(section->lstEntries[i].strKey, p_strIdent)) {
                section->lstEntries.removeAt(i);
                return;
            }
        }
    }
}

void TMemIniFile::Clear()
{
    f_lstSections.clear();
}

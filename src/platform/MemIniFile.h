#pragma once
// An INI document held in memory: loaded whole when created, changed in
// memory, written back whole by UpdateFile.
//
// Reading rules: every line is trimmed; blank lines and lines starting with
// ";" are skipped; "[name]" opens a section (a repeated section adds to the
// first one); in a section, the key is the text before the first "=" and the
// value the text after it, both trimmed; a line without "=" is kept as it is
// and written back, but is no key. Lines before the first section are
// dropped. Section and key names compare case-insensitively; with repeated
// keys the first one counts.
//
// Files: a byte-order mark selects UTF-8, UTF-16LE or UTF-16BE; without one
// the bytes are UTF-8 when they are valid UTF-8, else the ANSI code page
// (Windows-1252 unless set otherwise). Writing
// always produces UTF-16LE with a byte-order mark and CR LF line ends, each
// section followed by an empty line.
//
// The file name is a path in Windows form (mapped through PathMap).

#include "platform/Exception.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

QUORVEX_DECLARE_EXCEPTION(EIniFileError, Exception);

class TMemIniFile
{
public:
    // An empty document without a file.
    TMemIniFile() = default;
    // Loads the file; a file that does not exist gives an empty document.
    // Raises EIniFileError when the file exists but cannot be read.
    explicit TMemIniFile(const QString &p_strFileName);

    const QString &FileName() const { return f_strFileName; }
    // Changes the file name; with p_bReload the document is read from it.
    void Rename(const QString &p_strFileName, bool p_bReload);

    QString ReadString(const QString &p_strSection, const QString &p_strIdent,
                       const QString &p_strDefault) const;
    void WriteString(const QString &p_strSection, const QString &p_strIdent, const QString &p_strValue);

    // Decimal, or hexadecimal after "$" or "0x" (optionally signed); a text
    // that is no 32-bit number gives the default. Hexadecimal values wrap
    // into the signed range ("$FFFFFFFF" is -1).
    int32_t ReadInteger(const QString &p_strSection, const QString &p_strIdent, int32_t p_nDefault) const;
    void WriteInteger(const QString &p_strSection, const QString &p_strIdent, int32_t p_nValue);

    // A number other than 0 is true; written as "1" or "0".
    bool ReadBool(const QString &p_strSection, const QString &p_strIdent, bool p_bDefault) const;
    void WriteBool(const QString &p_strSection, const QString &p_strIdent, bool p_bValue);

    bool SectionExists(const QString &p_strSection) const;
    bool ValueExists(const QString &p_strSection, const QString &p_strIdent) const;

    // Keys of a section, in file order (v_lstKeys is cleared first).
    void ReadSection(const QString &p_strSection, QStringList &v_lstKeys) const;
    // Section names, in file order.
    void ReadSections(QStringList &v_lstSections) const;
    // "key=value" lines of a section, in file order.
    void ReadSectionValues(const QString &p_strSection, QStringList &v_lstValues) const;

    void EraseSection(const QString &p_strSection);
    void DeleteKey(const QString &p_strSection, const QString &p_strIdent);
    void Clear();

    // The document as the lines it would be written as, and built from lines
    // (by the reading rules above).
    void GetStrings(QStringList &v_lstLines) const;
    void SetStrings(const QStringList &p_lstLines);

    // Writes the document to its file. Raises EIniFileError when the file
    // cannot be written; the old file is then left as it was.
    void UpdateFile() const;

    // The bytes UpdateFile writes.
    QByteArray ToBytes() const;
    // Decodes file bytes by their byte-order mark (see above).
    static QString DecodeText(const QByteArray &p_bytes);

private:
    struct TEntry {
        QString strKey;
        QString strValue;
        bool bIsKey = true; // false: a line without "=", kept verbatim in strKey
    };
    struct TSection {
        QString strName;
        QList<TEntry> lstEntries;
    };

    const TSection *FindSection(const QString &p_strSection) const;
    TSection *FindSection(const QString &p_strSection);
    static const TEntry *FindEntry(const TSection &p_Section, const QString &p_strIdent);
    void LoadFromFile();

    QString f_strFileName;
    QList<TSection> f_lstSections;
};

#pragma once
// The in-memory tree of one registry hive and its text file form: the format
// in which Wine keeps its registry (system.reg, user.reg, userdef.reg). The
// reader accepts what Wine writes; the writer produces the same bytes, so a
// hive loaded and saved unchanged stays byte for byte what it was.
//
// Keys and values are kept sorted the way Wine's server keeps them (code
// units lower-cased, then length), which is also the enumeration order.
//
// Keys nest at most REG_MAX_DEPTH levels below the hive's root: a file
// holding a deeper key is refused as a whole. Writer, reader and teardown
// never recurse, so a tree built deeper by hand still cannot exhaust the
// stack.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <vector>

namespace reg {

// 100-ns ticks between 1601-01-01 and 1970-01-01, and per second.
constexpr int64_t TicksFrom1601To1970 = 116444736000000000LL;
constexpr int64_t TicksPerSecond = 10000000LL;

// The current time as 100-ns ticks since 1601-01-01 UTC.
int64_t NowTicks();

// Case-insensitive order of key and value names: <0, 0 or >0.
int CompareNames(QStringView a, QStringView b);

struct RegValue
{
    QString name;
    uint32_t type = 0;
    QByteArray data;
};

struct RegKey
{
    RegKey() = default;
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;
    ~RegKey();

    QString name;
    RegKey *parent = nullptr;
    std::vector<std::shared_ptr<RegKey>> subkeys; // sorted by CompareNames
    std::vector<RegValue> values;                 // sorted by CompareNames
    int64_t modif = 0;                            // last write, ticks since 1601
    bool hasClass = false;
    QString className;
    bool isLink = false;
    bool deleted = false;
    int hiveId = -1; // owner hive; -1 for keys no file stands behind

    // Binary search; on a miss *pos is the insertion point.
    RegKey *FindSubkey(QStringView name, size_t *pos = nullptr) const;
    RegValue *FindValue(const QString &name, size_t *pos = nullptr);
    const RegValue *FindValue(const QString &name) const;

    // Adds a sub-key (or returns the existing one of that name).
    RegKey *AddSubkey(QStringView name, int64_t time, bool *created = nullptr);
    void SetValue(const QString &name, uint32_t type, const QByteArray &data);
    bool RemoveValue(const QString &name);
    // Detaches the named sub-key and marks its whole branch deleted.
    bool RemoveSubkey(const QString &name);
    void MarkDeleted();
    // Levels below the hive's root (the root itself is 0).
    int Depth() const;
};

class RegHive
{
public:
    RegHive();

    // Lines before the first key block (format line, "relative to" line,
    // blank line, "#arch=" line), kept as read.
    QStringList header;
    std::shared_ptr<RegKey> root;

    // A hive as Wine starts one: its header with the "relative to" path in
    // the file's own escaped form (‘\\Machine’) and an empty root.
    static RegHive CreateEmpty(const QString &relativeTo, int hiveId);

    // Parses a hive file. False with a message (and a line number in it) on
    // a file that does not start with the format line or holds a key nested
    // deeper than REG_MAX_DEPTH; the hive is then left as it was.
    bool Parse(const QByteArray &text, int hiveId, QString *error = nullptr);
    QByteArray Serialize() const;

    // The path of the "relative to" line with its escapes undone
    // (‘\Machine’), or empty.
    QString RelativeTo() const;
};

} // namespace reg

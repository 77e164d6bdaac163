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
#include <iterator>
#include <map>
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

// Order of names by CompareNames, also for lookups by a view.
struct NameLess
{
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const { return CompareNames(a, b) < 0; }
};

// Items kept in the order of CompareNames on their names. Lookup, insertion
// and removal take O(log n), so that a key of many values or sub-keys fills
// in n log n whatever the order of the names; access by position (the
// registry's enumeration by index) goes through a table of the items that
// is built again on the first such access after a change.
template <typename T>
class NameOrdered
{
    using Map = std::map<QString, T, NameLess>;

public:
    // Iterates the items themselves, in name order.
    template <typename It, typename V>
    class Iter
    {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = V *;
        using reference = V &;
        Iter() = default;
        explicit Iter(It it) : m_it(it) {}
        V &operator*() const { return m_it->second; }
        V *operator->() const { return &m_it->second; }
        Iter &operator++() { ++m_it; return *this; }
        Iter operator++(int) { Iter r = *this; ++m_it; return r; }
        Iter &operator--() { --m_it; return *this; }
        Iter operator--(int) { Iter r = *this; --m_it; return r; }
        bool operator==(const Iter &o) const { return m_it == o.m_it; }

    private:
        It m_it{};
    };
    using iterator = Iter<typename Map::iterator, T>;
    using const_iterator = Iter<typename Map::const_iterator, const T>;

    T *Find(QStringView name)
    {
        const auto it = m_items.find(name);
        return it == m_items.end() ? nullptr : &it->second;
    }
    const T *Find(QStringView name) const { return const_cast<NameOrdered *>(this)->Find(name); }
    // Adds the item unless one of that name is there; returns the item under
    // the name and whether it was added.
    std::pair<T *, bool> Insert(const QString &name, T item)
    {
        const auto [it, added] = m_items.try_emplace(name, std::move(item));
        if (added)
            m_byPosition.clear();
        return {&it->second, added};
    }
    bool Remove(QStringView name)
    {
        const auto it = m_items.find(name);
        if (it == m_items.end())
            return false;
        m_items.erase(it);
        m_byPosition.clear();
        return true;
    }
    void clear()
    {
        m_items.clear();
        m_byPosition.clear();
    }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    // The item at a position below size().
    const T &operator[](size_t i) const
    {
        if (m_byPosition.size() != m_items.size()) {
            m_byPosition.clear();
            m_byPosition.reserve(m_items.size());
            for (const auto &entry : m_items)
                m_byPosition.push_back(&entry.second);
        }
        return *m_byPosition[i];
    }

    iterator begin() { return iterator(m_items.begin()); }
    iterator end() { return iterator(m_items.end()); }
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }
    auto rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
    auto rend() const { return std::reverse_iterator<const_iterator>(begin()); }

private:
    Map m_items;
    mutable std::vector<const T *> m_byPosition;
};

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
    NameOrdered<std::shared_ptr<RegKey>> subkeys;
    NameOrdered<RegValue> values;
    int64_t modif = 0; // last write, ticks since 1601
    bool hasClass = false;
    QString className;
    bool isLink = false;
    bool deleted = false;
    int hiveId = -1; // owner hive; -1 for keys no file stands behind

    RegKey *FindSubkey(QStringView name) const;
    // The sub-key as its owners hold it; null when there is none.
    std::shared_ptr<RegKey> Subkey(QStringView name) const;
    RegValue *FindValue(const QString &name);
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

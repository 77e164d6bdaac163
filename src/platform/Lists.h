#pragma once
// The root object class and the ordered lists built on it: a list of object
// pointers, an object list that may own (free) its items, and a string list
// that carries one object per line with sorted, case-sensitivity and
// duplicates options. Indexes out of range raise EListError
// "List index out of bounds (%d)".

#include "platform/PlatformErrors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Root of the classes that lists hold and free through a base pointer.
class TObject
{
public:
    TObject() = default;
    TObject(const TObject &) = default;
    TObject &operator=(const TObject &) = default;
    virtual ~TObject() = default;
};

// Ordered list of object pointers; it never frees what it holds.
class TList : public TObject
{
public:
    using TListSortCompare = std::function<int(TObject *, TObject *)>;

    TList() = default;
    TList(const TList &) = delete;
    TList &operator=(const TList &) = delete;
    ~TList() override;

    int Count() const { return static_cast<int>(f_Items.size()); }
    TObject *Items(int p_nIndex) const;
    void SetItems(int p_nIndex, TObject *p_Item);
    TObject *First() const { return Items(0); }
    TObject *Last() const { return Items(Count() - 1); }

    int Add(TObject *p_Item);
    void Insert(int p_nIndex, TObject *p_Item);
    // Removes the slot; an owning list frees its item.
    void Delete(int p_nIndex);
    // Removes the first slot holding the item; its index or -1.
    int Remove(TObject *p_Item);
    // Removes the first slot holding the item without freeing it.
    TObject *Extract(TObject *p_Item);
    // Empties the slot at the index (it stays, holding nothing) and hands
    // its item to the caller without freeing it.
    TObject *TakeAt(int p_nIndex);
    int IndexOf(const TObject *p_Item) const;
    void Exchange(int p_nIdx1, int p_nIdx2);
    void Move(int p_nCurIndex, int p_nNewIndex);
    // Removes every slot; an owning list frees its items.
    virtual void Clear();
    // Stable sort with a three-way comparison.
    void Sort(const TListSortCompare &p_Compare);

protected:
    // Called for an item leaving the list through Delete, Clear, Remove or
    // SetItems; an owning list frees it here.
    virtual void Released(TObject *p_Item) { (void)p_Item; }
    void CheckIndex(int p_nIndex) const;

private:
    std::vector<TObject *> f_Items;
};

// Object list; when it owns its objects (the default) it frees each item
// that leaves it and every item left when it is destroyed.
class TObjectList : public TList
{
public:
    explicit TObjectList(bool p_bOwnsObjects = true) : f_bOwnsObjects(p_bOwnsObjects) {}
    ~TObjectList() override;

    bool OwnsObjects() const { return f_bOwnsObjects; }
    void SetOwnsObjects(bool p_bValue) { f_bOwnsObjects = p_bValue; }

protected:
    void Released(TObject *p_Item) override;

private:
    bool f_bOwnsObjects;
};

// A list of components: an owning object list.
class TComponentList : public TObjectList
{
public:
    explicit TComponentList(bool p_bOwnsObjects = true) : TObjectList(p_bOwnsObjects) {}
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Ordered list of texts, each with an optional object. When OwnsObjects is
// set (off by default) the list frees the objects of lines it drops.
// Sorted lists keep their order on Add and find lines by binary search;
// Duplicates then says what Add does with a line already present.
class TStringList : public TObject
{
public:
    TStringList() = default;
    explicit TStringList(const QStringList &p_Lines);
    TStringList(const TStringList &) = delete;
    TStringList &operator=(const TStringList &) = delete;
    ~TStringList() override;

    int Count() const { return static_cast<int>(f_Lines.size()); }
    QString Strings(int p_nIndex) const;
    void SetStrings(int p_nIndex, const QString &p_strValue);
    TObject *Objects(int p_nIndex) const;
    void SetObjects(int p_nIndex, TObject *p_Object);
    // Clears the line's object and hands it to the caller without freeing.
    TObject *TakeObject(int p_nIndex);

    int Add(const QString &p_strLine) { return AddObject(p_strLine, nullptr); }
    int AddObject(const QString &p_strLine, TObject *p_Object);
    void AddStrings(const QStringList &p_Lines);
    void Insert(int p_nIndex, const QString &p_strLine) { InsertObject(p_nIndex, p_strLine, nullptr); }
    void InsertObject(int p_nIndex, const QString &p_strLine, TObject *p_Object);
    void Delete(int p_nIndex);
    void Clear();
    void Exchange(int p_nIdx1, int p_nIdx2);

    int IndexOf(const QString &p_strLine) const;
    int IndexOfObject(const TObject *p_Object) const;
    // Binary search of a sorted list: True when found; v_nIndex is the
    // line's index or where it would be inserted.
    bool Find(const QString &p_strLine, int &v_nIndex) const;
    void Sort();

    // name=value lines: the name is the text before the first "=".
    QString Names(int p_nIndex) const;
    QString ValueFromIndex(int p_nIndex) const;
    int IndexOfName(const QString &p_strName) const;
    QString Values(const QString &p_strName) const;
    // Sets the value of the first line with the name; an empty value
    // deletes that line; a missing name with a value appends a line.
    void SetValues(const QString &p_strName, const QString &p_strValue);

    // Lines joined with CR LF, each line followed by one.
    QString Text() const;
    // Replaces the lines with those of the text (CR LF, LF or CR breaks).
    void SetText(const QString &p_strText);

    bool Sorted() const { return f_bSorted; }
    void SetSorted(bool p_bValue);
    bool CaseSensitive() const { return f_bCaseSensitive; }
    void SetCaseSensitive(bool p_bValue);
    TDuplicates Duplicates() const { return f_Duplicates; }
    void SetDuplicates(TDuplicates p_Value) { f_Duplicates = p_Value; }
    bool OwnsObjects() const { return f_bOwnsObjects; }
    void SetOwnsObjects(bool p_bValue) { f_bOwnsObjects = p_bValue; }

    // Nested updates; a no-op bracket kept for callers written with it.
    void BeginUpdate() { ++f_nUpdateCount; }
    void EndUpdate() { --f_nUpdateCount; }

    QStringList ToStringList() const;

    // Three-way comparison under the list's case rule.
    int CompareStrings(const QString &p_str1, const QString &p_str2) const;

private:
    struct Line {
        QString strText;
        TObject *pObject = nullptr;
    };
    void CheckIndex(int p_nIndex) const;
    void ReleaseObject(TObject *p_Object);

    std::vector<Line> f_Lines;
    bool f_bSorted = false;
    bool f_bCaseSensitive = false;
    bool f_bOwnsObjects = false;
    TDuplicates f_Duplicates = dupIgnore;
    int f_nUpdateCount = 0;
};

// Code that takes the platform's abstract text list takes this class.
using TStrings = TStringList;

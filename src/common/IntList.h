#pragma once
// Small value lists of 32-bit and 64-bit integers, and helpers over texts
// and text lists: first-token cutting, split and join, base-N digits,
// freeing the objects that lists carry, conditional values and the text of
// an ordinal value.

#include "platform/Lists.h"
#include "platform/TypeInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class TIntList : public TObject
{
public:
    TIntList() = default;
    TIntList(const TIntList &) = delete;
    TIntList &operator=(const TIntList &) = delete;
    ~TIntList() override = default;

    int Count() const { return static_cast<int>(f_List.size()); }
    int32_t MaxValue() const { return GetMaxValue(); }
    bool AcceptDuplicates() const { return f_bAcceptDuplicates; }
    void SetAcceptDuplicates(bool p_bValue) { f_bAcceptDuplicates = p_bValue; }

    void Clear() { f_List.clear(); }
    void Add(int32_t p_nVal);
    void Insert(int p_nIndex, int32_t p_nVal);
    void Delete(int p_nIndex);
    int IndexOf(int32_t p_nVal) const;
    int32_t GetItem(int p_nIndex) const;
    void SetItem(int p_nIndex, int32_t Value);
    // Clears p_Dest, then adds (under p_Dest's duplicate rule) the values
    // from p_nMinIndex up to p_nMaxIndex, cut at the last index.
    void RangeCopy(TIntList &p_Dest, int p_nMinIndex, int p_nMaxIndex) const;
    // Copies the values of another TIntList; any other source leaves the
    // list empty. Assigning a list to itself keeps it as it is.
    void Assign(const TObject *Source);
    void Swap(int p_nIdx1, int p_nIdx2);
    void SortAscending();
    void SortDescending();
    // The greatest value; 0 for an empty list.
    int32_t GetMaxValue() const;
    QString toString(const QString &p_strSep) const;
    void LoadFromArray(const QList<int32_t> &p_lstArray);
    // Appends the pieces of the text (empty pieces dropped); a piece that is
    // no decimal integer becomes -1.
    void LoadFromString(const QString &p_strValue, const QString &p_strSep);

private:
    void CheckIndex(int p_nIndex) const;

    std::vector<int32_t> f_List;
    bool f_bAcceptDuplicates = true;
};

class TInt64List : public TObject
{
public:
    TInt64List() = default;
    TInt64List(const TInt64List &) = delete;
    TInt64List &operator=(const TInt64List &) = delete;
    ~TInt64List() override = default;

    int Count() const { return static_cast<int>(f_List.size()); }
    bool AcceptDuplicates() const { return f_bAcceptDuplicates; }
    void SetAcceptDuplicates(bool p_bValue) { f_bAcceptDuplicates = p_bValue; }

    void Clear() { f_List.clear(); }
    bool Find(int64_t p_nVal) const;
    void Add(int64_t p_nVal);
    void Insert(int p_nIndex, int64_t p_nVal);
    void Delete(int p_nIndex) { DeleteRange(p_nIndex, 1); }
    // Removes p_nLength values from p_nStart; nothing for a length of 0 or
    // less. Values removed before a bad index stay removed.
    void DeleteRange(int p_nStart, int p_nLength);
    int64_t GetItem(int p_nIndex) const;
    void SetItem(int p_nIndex, int64_t Value);
    QString toString(const QString &p_strSep) const;
    void LoadFromString(const QString &p_strValue, const QString &p_strSep);

private:
    void CheckIndex(int p_nIndex) const;

    std::vector<int64_t> f_List;
    bool f_bAcceptDuplicates = true;
};

// Returns the text before the first character of v_strSource that is one of
// p_strDelims and leaves what follows that character in v_strSource; without
// a delimiter returns the whole source and empties it.
QString CutFirstToken(QString &v_strSource, const QString &p_strDelims);

// Replaces the lines of the list with the pieces of the text between the
// separators. Empty pieces are kept only with p_bKeepEmpty, and an empty
// piece after the last separator never is.
void SplitStringToList(const QString &p_strText, const QString &p_strSep, TStrings &p_List, bool p_bKeepEmpty = false);
void SplitStringToList(const QString &p_strText, const QString &p_strSep, QStringList &p_List, bool p_bKeepEmpty = false);

// The lines joined with the separator; empty lines only with p_bKeepEmpty.
QString JoinStringList(const TStrings &p_List, const QString &p_strSep, bool p_bKeepEmpty = false);
QString JoinStringList(const QStringList &p_List, const QString &p_strSep, bool p_bKeepEmpty = false);

// Digits of the value in the base, least significant first; digits from 10
// are the characters from "B" on. A value of 0 or below gives "0"; a base
// below 2 raises EConvertError.
QString IntToBaseN(uint8_t p_nBase, int64_t p_nValue);

// Frees the object of each line and clears the line's object; a missing
// list is ignored.
void FreeStringListObjects(TStrings *p_List);

// Frees every item of the list (lists among them are emptied first, the
// same way), then clears the list; a missing list is ignored. Each item is
// freed once, also when the list owns its items.
void FreeAndClearList(TList *p_List);

// FreeAndClearList, then frees the list and empties the variable.
template <typename L>
void FreeAndNilList(L *&v_List)
{
    if (!v_List)
        return;
    L *list = v_List;
    v_List = nullptr;
    FreeAndClearList(list);
    delete list;
}

template <typename L>
void FreeAndNilList(std::unique_ptr<L> &v_List)
{
    if (!v_List)
        return;
    std::unique_ptr<L> list = std::move(v_List);
    FreeAndClearList(list.get());
}

inline QString IfThenStr(bool p_bCondition, const QString &p_strTrue, const QString &p_strFalse)
{
    return p_bCondition ? p_strTrue : p_strFalse;
}

inline int IfThenInt(bool p_bCondition, int p_nTrue, int p_nFalse)
{
    return p_bCondition ? p_nTrue : p_nFalse;
}

// Text of an ordinal value by its type: decimal for integers, 'c' or #n for
// characters, the value's name for enumerations ("(out of bounds) %d"
// outside the range). Other kinds raise EConvertError.
QString OrdToString(const TTypeInfo *p_Info, int32_t p_nValue);

template <typename T>
QString OrdToString(T p_Value)
{
    return OrdToString(TypeInfo<T>(), static_cast<int32_t>(p_Value));
}

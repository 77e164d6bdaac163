/*
 * Two integer lists backed by std::vector, each with an optional rule that turns away values
 * already present, and text helpers for splitting, joining and converting. Every index check goes
 * through CheckIndex, which raises through RaiseListIndexError. The text forms share templates.
 * JoinValues writes values with a separator. AddPieces splits with SplitStringToList, dropping
 * empty pieces, and feeds each parsed value to the list's own Add, so the duplicate rule applies
 * to loaded values too. SplitText and JoinLines serve both the TStrings and the QStringList
 * overloads through a callback, so the two list kinds split and join alike.
 */
#include "common/IntList.h"

#include <algorithm>
#include <limits>

// ---- TIntList ----

void TIntList::CheckIndex(int p_nIndex) const
{
    if (p_nIndex < 0 || p_nIndex >= Count())
        RaiseListIndexError(p_nIndex);
}

void TIntList::Add(int32_t p_nVal)
{
    // With duplicates turned off, a value already present is skipped without notice; Insert does
    // not consult this rule.
    if (!f_bAcceptDuplicates && IndexOf(p_nVal) >= 0)
        return;
    f_List.push_back(p_nVal);
}

void TIntList::Insert(int p_nIndex, int32_t p_nVal)
{
    // Count() itself is a valid position and means append; a negative position or one past it
    // raises.
    if (p_nIndex < 0 || p_nIndex > Count())
        RaiseListIndexError(p_nIndex);
    f_List.insert(f_List.begin() + p_nIndex, p_nVal);
}

void TIntList::Delete(int p_nIndex)
{
    CheckIndex(p_nIndex);
    f_List.erase(f_List.begin() + p_nIndex);
}

int TIntList::IndexOf(int32_t p_nVal) const
{
    const auto it = std::find(f_List.begin(), f_List.end(), p_nVal);
    return it == f_List.end() ? -1 : static_cast<int>(it - f_List.begin());
}

int32_t TIntList::GetItem(int p_nIndex) const
{
    CheckIndex(p_nIndex);
    return f_List[static_cast<size_t>(p_nIndex)];
}

void TIntList::SetItem(int p_nIndex, int32_t Value)
{
    CheckIndex(p_nIndex);
    f_List[static_cast<size_t>(p_nIndex)] = Value;
}

void TIntList::RangeCopy(TIntList &p_Dest, int p_nMinIndex, int p_nMaxIndex) const
{
    // Returning here keeps the Clear below from emptying the very list the loop would read from.
    if (&p_Dest == this)
        return;
    p_Dest.Clear();
    // A negative start raises only after the destination is cleared. A max past the end is cut to
    // the last index, and a start past the cut copies nothing: with 5 values, RangeCopy(d, 3, 99)
    // copies indexes 3 and 4.
    if (p_nMinIndex < 0)
        RaiseListIndexError(p_nMinIndex);
    const int upper = std::min(p_nMaxIndex, Count() - 1);
    for (int i = p_nMinIndex; i <= upper; ++i)
        p_Dest.Add(f_List[static_cast<size_t>(i)]);
}

void TIntList::Assign(const TObject *Source)
{
    if (Source == this)
        return;
    // Clearing comes before the type check, so a source of another type leaves an empty list.
    // Values come back through this list's Add, so with duplicates off a source of 1, 1, 2 arrives
    // as 1, 2.
    Clear();
    if (const auto *source = dynamic_cast<const TIntList *>(Source))
        source->RangeCopy(*this, 0, source->Count() - 1);
}

void TIntList::Swap(int p_nIdx1, int p_nIdx2)
{
    CheckIndex(p_nIdx1);
    CheckIndex(p_nIdx2);
    std::swap(f_List[static_cast<size_t>(p_nIdx1)], f_List[static_cast<size_t>(p_nIdx2)]);
}

// Values are compared, not subtracted: a difference of two 32-bit values
// does not fit in 32 bits and would order 2^31-1 before -2.
void TIntList::SortAscending()
{
    std::sort(f_List.begin(), f_List.end());
}

void TIntList::SortDescending()
{
    std::sort(f_List.begin(), f_List.end(), [](int32_t a, int32_t b) { return a > b; });
}

int32_t TIntList::GetMaxValue() const
{
    // max_element must not be dereferenced on an empty range, hence the early return.
    if (f_List.empty())
        return 0;
    return *std::max_element(f_List.begin(), f_List.end());
}

namespace {

template <typename V>
QString JoinValues(const std::vector<V> &p_Values, const QString &p_strSep)
{
    QString result;
    // A separator goes before every value but the first: {4, -7, 9} with ", " gives "4, -7, 9".
    for (size_t i = 0; i < p_Values.size(); ++i) {
        if (i > 0)
            result += p_strSep;
        result += QString::number(p_Values[i]);
    }
    return result;
}

// The pieces of the text (empty ones dropped) read as decimal numbers; a
// piece that is none gives -1.
template <typename V, typename Add>
void AddPieces(const QString &p_strValue, const QString &p_strSep, Add p_Add)
{
    QStringList pieces;
    SplitStringToList(p_strValue, p_strSep, pieces, false);
    for (const QString &piece : pieces) {
        bool ok = false;
        const qlonglong value = piece.toLongLong(&ok, 10);
        // toLongLong fails on text that is no decimal integer and on values beyond 64 bits. The
        // range test then rejects values that parse but do not fit V, so for int32_t "3000000000"
        // becomes -1 just as "abc" does.
        const bool fits = ok && value >= std::numeric_limits<V>::min() && value <= std::numeric_limits<V>::max();
        // The callback is the list's Add, so with duplicates off a second -1 is dropped, and a
        // real "-1" piece cannot be told from a bad one.
        p_Add(fits ? static_cast<V>(value) : V(-1));
    }
}

} // namespace

QString TIntList::toString(const QString &p_strSep) const
{
    return JoinValues(f_List, p_strSep);
}

void TIntList::LoadFromArray(const QList<int32_t> &p_lstArray)
{
    // Unlike LoadFromString, which appends, this empties the list first.
    Clear();
    for (const int32_t value : p_lstArray)
        Add(value);
}

void TIntList::LoadFromString(const QString &p_strValue, const QString &p_strSep)
{
    AddPieces<int32_t>(p_strValue, p_strSep, [this](int32_t v) { Add(v); });
}

// ---- TInt64List ----

void TInt64List::CheckIndex(int p_nIndex) const
{
    if (p_nIndex < 0 || p_nIndex >= Count())
        RaiseListIndexError(p_nIndex);
}

bool TInt64List::Find(int64_t p_nVal) const
{
    return std::find(f_List.begin(), f_List.end(), p_nVal) != f_List.end();
}

void TInt64List::Add(int64_t p_nVal)
{
    if (!f_bAcceptDuplicates && Find(p_nVal))
        return;
    // Appending is Insert at Count(), the one position past the end that Insert accepts.
    Insert(Count(), p_nVal);
}

void TInt64List::Insert(int p_nIndex, int64_t p_nVal)
{
    if (p_nIndex < 0 || p_nIndex > Count())
        RaiseListIndexError(p_nIndex);
    f_List.insert(f_List.begin() + p_nIndex, p_nVal);
}

void TInt64List::DeleteRange(int p_nStart, int p_nLength)
{
    // Each pass removes at the same index because the erase shifts the next value into it: [10,
    // 20, 30, 40] with start 1 and length 2 loses 20, then 30, leaving [10, 40].
    for (int i = 0; i < p_nLength; ++i) {
        CheckIndex(p_nStart);
        f_List.erase(f_List.begin() + p_nStart);
    }
}

int64_t TInt64List::GetItem(int p_nIndex) const
{
    CheckIndex(p_nIndex);
    return f_List[static_cast<size_t>(p_nIndex)];
}

void TInt64List::SetItem(int p_nIndex, int64_t Value)
{
    CheckIndex(p_nIndex);
    f_List[static_cast<size_t>(p_nIndex)] = Value;
}

QString TInt64List::toString(const QString &p_strSep) const
{
    return JoinValues(f_List, p_strSep);
}

void TInt64List::LoadFromString(const QString &p_strValue, const QString &p_strSep)
{
    AddPieces<int64_t>(p_strValue, p_strSep, [this](int64_t v) { Add(v); });
}

// ---- text helpers ----

QString CutFirstToken(QString &v_strSource, const QString &p_strDelims)
{
    for (qsizetype i = 0; i < v_strSource.size(); ++i) {
        // For "a,b;c" with delimiters ",;" this returns "a" and leaves "b;c"; removing i + 1
        // characters drops the delimiter too.
        if (p_strDelims.contains(v_strSource.at(i))) {
            const QString token = v_strSource.left(i);
            v_strSource.remove(0, i + 1);
            return token;
        }
    }
    QString token;
    // The swap hands the whole text to the result and leaves the source empty in one step.
    token.swap(v_strSource);
    return token;
}

namespace {

template <typename Add>
void SplitText(const QString &p_strText, const QString &p_strSep, bool p_bKeepEmpty, Add p_Add)
{
    qsizetype pos = 0;
    // With an empty separator the search is skipped, so the whole text becomes one piece, or no
    // piece when the text is empty.
    if (!p_strSep.isEmpty()) {
        for (;;) {
            const qsizetype found = p_strText.indexOf(p_strSep, pos, Qt::CaseSensitive);
            if (found < 0)
                break;
            // For "a,,b," with ",", this gives "a" and "b", or "a", "" and "b" with p_bKeepEmpty;
            // pos ends just after the final separator.
            if (found > pos || p_bKeepEmpty)
                p_Add(p_strText.mid(pos, found - pos));
            pos = found + p_strSep.size();
        }
    }
    // Only text left after the last separator is added, which is why a trailing empty piece never
    // appears and an empty text yields no pieces.
    if (pos < p_strText.size())
        p_Add(p_strText.mid(pos));
}

template <typename Lines>
QString JoinLines(const Lines &p_Lines, qsizetype p_nCount, const QString &p_strSep, bool p_bKeepEmpty)
{
    QString result;
    bool any = false;
    for (qsizetype i = 0; i < p_nCount; ++i) {
        const QString line = p_Lines(i);
        if (line.isEmpty() && !p_bKeepEmpty)
            continue;
        // Every kept line is followed by the separator, and the last separator is chopped
        // afterwards: ["a", "", "b"] with "," builds "a,b," and returns "a,b". With no kept line
        // there is nothing to chop.
        result += line + p_strSep;
        any = true;
    }
    if (any)
        result.chop(p_strSep.size());
    return result;
}

} // namespace

void SplitStringToList(const QString &p_strText, const QString &p_strSep, TStrings &p_List, bool p_bKeepEmpty)
{
    p_List.BeginUpdate();
    p_List.Clear();
    SplitText(p_strText, p_strSep, p_bKeepEmpty, [&](const QString &piece) { p_List.Add(piece); });
    p_List.EndUpdate();
}

void SplitStringToList(const QString &p_strText, const QString &p_strSep, QStringList &p_List, bool p_bKeepEmpty)
{
    p_List.clear();
    SplitText(p_strText, p_strSep, p_bKeepEmpty, [&](const QString &piece) { p_List.append(piece); });
}

QString JoinStringList(const TStrings &p_List, const QString &p_strSep, bool p_bKeepEmpty)
{
    return JoinLines([&](qsizetype i) { return p_List.Strings(static_cast<int>(i)); }, p_List.Count(), p_strSep,
                     p_bKeepEmpty);
}

QString JoinStringList(const QStringList &p_List, const QString &p_strSep, bool p_bKeepEmpty)
{
    return JoinLines([&](qsizetype i) { return p_List.at(i); }, p_List.size(), p_strSep, p_bKeepEmpty);
}

QString IntToBaseN(uint8_t p_nBase, int64_t p_nValue)
{
    // Base 0 would divide by zero and base 1 would never end.
    if (p_nBase < 2)
        throw EConvertError(QStringLiteral("IntToBaseN: base must be at least 2, not %1").arg(p_nBase));
    if (p_nValue <= 0)
        return QStringLiteral("0");
    QString digits;
    while (p_nValue > 0) {
        // Remainders come out lowest first and are appended as they come: base 2 and value 6 build
        // "0", then "01", then "011".
        const int digit = static_cast<int>(p_nValue % p_nBase);
        digits += QChar(digit < 10 ? '0' + digit : 56 + digit);
        p_nValue /= p_nBase;
    }
    return digits;
}

void FreeStringListObjects(TStrings *p_List)
{
    if (!p_List)
        return;
    for (int i = 0; i < p_List->Count(); ++i)
        delete p_List->TakeObject(i);
}

void FreeAndClearList(TList *p_List)
{
    if (!p_List)
        return;
    // Each slot is emptied before its item is freed, so an owning list's own
    // clearing finds nothing left to free.
    for (int i = p_List->Count() - 1; i >= 0; --i) {
        TObject *item = p_List->TakeAt(i);
        if (!item)
            continue;
        // A nested list is emptied by this same routine before the list object itself is deleted,
        // so items at every depth are freed.
        if (auto *inner = dynamic_cast<TList *>(item))
            FreeAndClearList(inner);
        delete item;
    }
    p_List->Clear();
}

QString OrdToString(const TTypeInfo *p_Info, int32_t p_nValue)
{
    // A missing type info falls to the default case and raises, so the enumeration case may read
    // p_Info without a check.
    const TTypeKind kind = p_Info ? p_Info->Kind : TTypeKind::tkUnknown;
    switch (kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
        return QString::number(p_nValue);
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar:
        // Only codes 32 to 127 are quoted: 65 gives 'A' and 10 gives #10.
        if (p_nValue >= 32 && p_nValue <= 127)
            return QLatin1Char('\'') + QChar(p_nValue) + QLatin1Char('\'');
        return QStringLiteral("#%1").arg(p_nValue);
    case TTypeKind::tkEnumeration:
        if (p_nValue < p_Info->MinValue || p_nValue > p_Info->MaxValue)
            return QStringLiteral("(out of bounds) %1").arg(p_nValue);
        return p_Info->EnumName(p_nValue);
    default:
        throw EConvertError(QStringLiteral("OrdToString: type kind must be ordinal, not %1").arg(TypeKindName(kind)));
    }
}

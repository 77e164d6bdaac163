/*
 * Implements the index-checked pointer list, the object list that may own its items, and the
 * string list. TList keeps a vector of raw pointers and sends each item that leaves through
 * SetItems, Delete, Remove or Clear to the virtual Released hook, which TObjectList overrides to
 * delete the item when it owns it; Extract and TakeAt skip that hook. TStringList keeps text and
 * object pairs, and its text comparisons all go through CompareStrings, so the case rule governs
 * Sort, Find, IndexOf and name lookup alike. Sorted lists rely on Find's lower bound to choose
 * where a new line goes.
 */
#include "platform/Lists.h"

#include <algorithm>
#include <utility>

// Both list classes use this, so an index of 5 in a 3-item list always gives "List index out of
// bounds (5)".
void RaiseListIndexError(int64_t p_nIndex)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(p_nIndex));
}

// ---- TList ----

TList::~TList() = default;

void TList::CheckIndex(int p_nIndex) const
{
    // Valid indexes are 0..Count()-1, so an empty list rejects every index and First or Last on it
    // throws.
    if (p_nIndex < 0 || p_nIndex >= Count())
        RaiseListIndexError(p_nIndex);
}

TObject *TList::Items(int p_nIndex) const
{
    CheckIndex(p_nIndex);
    return f_Items[static_cast<size_t>(p_nIndex)];
}

void TList::SetItems(int p_nIndex, TObject *p_Item)
{
    CheckIndex(p_nIndex);
    TObject *old = f_Items[static_cast<size_t>(p_nIndex)];
    f_Items[static_cast<size_t>(p_nIndex)] = p_Item;
    // Released runs only after the new pointer is stored and only when it differs, so storing the
    // item a slot already holds does not free it in an owning list.
    if (old && old != p_Item)
        Released(old);
}

int TList::Add(TObject *p_Item)
{
    f_Items.push_back(p_Item);
    return Count() - 1;
}

void TList::Insert(int p_nIndex, TObject *p_Item)
{
    // Count() itself is accepted here and appends, unlike CheckIndex, which stops at Count()-1.
    if (p_nIndex < 0 || p_nIndex > Count())
        RaiseListIndexError(p_nIndex);
    f_Items.insert(f_Items.begin() + p_nIndex, p_Item);
}

void TList::Delete(int p_nIndex)
{
    CheckIndex(p_nIndex);
    TObject *old = f_Items[static_cast<size_t>(p_nIndex)];
    // The slot is erased before Released runs, so an owning list deletes an item that is no longer
    // listed.
    f_Items.erase(f_Items.begin() + p_nIndex);
    if (old)
        Released(old);
}

int TList::Remove(TObject *p_Item)
{
    // Only the first slot holding the pointer goes; other slots holding it stay.
    const int index = IndexOf(p_Item);
    if (index >= 0)
        Delete(index);
    return index;
}

TObject *TList::Extract(TObject *p_Item)
{
    const int index = IndexOf(p_Item);
    if (index < 0)
        return nullptr;
    // No Released call here, so even an owning TObjectList hands the item back alive.
    f_Items.erase(f_Items.begin() + index);
    return p_Item;
}

TObject *TList::TakeAt(int p_nIndex)
{
    CheckIndex(p_nIndex);
    // The count stays the same; the null left in the slot is skipped later by Delete and Clear.
    return std::exchange(f_Items[static_cast<size_t>(p_nIndex)], nullptr);
}

int TList::IndexOf(const TObject *p_Item) const
{
    const auto it = std::find(f_Items.begin(), f_Items.end(), p_Item);
    return it == f_Items.end() ? -1 : static_cast<int>(it - f_Items.begin());
}

void TList::Exchange(int p_nIdx1, int p_nIdx2)
{
    CheckIndex(p_nIdx1);
    CheckIndex(p_nIdx2);
    std::swap(f_Items[static_cast<size_t>(p_nIdx1)], f_Items[static_cast<size_t>(p_nIdx2)]);
}

void TList::Move(int p_nCurIndex, int p_nNewIndex)
{
    CheckIndex(p_nCurIndex);
    CheckIndex(p_nNewIndex);
    TObject *item = f_Items[static_cast<size_t>(p_nCurIndex)];
    // The erase comes first, so the insert uses the shortened vector: moving index 0 to 2 in
    // [A,B,C,D] gives [B,C,D] and then [B,C,A,D].
    f_Items.erase(f_Items.begin() + p_nCurIndex);
    f_Items.insert(f_Items.begin() + p_nNewIndex, item);
}

void TList::Clear()
{
    // Detach first, so that an item whose destructor looks at this list
    // finds it already empty.
    std::vector<TObject *> items;
    items.swap(f_Items);
    // Items are released last to first; null slots left by TakeAt are skipped.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (*it)
            Released(*it);
}

void TList::Sort(const TListSortCompare &p_Compare)
{
    // Only a negative result counts as less, and the stable sort keeps items that compare equal in
    // their current order.
    std::stable_sort(f_Items.begin(), f_Items.end(),
                     [&](TObject *a, TObject *b) { return p_Compare(a, b) < 0; });
}

// ---- TObjectList ----

TObjectList::~TObjectList()
{
    // Cleared here because TList's destructor frees nothing, and while it runs the Released
    // override would no longer be reached.
    Clear();
}

void TObjectList::Released(TObject *p_Item)
{
    if (f_bOwnsObjects)
        delete p_Item;
}

// ---- TStringList ----

TStringList::TStringList(const QStringList &p_Lines)
{
    AddStrings(p_Lines);
}

TStringList::~TStringList()
{
    // With OwnsObjects set, this frees every object still held.
    Clear();
}

void TStringList::CheckIndex(int p_nIndex) const
{
    if (p_nIndex < 0 || p_nIndex >= Count())
        RaiseListIndexError(p_nIndex);
}

void TStringList::ReleaseObject(TObject *p_Object)
{
    if (f_bOwnsObjects)
        delete p_Object;
}

QString TStringList::Strings(int p_nIndex) const
{
    CheckIndex(p_nIndex);
    return f_Lines[static_cast<size_t>(p_nIndex)].strText;
}

void TStringList::SetStrings(int p_nIndex, const QString &p_strValue)
{
    // Changing a line's text in place could break the order Find depends on, so sorted lists
    // refuse it.
    if (f_bSorted)
        throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    CheckIndex(p_nIndex);
    f_Lines[static_cast<size_t>(p_nIndex)].strText = p_strValue;
}

TObject *TStringList::Objects(int p_nIndex) const
{
    CheckIndex(p_nIndex);
    return f_Lines[static_cast<size_t>(p_nIndex)].pObject;
}

void TStringList::SetObjects(int p_nIndex, TObject *p_Object)
{
    CheckIndex(p_nIndex);
    TObject *old = f_Lines[static_cast<size_t>(p_nIndex)].pObject;
    f_Lines[static_cast<size_t>(p_nIndex)].pObject = p_Object;
    // Same guard as TList::SetItems: reassigning the same object never frees it.
    if (old && old != p_Object)
        ReleaseObject(old);
}

TObject *TStringList::TakeObject(int p_nIndex)
{
    CheckIndex(p_nIndex);
    return std::exchange(f_Lines[static_cast<size_t>(p_nIndex)].pObject, nullptr);
}

int TStringList::AddObject(const QString &p_strLine, TObject *p_Object)
{
    // Unsorted lists append. Sorted ones use Find's lower bound, so in [a,b,c] an added "b" with
    // dupAccept goes to index 1, before the existing "b". With dupIgnore the existing index is
    // returned and p_Object is not stored.
    int index = Count();
    if (f_bSorted) {
        if (Find(p_strLine, index)) {
            switch (f_Duplicates) {
            case dupIgnore:
                return index;
            case dupError:
                throw EStringListError(QStringLiteral("String list does not allow duplicates"));
            case dupAccept:
                break;
            }
        }
    }
    f_Lines.insert(f_Lines.begin() + index, Line{p_strLine, p_Object});
    return index;
}

void TStringList::AddStrings(const QStringList &p_Lines)
{
    // Each line goes through Add, so a sorted list places each one and applies its Duplicates
    // rule.
    for (const QString &line : p_Lines)
        Add(line);
}

void TStringList::InsertObject(int p_nIndex, const QString &p_strLine, TObject *p_Object)
{
    if (f_bSorted)
        throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    if (p_nIndex < 0 || p_nIndex > Count())
        RaiseListIndexError(p_nIndex);
    f_Lines.insert(f_Lines.begin() + p_nIndex, Line{p_strLine, p_Object});
}

void TStringList::Delete(int p_nIndex)
{
    CheckIndex(p_nIndex);
    TObject *old = f_Lines[static_cast<size_t>(p_nIndex)].pObject;
    f_Lines.erase(f_Lines.begin() + p_nIndex);
    if (old)
        ReleaseObject(old);
}

void TStringList::Clear()
{
    std::vector<Line> lines;
    lines.swap(f_Lines);
    // The lines are detached first, as in TList::Clear; delete on a null object does nothing.
    if (f_bOwnsObjects)
        for (const Line &line : lines)
            delete line.pObject;
}

void TStringList::Exchange(int p_nIdx1, int p_nIdx2)
{
    CheckIndex(p_nIdx1);
    CheckIndex(p_nIdx2);
    std::swap(f_Lines[static_cast<size_t>(p_nIdx1)], f_Lines[static_cast<size_t>(p_nIdx2)]);
}

int TStringList::CompareStrings(const QString &p_str1, const QString &p_str2) const
{
    return QString::compare(p_str1, p_str2, f_bCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

int TStringList::IndexOf(const QString &p_strLine) const
{
    // Sorted lists use binary search with the same case rule; unsorted lists scan from the start,
    // so the first equal line wins.
    if (f_bSorted) {
        int index = -1;
        return Find(p_strLine, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(f_Lines[static_cast<size_t>(i)].strText, p_strLine) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfObject(const TObject *p_Object) const
{
    for (int i = 0; i < Count(); ++i)
        if (f_Lines[static_cast<size_t>(i)].pObject == p_Object)
            return i;
    return -1;
}

bool TStringList::Find(const QString &p_strLine, int &v_nIndex) const
{
    // Lower bound; with duplicates accepted the first equal line is found.
    int lo = 0;
    int hi = Count();
    while (lo < hi) {
        // Example: for lines [a,c,e] and "d", mid 1 ("c" < "d") sets lo to 2, then mid 2 ("e")
        // sets hi to 2, so the result is False with index 2.
        const int mid = lo + (hi - lo) / 2;
        if (CompareStrings(f_Lines[static_cast<size_t>(mid)].strText, p_strLine) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    v_nIndex = lo;
    return lo < Count() && CompareStrings(f_Lines[static_cast<size_t>(lo)].strText, p_strLine) == 0;
}

void TStringList::Sort()
{
    std::stable_sort(f_Lines.begin(), f_Lines.end(),
                     [this](const Line &a, const Line &b) { return CompareStrings(a.strText, b.strText) < 0; });
}

void TStringList::SetSorted(bool p_bValue)
{
    // Turning sorting off keeps the current order and does not re-sort.
    if (p_bValue && !f_bSorted)
        Sort();
    f_bSorted = p_bValue;
}

void TStringList::SetCaseSensitive(bool p_bValue)
{
    if (p_bValue == f_bCaseSensitive)
        return;
    f_bCaseSensitive = p_bValue;
    // The order depends on the case rule: ignoring case [a,B] is sorted, while comparing by case
    // gives [B,a], because 'B' comes before 'a'.
    if (f_bSorted)
        Sort();
}

QString TStringList::Names(int p_nIndex) const
{
    const QString line = Strings(p_nIndex);
    // The split is at the first "=": "a=b=c" has the name "a" and the value "b=c", and a line
    // without "=" has an empty name and value.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.left(eq);
}

QString TStringList::ValueFromIndex(int p_nIndex) const
{
    const QString line = Strings(p_nIndex);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

int TStringList::IndexOfName(const QString &p_strName) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString &line = f_Lines[static_cast<size_t>(i)].strText;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The search is linear even in a sorted list, since it compares names rather than whole
        // lines; lines without "=" never match.
        if (eq >= 0 && CompareStrings(line.left(eq), p_strName) == 0)
            return i;
    }
    return -1;
}

QString TStringList::Values(const QString &p_strName) const
{
    const int index = IndexOfName(p_strName);
    return index < 0 ? QString() : ValueFromIndex(index);
}

void TStringList::SetValues(const QString &p_strName, const QString &p_strValue)
{
    const int index = IndexOfName(p_strName);
    const QString line = p_strName + QLatin1Char('=') + p_strValue;
    if (p_strValue.isEmpty()) {
        if (index >= 0)
            Delete(index);
    } else if (index < 0) {
        Add(line);
    } else if (f_bSorted) {
        // In a sorted list the line is removed and added again through AddObject, so the new text
        // lands in order and keeps its object.
        TObject *object = f_Lines[static_cast<size_t>(index)].pObject;
        f_Lines.erase(f_Lines.begin() + index);
        AddObject(line, object);
    } else {
        f_Lines[static_cast<size_t>(index)].strText = line;
    }
}

QString TStringList::Text() const
{
    QString text;
    // Every line gets its own CR LF, the last one included: ["a","b"] gives "a\r\nb\r\n", and an
    // empty list gives an empty string.
    for (const Line &line : f_Lines)
        text += line.strText + QStringLiteral("\r\n");
    return text;
}

void TStringList::SetText(const QString &p_strText)
{
    // Clearing first frees the old objects when OwnsObjects is set.
    Clear();
    qsizetype start = 0;
    const qsizetype n = p_strText.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && p_strText[end] != QLatin1Char('\r') && p_strText[end] != QLatin1Char('\n'))
            ++end;
        Add(p_strText.mid(start, end - start));
        // A CR followed by LF counts as one break, and a final break adds no empty line: "a\n\nb"
        // gives a, "", b, while "a\n" gives only a.
        if (end < n && p_strText[end] == QLatin1Char('\r')) {
            ++end;
            if (end < n && p_strText[end] == QLatin1Char('\n'))
                ++end;
        } else if (end < n) {
            ++end;
        }
        start = end;
    }
}

QStringList TStringList::ToStringList() const
{
    QStringList lines;
    lines.reserve(Count());
    for (const Line &line : f_Lines)
        lines.append(line.strText);
    return lines;
}

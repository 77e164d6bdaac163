/*
 * Stores raw object pointers in a vector. Every comparison goes through Compare, which uses
 * OnCompare or falls back to identity, and ownership decides whether Delete, FreeItems and the
 * destructor free what they remove. Sorted mode depends on the entries being in order: SetSorted
 * sets that up with QuickSort, Add keeps it through SortedInsertIndex, and Find relies on it to
 * halve the range. The cursor is a bare index that Next and Prev move one step at a time and that
 * First, Last and SetPosition set directly.
 */
#include "services/CvList.h"

#include <algorithm>
#include <utility>

TCvList::TCvList(bool p_bIsDataOwner) : f_bIsDataOwner(p_bIsDataOwner) {}

TCvList::TCvList(TCvList &p_List, bool p_bDataOwner)
    : f_bIsDataOwner(p_bDataOwner), f_bSorted(p_List.f_bSorted), F_OnAdd(p_List.F_OnAdd),
      F_OnDelete(p_List.F_OnDelete), F_OnCompare(p_List.F_OnCompare), F_OnDuplicate(p_List.F_OnDuplicate)
{
    // Sharing the source's items would free them twice.
    if (p_bDataOwner && !F_OnDuplicate)
        throw EListError(QStringLiteral("An owning copy of a list needs a way to duplicate its items"));
    f_List.reserve(p_List.f_List.size());
    try {
        for (p_List.First(); !p_List.IsAfterLast(); p_List.Next()) {
            TObject *pItem = p_List.Examine();
            f_List.push_back(f_bIsDataOwner ? F_OnDuplicate(pItem) : pItem);
        }
    } catch (...) {
        FreeItems();
        throw;
    }
}

TCvList::~TCvList()
{
    FreeItems();
}

void TCvList::FreeItems()
{
    if (f_bIsDataOwner) {
        for (TObject *pItem : f_List)
            delete pItem;
    }
    f_List.clear();
}

int32_t TCvList::Compare(TObject *p_Item1, TObject *p_Item2) const
{
    if (F_OnCompare)
        return F_OnCompare(p_Item1, p_Item2);
    // The identity default never returns a negative value, so in sorted mode without OnCompare
    // each new item goes after the entries it is compared with and ends up appended.
    return p_Item1 == p_Item2 ? 0 : 1;
}

void TCvList::CheckIndex(int32_t p_nIndex) const
{
    if (p_nIndex < 0 || p_nIndex >= Count())
        RaiseListIndexError(p_nIndex);
}

// Example with entries 1, 3, 5 and new item 4: the range is [0,3); mid 1 compares above, so low
// becomes 1; mid 2 compares below, so high becomes 2; the final test against entry 3 is not below,
// so 2 is returned.
int32_t TCvList::SortedInsertIndex(TObject *p_Item) const
{
    // Half-open range [low, high); an equal entry found on the way takes
    // the new item before it.
    int32_t nLow = 0;
    int32_t nHigh = Count();
    while (nHigh - nLow >= 2) {
        const int32_t nMid = (nLow + nHigh) / 2;
        const int32_t nCmp = Compare(p_Item, f_List[nMid]);
        if (nCmp == 0)
            return nMid;
        if (nCmp < 0)
            nHigh = nMid;
        else
            nLow = nMid;
    }
    return Compare(p_Item, f_List[nLow]) < 0 ? nLow : nHigh;
}

int32_t TCvList::Add(TObject *p_Item)
{
    int32_t nIndex = Count();
    if (f_bSorted && !f_List.empty())
        nIndex = SortedInsertIndex(p_Item);
    f_List.insert(f_List.begin() + nIndex, p_Item);
    if (F_OnAdd)
        F_OnAdd(p_Item, nIndex);
    return nIndex;
}

void TCvList::Insert(TObject *p_Item, int32_t p_nIndex)
{
    if (f_bSorted) {
        Add(p_Item);
        return;
    }
    if (p_nIndex < 0 || p_nIndex > Count())
        RaiseListIndexError(p_nIndex);
    f_List.insert(f_List.begin() + p_nIndex, p_Item);
    if (F_OnAdd)
        F_OnAdd(p_Item, p_nIndex);
}

void TCvList::Delete(int32_t p_nIndex)
{
    CheckIndex(p_nIndex);
    TObject *pItem = f_List[p_nIndex];
    if (F_OnDelete)
        F_OnDelete(pItem, p_nIndex);
    // A handler that changed the list may have moved the entry; it is taken
    // out wherever it now is, so no freed item stays behind.
    auto it = p_nIndex < Count() && f_List[p_nIndex] == pItem
                  ? f_List.begin() + p_nIndex
                  : std::find(f_List.begin(), f_List.end(), pItem);
    if (it != f_List.end())
        f_List.erase(it);
    // The entry is already out of the vector when the item is freed, and OnDelete ran while the
    // item was still valid.
    if (f_bIsDataOwner)
        delete pItem;
}

void TCvList::Remove(TObject *p_Item)
{
    const int32_t nIndex = Find(p_Item);
    if (nIndex >= 0)
        Delete(nIndex);
}

void TCvList::Clear()
{
    // Deleting from the end keeps each remaining index valid and avoids shifting the vector; each
    // entry passes through Delete, so OnDelete fires once per entry.
    while (!f_List.empty())
        Delete(Count() - 1);
}

int32_t TCvList::LinearFind(TObject *p_Item, int32_t p_nLow, int32_t p_nHigh) const
{
    for (int32_t i = p_nLow; i <= p_nHigh; ++i) {
        if (Compare(p_Item, f_List[i]) == 0)
            return i;
    }
    return -1;
}

int32_t TCvList::Find(TObject *p_Item) const
{
    if (f_List.empty())
        return -1;
    int32_t nLow = 0;
    int32_t nHigh = Count() - 1;
    if (f_bSorted) {
        // Halving stops when three or fewer entries remain, and LinearFind scans those. With the
        // identity default, an item that does not match a midpoint is always searched to the
        // right.
        while (nHigh - nLow >= 3) {
            const int32_t nMid = (nLow + nHigh) / 2;
            const int32_t nCmp = Compare(p_Item, f_List[nMid]);
            if (nCmp == 0)
                return nMid;
            if (nCmp < 0)
                nHigh = nMid - 1;
            else
                nLow = nMid + 1;
        }
    }
    // An unsorted list is scanned over the whole range, 0 to Count - 1.
    return LinearFind(p_Item, nLow, nHigh);
}

bool TCvList::Locate(TObject *p_Item)
{
    const int32_t nIndex = Find(p_Item);
    if (nIndex < 0)
        return false;
    f_nIndex = nIndex;
    return true;
}

int32_t TCvList::IndexOf(const TObject *p_Item) const
{
    for (size_t i = 0; i < f_List.size(); ++i) {
        if (f_List[i] == p_Item)
            return static_cast<int32_t>(i);
    }
    return -1;
}

TObject *TCvList::GetItemProperty(int32_t p_nIndex) const
{
    CheckIndex(p_nIndex);
    return f_List[p_nIndex];
}

void TCvList::SetItem(int32_t p_nIndex, TObject *p_Item)
{
    CheckIndex(p_nIndex);
    f_List[p_nIndex] = p_Item;
}

void TCvList::SwapItems(int32_t p_nIndex1, int32_t p_nIndex2)
{
    const int32_t nCount = Count();
    if (p_nIndex1 < 0 || p_nIndex1 >= nCount || p_nIndex2 < 0 || p_nIndex2 >= nCount)
        return;
    std::swap(f_List[p_nIndex1], f_List[p_nIndex2]);
}

void TCvList::Next()
{
    // Stops at Count, the after-last position that IsAfterLast tests; Prev likewise stops at -1.
    if (f_nIndex < Count())
        ++f_nIndex;
}

void TCvList::Prev()
{
    if (f_nIndex >= 0)
        --f_nIndex;
}

void TCvList::SetPosition(int32_t p_nValue)
{
    if (p_nValue < 0)
        p_nValue = 0;
    // On an empty list this gives -1, which leaves the cursor before the first entry.
    if (p_nValue >= Count())
        p_nValue = Count() - 1;
    f_nIndex = p_nValue;
}

void TCvList::SetCapacity(int32_t p_nValue)
{
    if (p_nValue < Count())
        throw EListError(QStringLiteral("List capacity out of bounds (%1)").arg(p_nValue));
    if (p_nValue > Capacity()) {
        f_List.reserve(static_cast<size_t>(p_nValue));
    } else if (p_nValue < Capacity()) {
        // Shrinking goes through a copy reserved at the new size, because vector's reserve never
        // lowers capacity.
        std::vector<TObject *> lstCopy;
        lstCopy.reserve(static_cast<size_t>(p_nValue));
        lstCopy.assign(f_List.begin(), f_List.end());
        f_List.swap(lstCopy);
    }
}

void TCvList::SetSorted(bool p_bValue)
{
    if (p_bValue && !f_List.empty())
        QuickSort(0, Count() - 1);
    f_bSorted = p_bValue;
}

int32_t TCvList::CountSortedInt(int32_t p_nLow, int32_t p_nHigh) const
{
    if (p_nHigh < p_nLow)
        return 0;
    int32_t i = p_nLow;
    // Example: the entries 1, 2, 2, 0 over [0,3] stop at index 2, giving a run of 3; equal
    // neighbours count as in order.
    while (i < p_nHigh && Compare(f_List[i], f_List[i + 1]) <= 0)
        ++i;
    return i - p_nLow + 1;
}

void TCvList::QuickSort(int32_t p_nLow, int32_t p_nHigh)
{
    int32_t i;
    do {
        // With AssumeSorted, a range that is already in order ends this level at once; the check
        // is made before each partition.
        if (f_bAsumeSorted && CountSortedInt(p_nLow, p_nHigh) == p_nHigh - p_nLow + 1)
            return;
        i = p_nLow;
        int32_t j = p_nHigh;
        TObject *pPivot = f_List[(p_nLow + p_nHigh) / 2];
        do {
            // The bounds keep a comparison that is not a consistent order
            // (the identity default among them) inside the range.
            while (i < p_nHigh && Compare(f_List[i], pPivot) < 0)
                ++i;
            while (j > p_nLow && Compare(f_List[j], pPivot) > 0)
                --j;
            if (i <= j) {
                std::swap(f_List[i], f_List[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Recursion covers the left part, and the loop continues with the right part instead of
        // making a second call.
        if (p_nLow < j)
            QuickSort(p_nLow, j);
        p_nLow = i;
    } while (i < p_nHigh);
}

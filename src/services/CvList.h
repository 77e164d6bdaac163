#pragma once
// The code base's general list of object references. Beside the plain
// growable array it offers: optional ownership (an owning list frees an item
// when its entry is deleted and when the list is destroyed), a cursor for
// walking the list, a sorted mode in which Add inserts in order and Find
// searches by halving, and notifications when items come and go.
//
// Items are compared through OnCompare; without it two items are equal
// only when they are the very same object. The cursor is a plain index:
// inserting or deleting entries does not move it.

#include "platform/Lists.h"

#include <cstdint>
#include <functional>
#include <vector>

// Notification of one item and its position in the list.
using TSimpleItemHandler = std::function<void(TObject *p_Item, int32_t p_nPosition)>;
// Negative when the first item orders before the second, 0 when equal,
// positive when after.
using TCompareObjects = std::function<int32_t(TObject *p_Item1, TObject *p_Item2)>;
// Returns a new copy of the item, owned by the caller.
using TDuplicateObjects = std::function<TObject *(TObject *p_Item)>;

class TCvList : public TObject
{
public:
    explicit TCvList(bool p_bIsDataOwner);
    // A copy of p_List's entries with its sorted flag, handlers and
    // callables. A copy that owns its items holds duplicates made by the
    // source's OnDuplicate, and raises EListError when the source has none.
    // Walks the source with its cursor, which ends after the last entry.
    TCvList(TCvList &p_List, bool p_bDataOwner);
    TCvList(const TCvList &) = delete;
    TCvList &operator=(const TCvList &) = delete;
    // An owning list frees its items here, without notifications.
    ~TCvList() override;

    // Sorted mode inserts in order, otherwise appends; then OnAdd with the
    // index the item went to, which is returned.
    int32_t Add(TObject *p_Item);
    // Sorted mode behaves as Add; otherwise inserts at p_nIndex and
    // notifies OnAdd with that index.
    void Insert(TObject *p_Item, int32_t p_nIndex);
    // OnDelete first, then an owning list frees the item, then the entry
    // goes.
    void Delete(int32_t p_nIndex);
    // Deletes the entry Find gives for the item, when there is one.
    void Remove(TObject *p_Item);
    // Deletes from the last entry to the first.
    virtual void Clear();

    // Index of an entry comparing equal to the item, or -1.
    int32_t Find(TObject *p_Item) const;
    // Find, moving the cursor to the entry found.
    bool Locate(TObject *p_Item);
    // Index of the first entry that is the very same object, or -1.
    int32_t IndexOf(const TObject *p_Item) const;

    // Entry access; an index outside the list raises EListError. SetItem
    // neither notifies nor frees the entry it overwrites.
    TObject *GetItemProperty(int32_t p_nIndex) const;
    TObject *Items(int32_t p_nIndex) const { return GetItemProperty(p_nIndex); }
    void SetItem(int32_t p_nIndex, TObject *p_Item);
    // Exchanges two entries; does nothing unless both indexes are valid.
    void SwapItems(int32_t p_nIndex1, int32_t p_nIndex2);

    // Cursor.
    void First() { f_nIndex = 0; }
    void Last() { f_nIndex = Count() - 1; }
    void Next();
    void Prev();
    bool IsBeforeFirst() const { return f_nIndex < 0; }
    bool IsAfterLast() const { return f_nIndex >= Count(); }
    // The entry at the cursor (EListError when the cursor is outside).
    TObject *Examine() const { return GetItemProperty(f_nIndex); }
    int32_t Position() const { return f_nIndex; }
    // Clamped to the list: below 0 gives 0, Count or more gives Count - 1.
    void SetPosition(int32_t p_nValue);

    int32_t Count() const { return static_cast<int32_t>(f_List.size()); }
    int32_t Capacity() const { return static_cast<int32_t>(f_List.capacity()); }
    // A capacity below Count raises EListError.
    void SetCapacity(int32_t p_nValue);

    bool IsDataOwner() const { return f_bIsDataOwner; }
    bool Sorted() const { return f_bSorted; }
    // Turning sorted mode on sorts the entries; turning it off keeps them.
    void SetSorted(bool p_bValue);
    bool AssumeSorted() const { return f_bAsumeSorted; }
    // When set, sorting leaves a range that is already in order untouched.
    void SetAssumeSorted(bool p_bValue) { f_bAsumeSorted = p_bValue; }

    // Length of the in-order run at the start of the whole list.
    int32_t CountSorted() const { return CountSortedInt(0, Count() - 1); }
    // Length of the in-order run starting at p_nLow within [p_nLow,
    // p_nHigh]: 0 for an empty range, p_nHigh - p_nLow + 1 when all of it
    // is in order.
    int32_t CountSortedInt(int32_t p_nLow, int32_t p_nHigh) const;

    const TSimpleItemHandler &OnAdd() const { return F_OnAdd; }
    void SetOnAdd(TSimpleItemHandler p_Handler) { F_OnAdd = std::move(p_Handler); }
    const TSimpleItemHandler &OnDelete() const { return F_OnDelete; }
    void SetOnDelete(TSimpleItemHandler p_Handler) { F_OnDelete = std::move(p_Handler); }
    const TCompareObjects &OnCompare() const { return F_OnCompare; }
    void SetOnCompare(TCompareObjects p_Compare) { F_OnCompare = std::move(p_Compare); }
    const TDuplicateObjects &OnDuplicate() const { return F_OnDuplicate; }
    void SetOnDuplicate(TDuplicateObjects p_Duplicate) { F_OnDuplicate = std::move(p_Duplicate); }

private:
    int32_t Compare(TObject *p_Item1, TObject *p_Item2) const;
    int32_t SortedInsertIndex(TObject *p_Item) const;
    int32_t LinearFind(TObject *p_Item, int32_t p_nLow, int32_t p_nHigh) const;
    void QuickSort(int32_t p_nLow, int32_t p_nHigh);
    void CheckIndex(int32_t p_nIndex) const;
    void FreeItems();

    bool f_bAsumeSorted = false;
    std::vector<TObject *> f_List;
    int32_t f_nIndex = 0;
    bool f_bIsDataOwner = false;
    bool f_bSorted = false;
    TSimpleItemHandler F_OnAdd;
    TSimpleItemHandler F_OnDelete;
    TCompareObjects F_OnCompare;
    TDuplicateObjects F_OnDuplicate;
};

/*
 * Implements the containers and the class registry declared in the header. TObjectList keeps raw
 * pointers in a vector sized to its capacity, with FCount marking the used front. Additions go
 * through AddObjectEx or InsertAt, which grow the vector, and Delete shifts the tail down and
 * nulls the vacated slot. TSortedObjectList sends Insert and AddObject through a binary Search
 * over KeyOf and Compare, so subclasses change the ordering by overriding those two. Streaming
 * writes each item's class name before its data and looks the name up again on reading, so every
 * stored class must be registered before either.
 */
#include "archive/ZipContainers.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>
#include <cmath>
#include <cxxabi.h>
#include <map>

namespace ZipContainers {

namespace {

// Registered classes by upper-cased name. Filled at start-up and read
// afterwards; the mutex only keeps a late registration from racing a lookup.
struct Registry {
    QMutex mutex;
    // Records are held through unique_ptr so the pointer FindClass hands out stays put while the
    // map gains other entries.
    std::map<QString, std::unique_ptr<tRegisterRec>> records;
};

Registry &TheRegistry()
{
    // A function-local static is built on first use, so a registration made from another unit's
    // start-up code never finds the registry unconstructed.
    static Registry s_Registry;
    return s_Registry;
}

// Keys are upper-cased so "tFoo" and "TFOO" find the same record, while the record keeps the name
// as registered.
QString KeyOfName(const QString &p_strName) { return p_strName.toUpper(); }

} // namespace

QString ClassNameOf(const std::type_info &p_Type)
{
    int nStatus = 0;
    // __cxa_demangle returns a malloc'ed buffer, or null with a nonzero status, so it is released
    // with std::free. If demangling fails, the raw type name is used instead.
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(p_Type.name(), nullptr, nullptr, &nStatus), std::free);
    QString strName = QString::fromLatin1(nStatus == 0 && demangled ? demangled.get() : p_Type.name());
    // Only the part after the last "::" is kept, e.g. "ZipContainers::TFoo" gives "TFoo", the name
    // written to streams and looked up in the registry.
    const qsizetype nColons = strName.lastIndexOf(QLatin1String("::"));
    if (nColons >= 0)
        strName = strName.mid(nColons + 2);
    return strName;
}

QString ClassNameOf(const TObject *p_Obj)
{
    if (p_Obj == nullptr)
        return QStringLiteral("nil");
    return ClassNameOf(typeid(*p_Obj));
}

// An empty or over-long name raises EClassNotFound before the lock is taken; the 255 limit matches
// the single length byte WriteData writes.
void RegisterClass(tRegisterRec p_Rec)
{
    // The stored form keeps a name in one length byte.
    if (p_Rec.Obj.isEmpty() || p_Rec.Obj.size() > 255)
        throw EClassNotFound(QStringLiteral("Class <%1> not registered").arg(p_Rec.Obj));
    Registry &reg = TheRegistry();
    QMutexLocker lock(&reg.mutex);
    const QString strKey = KeyOfName(p_Rec.Obj);
    // The first record for a name wins; a later one is dropped silently, so pointers already
    // returned by FindClass stay valid.
    if (reg.records.count(strKey) != 0)
        return;
    reg.records.emplace(strKey, std::make_unique<tRegisterRec>(std::move(p_Rec)));
}

const tRegisterRec *FindClass(const QString &p_strName)
{
    Registry &reg = TheRegistry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.records.find(KeyOfName(p_strName));
    // The returned pointer is used after the lock is released and stays valid until
    // ClearClassRegistry.
    return it == reg.records.end() ? nullptr : it->second.get();
}

void ClearClassRegistry()
{
    Registry &reg = TheRegistry();
    QMutexLocker lock(&reg.mutex);
    reg.records.clear();
}

// ------------------------------------------------------------ TObjectList

TObjectList::TObjectList() = default;

// InitialCapacity outside 0..MaxListSize raises from SetCapacity.
TObjectList::TObjectList(bool DestroyObjects, int32_t InitialCapacity) : FDestroy(DestroyObjects)
{
    SetCapacity(InitialCapacity);
}

std::unique_ptr<TObjectList> TObjectList::CreateFromStream(const QString &FileName)
{
    auto list = std::make_unique<TObjectList>();
    // The ownership flag read from the stream replaces the default of true.
    list->LoadFromStream(FileName);
    return list;
}

TObjectList::~TObjectList()
{
    FreeAll();
}

void TObjectList::IndexError(int64_t Index) const
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

void TObjectList::RaiseNotInList(const TObject *Item) const
{
    throw EListError(QStringLiteral("tObject %1 not in item list").arg(ClassNameOf(Item)));
}

// Steps are 4 up to capacity 4, 8 up to capacity 8, then the rounded square root:
// 0→4→8→16→20→24→29, so each step gets relatively smaller as the list grows.
void TObjectList::Grow()
{
    int32_t nDelta;
    if (FCapacity <= 4)
        nDelta = 4;
    else if (FCapacity <= 8)
        nDelta = 8;
    else
        nDelta = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(FCapacity))));
    SetCapacity(FCapacity + nDelta);
}

void TObjectList::SetCapacity(int32_t Value)
{
    if (Value == FCapacity)
        return;
    // Shrinking below the count or going past MaxListSize raises; this same check stops Grow once
    // the list is full.
    if (Value < FCount || Value > MaxListSize)
        IndexError(Value);
    // A new vector of the new capacity receives the used items and is swapped in, so FList.size()
    // always equals FCapacity and new slots start null.
    std::vector<TObject *> slots(static_cast<size_t>(Value), nullptr);
    std::copy(FList.begin(), FList.begin() + FCount, slots.begin());
    FList.swap(slots);
    FCapacity = Value;
}

void TObjectList::SetCount(int32_t NewCount)
{
    if (NewCount < 0 || NewCount > MaxListSize)
        IndexError(NewCount);
    if (NewCount > FCapacity)
        SetCapacity(NewCount);
    // Slots uncovered by a larger count are nulled. Lowering the count leaves the dropped pointers
    // in their slots without freeing them.
    for (int32_t i = FCount; i < NewCount; ++i)
        FList[static_cast<size_t>(i)] = nullptr;
    FCount = NewCount;
}

TObject *TObjectList::Get(int32_t Index) const
{
    if (Index < 0 || Index >= FCount)
        IndexError(Index);
    return FList[static_cast<size_t>(Index)];
}

void TObjectList::Put(int32_t Index, TObject *Item)
{
    if (Index < 0 || Index >= FCount)
        IndexError(Index);
    FList[static_cast<size_t>(Index)] = Item;
}

int32_t TObjectList::AddObject(TObject *Item)
{
    return AddObjectEx(Item);
}

int32_t TObjectList::AddObjectEx(TObject *Item)
{
    if (FCount == FCapacity)
        Grow();
    FList[static_cast<size_t>(FCount)] = Item;
    // Returns the index the item went to, which is the old count.
    return FCount++;
}

void TObjectList::InsertAt(int32_t Index, TObject *Item)
{
    if (Index < 0 || Index > FCount)
        IndexError(Index);
    if (FCount == FCapacity)
        Grow();
    // Items from Index on shift up one slot into the room Grow guaranteed; inserting at FCount is
    // an append.
    std::move_backward(FList.begin() + Index, FList.begin() + FCount, FList.begin() + FCount + 1);
    FList[static_cast<size_t>(Index)] = Item;
    ++FCount;
}

void TObjectList::Insert(int32_t Index, TObject *Item)
{
    InsertAt(Index, Item);
}

void TObjectList::Delete(int32_t Index)
{
    if (Index < 0 || Index >= FCount)
        IndexError(Index);
    // The tail shifts down over the removed pointer and the vacated last slot is nulled; the item
    // itself is not freed.
    std::move(FList.begin() + Index + 1, FList.begin() + FCount, FList.begin() + Index);
    --FCount;
    FList[static_cast<size_t>(FCount)] = nullptr;
}

void TObjectList::FreeAt(int32_t Index)
{
    // Get checks the index before anything is freed, so a bad index raises with the list
    // unchanged.
    TObject *pItem = Get(Index);
    FreeItem(pItem);
    Delete(Index);
}

void TObjectList::FreeItem(TObject *Item)
{
    if (FDestroy)
        delete Item;
}

int32_t TObjectList::FreeAllThat(const std::function<bool(TObject *)> &Test)
{
    int32_t kept = 0;
    // One pass compacts the survivors to the front. For example, A B C D with B and D picked
    // leaves A C and returns 2; the emptied tail is nulled afterwards.
    for (int32_t i = 0; i < FCount; ++i) {
        TObject *item = FList[static_cast<size_t>(i)];
        if (Test(item))
            FreeItem(item);
        else
            FList[static_cast<size_t>(kept++)] = item;
    }
    const int32_t freed = FCount - kept;
    std::fill(FList.begin() + kept, FList.begin() + FCount, nullptr);
    FCount = kept;
    return freed;
}

void TObjectList::FreeObject(TObject *Item)
{
    // IndexOf is virtual, so a sorted list finds the item by binary search on its key.
    const int32_t nIndex = IndexOf(Item);
    if (nIndex < 0 || nIndex >= FCount)
        RaiseNotInList(Item);
    FreeAt(nIndex);
}

void TObjectList::FreeAll()
{
    for (int32_t i = 0; i < FCount; ++i)
        FreeItem(FList[static_cast<size_t>(i)]);
    // The qualified call runs the base Clear even where a subclass overrides it; the items are
    // already freed, so only the storage goes.
    TObjectList::Clear();
}

void TObjectList::Clear()
{
    SetCount(0);
    // Capacity drops to zero, so the next addition starts growth again from 4.
    SetCapacity(0);
}

int32_t TObjectList::IndexOf(TObject *Item) const
{
    return IndexOfIdentity(Item);
}

void TObjectList::Move(int32_t CurIndex, int32_t NewIndex)
{
    if (CurIndex == NewIndex)
        return;
    // Move deletes and then reinserts through the virtual Insert. In a sorted list the item
    // therefore returns to its key position, and NewIndex only has to be in range. CurIndex is
    // checked by Get.
    if (NewIndex < 0 || NewIndex >= FCount)
        IndexError(NewIndex);
    TObject *pItem = Get(CurIndex);
    Delete(CurIndex);
    Insert(NewIndex, pItem);
}

void TObjectList::Pack()
{
    // Walking from the end means each Delete shifts only items already checked.
    for (int32_t i = FCount - 1; i >= 0; --i)
        if (FList[static_cast<size_t>(i)] == nullptr)
            Delete(i);
}

TObject *TObjectList::First() const
{
    return Get(0);
}

TObject *TObjectList::Last() const
{
    return Get(FCount - 1);
}

TObject *TObjectList::Next(TObject *Item, bool Forward) const
{
    // A null item starts the walk at the first or last item, which raises on an empty list.
    if (Item == nullptr)
        return Forward ? First() : Last();
    const int32_t nIndex = IndexOf(Item);
    if (nIndex < 0)
        RaiseNotInList(Item);
    const int32_t nNext = Forward ? nIndex + 1 : nIndex - 1;
    // Stepping off either end gives null rather than raising.
    if (nNext < 0 || nNext >= FCount)
        return nullptr;
    return FList[static_cast<size_t>(nNext)];
}

void TObjectList::ForEach(const std::function<void(TObject *)> &Action) const
{
    for (int32_t i = 0; i < FCount; ++i)
        Action(FList[static_cast<size_t>(i)]);
}

TObject *TObjectList::FirstThat(const std::function<bool(TObject *)> &Test) const
{
    for (int32_t i = 0; i < FCount; ++i)
        if (Test(FList[static_cast<size_t>(i)]))
            return FList[static_cast<size_t>(i)];
    return nullptr;
}

TObject *TObjectList::LastThat(const std::function<bool(TObject *)> &Test) const
{
    for (int32_t i = FCount - 1; i >= 0; --i)
        if (Test(FList[static_cast<size_t>(i)]))
            return FList[static_cast<size_t>(i)];
    return nullptr;
}

void TObjectList::SaveToStream(const QString &FileName)
{
    TFileStream fs(FileName, fmCreate);
    WriteData(fs);
}

void TObjectList::LoadFromStream(const QString &FileName)
{
    TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
    ReadData(fs);
}

void TObjectList::WriteData(TStream &S)
{
    // Stream layout: one ownership byte and the count as four little-endian bytes. Then, per item,
    // a length byte, the Latin-1 class name and whatever the class's storer writes.
    const uint8_t nOwner = FDestroy ? 1 : 0;
    S.WriteBuffer(&nOwner, 1);
    const uint32_t nCount = qToLittleEndian(static_cast<uint32_t>(FCount));
    S.WriteBuffer(&nCount, 4);
    for (int32_t i = 0; i < FCount; ++i) {
        const TObject *pItem = FList[static_cast<size_t>(i)];
        // A null slot has no class name to record, so it raises.
        if (pItem == nullptr)
            throw EClassNotFound(QStringLiteral("Nil Source Class!"));
        const QString strName = ClassNameOf(pItem);
        const tRegisterRec *pRec = FindClass(strName);
        if (pRec == nullptr)
            throw EClassNotFound(QStringLiteral("Source Class <%1> not registered").arg(strName));
        const QByteArray name = strName.toLatin1();
        const uint8_t nLen = static_cast<uint8_t>(name.size());
        S.WriteBuffer(&nLen, 1);
        S.WriteBuffer(name.constData(), nLen);
        pRec->DoStore(*pItem, S);
    }
}

void TObjectList::ReadData(TStream &S)
{
    uint8_t nOwner = 0;
    S.ReadBuffer(&nOwner, 1);
    // The stored flag replaces the list's own, so a loaded list owns its items when the saved one
    // did.
    FDestroy = nOwner != 0;
    uint32_t nCount = 0;
    S.ReadBuffer(&nCount, 4);
    nCount = qFromLittleEndian(nCount);
    // Items are appended to whatever the list already holds; nothing is cleared first.
    for (uint32_t i = 0; i < nCount; ++i) {
        uint8_t nLen = 0;
        S.ReadBuffer(&nLen, 1);
        QByteArray name(nLen, '\0');
        S.ReadBuffer(name.data(), nLen);
        const QString strName = QString::fromLatin1(name);
        const tRegisterRec *pRec = FindClass(strName);
        if (pRec == nullptr)
            throw EClassNotFound(QStringLiteral("Class <%1> not registered").arg(strName));
        // Until the release below, the unique_ptr frees the object if the loader throws.
        std::unique_ptr<TObject> obj = pRec->Create();
        pRec->DoLoad(*obj, S);
        const int32_t nBefore = FCount;
        TObject *pObj = obj.release();
        // AddObject is virtual, so a sorted list places each loaded item by key and may raise on a
        // duplicate; the catch frees the object on any exception.
        try {
            AddObject(pObj);
        } catch (...) {
            delete pObj;
            throw;
        }
        // A sorted list may drop an item with a key it already holds; the
        // object was made here, so it is freed here rather than lost.
        if (FCount == nBefore && IndexOfIdentity(pObj) < 0)
            delete pObj;
    }
}

// Pointer comparison, unlike the virtual IndexOf, which a sorted list answers by key.
int32_t TObjectList::IndexOfIdentity(const TObject *Item) const
{
    for (int32_t i = 0; i < FCount; ++i)
        if (FList[static_cast<size_t>(i)] == Item)
            return i;
    return -1;
}

// ------------------------------------------------------ TSortedObjectList

TSortedObjectList::TSortedObjectList(TDuplicates WithDuplicates) : FDuplicates(WithDuplicates) {}

void TSortedObjectList::Put(int32_t, TObject *)
{
    throw EListError(QStringLiteral("Cannot <Put> an Object in a sorted list!"));
}

int32_t TSortedObjectList::AddObject(TObject *Item)
{
    // Index 0 is only a placeholder, because Insert ignores its index.
    Insert(0, Item);
    return 0;
}

void TSortedObjectList::Insert(int32_t, TObject *Item)
{
    int32_t nIndex = 0;
    // Under dupIgnore a duplicate is dropped without being freed or reported, so the caller still
    // holds it.
    if (Search(KeyOf(Item), nIndex)) {
        if (FDuplicates == dupIgnore)
            return;
        if (FDuplicates == dupError)
            throw EDuplicateListError(QStringLiteral("Duplicate Object index"));
        // The search stops at the first equal key, which is what a lookup
        // wants; a new equal item goes after the run of equal ones.
        const void *pKey = KeyOf(Item);
        // With keys 1 2 2 2 3 and a new 2, Search leaves nIndex at 1 and this loop stops at 4, so
        // the new item becomes the last 2.
        while (nIndex < FCount && Compare(KeyOf(FList[static_cast<size_t>(nIndex)]), pKey) == 0)
            ++nIndex;
    }
    InsertAt(nIndex, Item);
}

int32_t TSortedObjectList::IndexOf(TObject *Item) const
{
    int32_t nIndex = 0;
    return Search(KeyOf(Item), nIndex) ? nIndex : -1;
}

const void *TSortedObjectList::KeyOf(const TObject *Item) const
{
    // By default the key is the object pointer itself; Compare receives whatever KeyOf returns.
    return Item;
}

// On a miss, Index is the insertion point: 2.5 among 1 2 3 gives 2. On a hit without dupAccept,
// the loop ends at the first match it meets. With dupAccept it keeps narrowing left, so searching
// 1 2 2 2 3 for 2 gives 1, the first of the run.
bool TSortedObjectList::Search(const void *Key, int32_t &Index) const
{
    int32_t lo = 0;
    int32_t hi = FCount - 1;
    bool bFound = false;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = Compare(KeyOf(FList[static_cast<size_t>(mid)]), Key);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                bFound = true;
                if (FDuplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    Index = lo;
    return bFound;
}

void TSortedObjectList::WriteData(TStream &S)
{
    // The duplicate policy comes before the base layout, so sorted and plain list streams differ
    // by this leading byte.
    const uint8_t nDup = FDuplicates;
    S.WriteBuffer(&nDup, 1);
    TObjectList::WriteData(S);
}

void TSortedObjectList::ReadData(TStream &S)
{
    uint8_t nDup = 0;
    S.ReadBuffer(&nDup, 1);
    // Any byte above dupError's value is rejected before the cast to the enum.
    if (nDup > dupError)
        throw EReadError(QStringLiteral("Stream read error"));
    // The policy is set before the items are read, so each AddObject during loading applies the
    // saved policy.
    FDuplicates = static_cast<TDuplicates>(nDup);
    TObjectList::ReadData(S);
}

} // namespace ZipContainers

#pragma once
// The zip engine's object containers (apart from the platform's lists of the
// same names, hence the namespace): TObjectList, an indexed list that may
// own its items, and TSortedObjectList, kept in the order of an overridable
// comparison and searched by binary search. A process-wide class registry
// lets a list save its items to a stream and load them back.

#include "platform/Exception.h"
#include "platform/Lists.h"
#include "platform/PlatformErrors.h"
#include "platform/Stream.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

QUORVEX_DECLARE_EXCEPTION(EDuplicateListError, Exception);
QUORVEX_DECLARE_EXCEPTION(EClassNotFound, EFilerError);

namespace ZipContainers {

// The class name of an object (its C++ class name, without namespaces), the
// name under which its class is registered; "nil" for none.
QString ClassNameOf(const TObject *p_Obj);
QString ClassNameOf(const std::type_info &p_Type);
template<class T> QString ClassName() { return ClassNameOf(typeid(T)); }

// One registered class: its factory (an empty instance), its loader (fills
// an object from a stream) and its storer (writes an object to a stream).
struct tRegisterRec {
    QString Obj;
    std::function<std::unique_ptr<TObject>()> Create;
    std::function<void(TObject &, TStream &)> DoLoad;
    std::function<void(const TObject &, TStream &)> DoStore;
};

// Registers a class under its name (compared without regard to case); a
// second record for a name already present is ignored.
void RegisterClass(tRegisterRec p_Rec);

template<class T>
void RegisterClass(std::function<void(T &, TStream &)> p_Load,
                   std::function<void(const T &, TStream &)> p_Store)
{
    tRegisterRec rec;
    rec.Obj = ClassName<T>();
    rec.Create = []() -> std::unique_ptr<TObject> { return std::make_unique<T>(); };
    rec.DoLoad = [p_Load](TObject &o, TStream &s) { p_Load(static_cast<T &>(o), s); };
    rec.DoStore = [p_Store](const TObject &o, TStream &s) { p_Store(static_cast<const T &>(o), s); };
    RegisterClass(std::move(rec));
}

// The record for a class name, or none.
const tRegisterRec *FindClass(const QString &p_strName);

// Drops every registered class (the unit's shutdown step).
void ClearClassRegistry();

class TObjectList
{
public:
    static constexpr int32_t MaxListSize = 0x1FFFFFFE;

    TObjectList();
    TObjectList(bool DestroyObjects, int32_t InitialCapacity);
    static std::unique_ptr<TObjectList> CreateFromStream(const QString &FileName);
    TObjectList(const TObjectList &) = delete;
    TObjectList &operator=(const TObjectList &) = delete;
    virtual ~TObjectList();

    bool DestroyObjects() const { return FDestroy; }
    void SetDestroyObjects(bool Value) { FDestroy = Value; }
    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }
    void SetCapacity(int32_t Value);

    TObject *Get(int32_t Index) const;
    TObject *operator[](int32_t Index) const { return Get(Index); }
    virtual void Put(int32_t Index, TObject *Item);

    virtual int32_t AddObject(TObject *Item);
    int32_t AddObjectEx(TObject *Item);
    virtual void Insert(int32_t Index, TObject *Item);
    void Delete(int32_t Index);
    void FreeAt(int32_t Index);
    virtual void FreeItem(TObject *Item);
    void FreeObject(TObject *Item);
    void FreeAll();
    // Frees every item the test picks in one pass; the others keep their
    // order. Returns how many were freed.
    int32_t FreeAllThat(const std::function<bool(TObject *)> &Test);
    virtual void Clear();
    void DeleteAll() { TObjectList::Clear(); }
    virtual int32_t IndexOf(TObject *Item) const;
    void Move(int32_t CurIndex, int32_t NewIndex);
    void Pack();

    virtual TObject *First() const;
    virtual TObject *Last() const;
    virtual TObject *Next(TObject *Item, bool Forward) const;

    void ForEach(const std::function<void(TObject *)> &Action) const;
    TObject *FirstThat(const std::function<bool(TObject *)> &Test) const;
    TObject *LastThat(const std::function<bool(TObject *)> &Test) const;

    // Both take a file name: the file is created (or truncated) and written,
    // or opened and read.
    void SaveToStream(const QString &FileName);
    void LoadFromStream(const QString &FileName);
    virtual void ReadData(TStream &S);
    virtual void WriteData(TStream &S);

protected:
    [[noreturn]] virtual void IndexError(int64_t Index) const;
    virtual void Grow();
    void SetCount(int32_t NewCount);
    // Stores the item at Index, growing when full; no policy applied.
    void InsertAt(int32_t Index, TObject *Item);
    [[noreturn]] void RaiseNotInList(const TObject *Item) const;
    int32_t IndexOfIdentity(const TObject *Item) const;

    bool FDestroy = true;
    std::vector<TObject *> FList;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
};

class TSortedObjectList : public TObjectList
{
public:
    explicit TSortedObjectList(TDuplicates WithDuplicates);

    TDuplicates Duplicates() const { return FDuplicates; }

    void Put(int32_t Index, TObject *Item) override;
    // Inserts in key order (the return value is always 0).
    int32_t AddObject(TObject *Item) override;
    // Index is ignored: the item goes where its key belongs; under dupAccept
    // after the items with an equal key, so equal keys keep their order.
    void Insert(int32_t Index, TObject *Item) override;
    int32_t IndexOf(TObject *Item) const override;
    void ReadData(TStream &S) override;
    void WriteData(TStream &S) override;

    virtual const void *KeyOf(const TObject *Item) const;
    virtual int Compare(const void *Key1, const void *Key2) const = 0;
    // Without dupAccept Index becomes the first of equal keys; with it, the
    // place just after the last of them.
    virtual bool Search(const void *Key, int32_t &Index) const;

protected:
    TDuplicates FDuplicates;
};

} // namespace ZipContainers

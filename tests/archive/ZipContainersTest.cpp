/*
 * Tests the object lists TObjectList and TSortedObjectList. It covers capacity growth, the three
 * duplicate modes of a sorted list, index errors and navigation. It also covers stream form: owner
 * flag, count, then each item under its registered class name. TItem counts its live instances in
 * g_nAlive, so a test can show that an owning list frees what it holds, and no more. TItemsByKey
 * sorts items by nKey.
 */
#include "archive/ZipContainers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/PathMap.h"
#include "support/TestSupport.h"


namespace ZipContainers {
namespace {

// Constructions minus destructions of TItem. Tests reset it to 0 and expect 0 again once their
// lists are gone.
int g_nAlive = 0;

class TItem : public TObject
{
public:
    TItem() { ++g_nAlive; }
    TItem(int32_t key, int32_t tag) : nKey(key), nTag(tag) { ++g_nAlive; }
    ~TItem() override { --g_nAlive; }
    int32_t nKey = 0;
    int32_t nTag = 0;
};

// Never passed to RegisterClass, so writing it to a stream must fail by its class name.
class TUnregistered : public TObject
{
};

class TItemsByKey : public TSortedObjectList
{
public:
    using TSortedObjectList::TSortedObjectList;
    // The key is a pointer into the item itself, so Compare can read it as an int32_t.
    const void *KeyOf(const TObject *Item) const override
    {
        return &static_cast<const TItem *>(Item)->nKey;
    }
    int Compare(const void *Key1, const void *Key2) const override
    {
        const int32_t a = *static_cast<const int32_t *>(Key1);
        const int32_t b = *static_cast<const int32_t *>(Key2);
        // It compares rather than subtracts, so keys far apart cannot overflow the result.
        return a < b ? -1 : (a > b ? 1 : 0);
    }
};

// The reader must take the fields in the writer's order, nKey then nTag, 4 bytes each. ReadData
// and WriteData depend on this registration, so the stream fixture calls it in SetUp.
void RegisterItem()
{
    RegisterClass<TItem>(
        [](TItem &o, TStream &s) {
            s.ReadBuffer(&o.nKey, 4);
            s.ReadBuffer(&o.nTag, 4);
        },
        [](const TItem &o, TStream &s) {
            s.WriteBuffer(&o.nKey, 4);
            s.WriteBuffer(&o.nTag, 4);
        });
}

// Returns the engine exception's text, or a marker text, so EXPECT_EQ can tell "no exception" from
// a wrong message.
QString Message(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

std::vector<int32_t> Tags(const TObjectList &l)
{
    std::vector<int32_t> v;
    // A null slot shows as -1, so nulls stay visible in the compared vector.
    l.ForEach([&](TObject *o) { v.push_back(o ? static_cast<TItem *>(o)->nTag : -1); });
    return v;
}

TEST(ObjectLists, CapacityGrowsBySmallStepsThenBySquareRoot)
{
    // Expected capacities: 4, 8, 16, then steps of 4 to 20 and 24, then steps near the square
    // root: 24 grows by 5 to 29, 40 by 6 to 46, 46 by 7 to 53.
    const std::pair<int, int32_t> cases[] = {{1, 4}, {5, 8}, {9, 16}, {17, 20}, {21, 24},
                                             {25, 29}, {30, 34}, {35, 40}, {41, 46}, {47, 53}};
    for (auto [n, cap] : cases) {
        TObjectList l(false, 0);
        for (int i = 0; i < n; ++i)
            l.AddObject(nullptr);
        EXPECT_EQ(l.Capacity(), cap) << n << " items";
    }
}

TEST(ObjectLists, SortedListDuplicateRules)
{
    g_nAlive = 0;
    {
        TItemsByKey ignore(dupIgnore);
        for (int k : {5, 1, 3})
            ignore.AddObject(new TItem(k, k));
        TItem rejected(3, 99);
        // The dropped item is on the stack. The list must neither keep nor free it, or the stack
        // object would be freed twice.
        EXPECT_EQ(ignore.AddObject(&rejected), 0);
        EXPECT_EQ(ignore.Count(), 3);
        EXPECT_EQ(Tags(ignore), (std::vector<int32_t>{1, 3, 5}));
        EXPECT_EQ(g_nAlive, 4) << "a dropped item is neither kept nor freed";
        // Index 1 belongs to the owned item with key 3, not to the rejected one.
        EXPECT_EQ(ignore.IndexOf(&rejected), 1) << "lookup is by key";

        TItemsByKey accept(dupAccept);
        // Keys 2, 1, 2, 3, 2 with tags 0 to 4 sort to tags 1, 0, 2, 4, 3.
        for (auto [k, tag] : {std::pair{2, 0}, {1, 1}, {2, 2}, {3, 3}, {2, 4}})
            accept.AddObject(new TItem(k, tag));
        // Equal keys stay in the order they were added.
        EXPECT_EQ(Tags(accept), (std::vector<int32_t>{1, 0, 2, 4, 3}));
        TItem probe(2, 0);
        const int32_t i = accept.IndexOf(&probe);
        // Any of the three items with key 2 may be returned, at indices 1 to 3.
        ASSERT_GE(i, 1);
        ASSERT_LE(i, 3);
        EXPECT_EQ(static_cast<TItem *>(accept[i])->nKey, 2);

        TItemsByKey error(dupError);
        error.AddObject(new TItem(7, 0));
        TItem dup(7, 1);
        EXPECT_EQ(Message([&] { error.AddObject(&dup); }), "Duplicate Object index");
        EXPECT_THROW(error.AddObject(&dup), EDuplicateListError);
        EXPECT_EQ(error.Count(), 1);
        // Put at an index could break the order, so a sorted list refuses it.
        EXPECT_EQ(Message([&] { error.Put(0, &dup); }), "Cannot <Put> an Object in a sorted list!");
    }
    EXPECT_EQ(g_nAlive, 0) << "owning lists free what they hold";
}

TEST(ObjectLists, IndexingNavigationAndTheirErrors)
{
    TItem a(1, 1), b(2, 2), stranger(9, 9);
    TObjectList l(false, 0);
    for (TObject *o : std::initializer_list<TObject *>{&a, nullptr, &b, nullptr})
        l.AddObject(o);
    // Pack drops the two null slots, leaving a then b.
    l.Pack();
    EXPECT_EQ(Tags(l), (std::vector<int32_t>{1, 2}));

    // From the last item going forward there is no next. A null start begins at the end the
    // direction starts from.
    EXPECT_EQ(l.Next(&b, true), nullptr);
    EXPECT_EQ(l.Next(nullptr, false), &b);
    EXPECT_EQ(l.Next(nullptr, true), &a);
    EXPECT_EQ(l.Next(&b, false), &a);

    const std::pair<std::function<void()>, const char *> errors[] = {
        {[&] { l.Get(2); }, "List index out of bounds (2)"},
        {[&] { l.Insert(3, &a); }, "List index out of bounds (3)"},
        {[&] { l.Delete(-1); }, "List index out of bounds (-1)"},
        {[&] { l.SetCapacity(1); }, "List index out of bounds (1)"},
        {[&] { l.Move(0, 5); }, "List index out of bounds (5)"},
        {[&] { l.Next(&stranger, true); }, "tObject TItem not in item list"},
        {[&] { l.FreeObject(&stranger); }, "tObject TItem not in item list"},
    };
    // Each failing call names its bad index and leaves both items in place. SetCapacity(1) fails
    // because it is below the count of 2.
    for (const auto &[f, text] : errors) {
        EXPECT_EQ(Message(f), QString::fromLatin1(text));
        EXPECT_EQ(l.Count(), 2) << text;
    }
    l.Move(0, 1);
    EXPECT_EQ(Tags(l), (std::vector<int32_t>{2, 1}));

    TObjectList empty(false, 0);
    int calls = 0;
    empty.ForEach([&](TObject *) { ++calls; });
    EXPECT_EQ(empty.FirstThat([&](TObject *) { ++calls; return true; }), nullptr);
    EXPECT_EQ(empty.LastThat([&](TObject *) { ++calls; return true; }), nullptr);
    EXPECT_EQ(calls, 0);
    // First on an empty list throws rather than returning null, unlike FirstThat and LastThat.
    EXPECT_THROW(empty.First(), EListError);
}

class ZipContainersStream : public ::testing::Test
{
protected:
    void SetUp() override { RegisterItem(); }
    testsupport::TempDir m_dir;
    QString File(const char *name) const
    {
        // Tests pass paths to the engine in Windows form.
        return win::NativeToWindowsPath(m_dir.path() + QLatin1Char('/') + QLatin1String(name));
    }
    static QByteArray Bytes(TObjectList &l)
    {
        TMemoryStream ms;
        l.WriteData(ms);
        return ms.ToByteArray();
    }
};

TEST_F(ZipContainersStream, EmptyListsStillStoreOwnerFlagAndCount)
{
    TObjectList plain(false, 0);
    // A plain list writes its owner flag then a 4-byte count. The sorted one writes its duplicate
    // mode's byte (2 for dupError) first, then the same fields with owner flag 1.
    EXPECT_EQ(Bytes(plain), QByteArray("\x00\x00\x00\x00\x00", 5));
    TItemsByKey sorted(dupError);
    EXPECT_EQ(Bytes(sorted), QByteArray("\x02\x01\x00\x00\x00\x00", 6));
}

TEST_F(ZipContainersStream, SavedItemsLoadBackAppendedToExistingOnes)
{
    g_nAlive = 0;
    {
        TObjectList src;
        src.AddObject(new TItem(10, 1));
        src.AddObject(new TItem(20, 2));
        src.SaveToStream(File("list.bin"));
        QByteArray head = Bytes(src).left(10);
        // The head is owner flag 1, count 2 in 4 bytes, then the class name with its length byte
        // 5.
        EXPECT_EQ(head, QByteArray("\x01\x02\x00\x00\x00\x05TItem", 11).left(10));

        TObjectList dst;
        dst.AddObject(new TItem(0, 0));
        // Loading appends: the item already held keeps index 0, ahead of tags 1 and 2.
        dst.LoadFromStream(File("list.bin"));
        EXPECT_EQ(Tags(dst), (std::vector<int32_t>{0, 1, 2}));
        EXPECT_TRUE(dst.DestroyObjects());

        // Loading into a list that ignores duplicates drops, and frees, the
        // item whose key it already has.
        TItemsByKey sorted(dupIgnore);
        sorted.AddObject(new TItem(20, 7));
        TMemoryStream ms;
        // The plain list's stream lacks the duplicate mode byte, which the sorted list's ReadData
        // reads first, so it is written by hand.
        const uint8_t dup = dupIgnore;
        ms.WriteBuffer(&dup, 1);
        src.WriteData(ms);
        ms.SetPosition(0);
        sorted.ReadData(ms);
        EXPECT_EQ(Tags(sorted), (std::vector<int32_t>{1, 7}));
    }
    EXPECT_EQ(g_nAlive, 0);
}

TEST_F(ZipContainersStream, UnregisteredAndMissingObjectsAreRefused)
{
    TUnregistered stranger;
    TObjectList l(false, 0);
    l.AddObject(&stranger);
    TMemoryStream ms;
    EXPECT_EQ(Message([&] { l.WriteData(ms); }), "Source Class <TUnregistered> not registered");
    l.Put(0, nullptr);
    EXPECT_EQ(Message([&] { l.WriteData(ms); }), "Nil Source Class!");

    TMemoryStream in;
    // Owner flag 1, count 1, then the 4-byte class name "Nope", which was never registered.
    in.WriteBuffer("\x01\x01\x00\x00\x00\x04Nope", 10);
    in.SetPosition(0);
    TObjectList dst;
    EXPECT_EQ(Message([&] { dst.ReadData(in); }), "Class <Nope> not registered");
    // The class-lookup error is an EFilerError, so callers catching that also catch it.
    EXPECT_THROW(throw EClassNotFound(QString()), EFilerError);

    // A truncated stream keeps the items read before the break.
    g_nAlive = 0;
    {
        TObjectList src;
        src.AddObject(new TItem(1, 1));
        src.AddObject(new TItem(2, 2));
        TMemoryStream cut;
        src.WriteData(cut);
        // Dropping the last byte cuts the second item's nTag, so its read fails partway.
        cut.SetSize(cut.Size() - 1);
        cut.SetPosition(0);
        TObjectList part;
        EXPECT_THROW(part.ReadData(cut), EReadError);
        EXPECT_EQ(Tags(part), (std::vector<int32_t>{1}));
    }
    // The item whose read failed was not leaked: every TItem is gone after the scope.
    EXPECT_EQ(g_nAlive, 0);
}

} // namespace
} // namespace ZipContainers

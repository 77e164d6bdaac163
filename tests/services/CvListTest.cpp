/*
 * Exercises TCvList, a list of TObject pointers that can own its items, keep them ordered through
 * an OnCompare callback, report through OnAdd and OnDelete, carry a cursor and be cloned. Every
 * item is a TVal, whose static live counter is zeroed in SetUp and must be back at zero in
 * TearDown, so each test shows exactly which items a list freed, and a leak or double free fails.
 * Tests that want ordering set OnCompare before calling SetSorted(true).
 */
#include "services/CvList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// An item carrying a value, counting the live instances so that tests can
// see which items a list freed.
class TVal : public TObject
{
public:
    // Constructor and destructor move the shared counter, so s_nLive counts every TVal alive,
    // stack ones included.
    explicit TVal(int p_nValue) : nValue(p_nValue) { ++s_nLive; }
    ~TVal() override { --s_nLive; }
    int nValue;
    static int s_nLive;
};
int TVal::s_nLive = 0;

int ValueOf(TObject *p_Item) { return static_cast<TVal *>(p_Item)->nValue; }

// Negative, zero or positive as a's value is below, equal to or above b's, e.g. 3 and 5 give -2;
// the small test values keep the difference from overflowing.
int32_t ByValue(TObject *a, TObject *b) { return ValueOf(a) - ValueOf(b); }

std::vector<int> Values(const TCvList &p_List)
{
    std::vector<int> v;
    for (int i = 0; i < p_List.Count(); ++i)
        v.push_back(ValueOf(p_List.Items(i)));
    return v;
}

class CvListTest : public ::testing::Test
{
protected:
    void SetUp() override { TVal::s_nLive = 0; }
    void TearDown() override { EXPECT_EQ(TVal::s_nLive, 0) << "items leaked or freed twice"; }
};

TEST_F(CvListTest, SortedAddInsertsInOrderAndBeforeAnEqualProbe)
{
    TCvList list(true);
    list.SetOnCompare(ByValue);
    list.SetSorted(true);
    std::vector<std::pair<TObject *, int>> added;
    list.SetOnAdd([&](TObject *p, int32_t n) { added.emplace_back(p, n); });

    for (int v : {5, 1, 3})
        list.Add(new TVal(v));
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 5}));

    auto *pSecond3 = new TVal(3);
    // Among 1, 3, 5 the new 3 lands at index 1, before the existing equal 3, and Add returns that
    // index.
    EXPECT_EQ(list.Add(pSecond3), 1);
    EXPECT_EQ(list.Items(1), pSecond3);
    // One notification per Add, three from the loop and one for the second 3, each carrying the
    // index the item went to.
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added.back(), std::make_pair(static_cast<TObject *>(pSecond3), 1));

    // Larger lists keep the order through the halving search.
    for (int v : {9, 0, 7, 2, 8, 4, 6, 3})
        list.Add(new TVal(v));
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 3, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(CvListTest, InsertNotifiesOnceWithTheIndexTheItemWentTo)
{
    TCvList list(true);
    std::vector<std::pair<int, int>> added;
    list.SetOnAdd([&](TObject *p, int32_t n) { added.emplace_back(ValueOf(p), n); });
    list.Add(new TVal(1));
    list.Add(new TVal(2));
    list.Last();
    list.Insert(new TVal(0), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(added.back(), std::make_pair(0, 0));

    list.SetOnCompare(ByValue);
    list.SetSorted(true);
    added.clear();
    list.First();
    // Once sorted, the requested index 0 is ignored: 5 goes to its ordered place, index 3, and
    // OnAdd reports 3 exactly once.
    list.Insert(new TVal(5), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(added, (std::vector<std::pair<int, int>>{{5, 3}}));
}

TEST_F(CvListTest, FindUsesTheComparisonOrIdentity)
{
    TCvList sorted(true);
    int nCalls = 0;
    sorted.SetOnCompare([&](TObject *a, TObject *b) { ++nCalls; return ByValue(a, b); });
    sorted.SetSorted(true);
    TVal probe(0);
    EXPECT_EQ(sorted.Find(&probe), -1);
    EXPECT_EQ(nCalls, 0) << "an empty list answers without comparing";

    for (int v = 0; v < 40; v += 2)
        sorted.Add(new TVal(v));
    // Probes -1 to 40 against the even values 0 to 38: v = 14 is found at 14 / 2 = 7, while odd
    // values, -1 and 40 fall between or outside the stored values and give -1.
    for (int v = -1; v <= 40; ++v) {
        probe.nValue = v;
        const int32_t n = sorted.Find(&probe);
        if (v % 2 == 0 && v < 40)
            EXPECT_EQ(n, v / 2) << v;
        else
            EXPECT_EQ(n, -1) << v;
    }

    // Without OnCompare only the very same object matches.
    TCvList plain(false);
    TVal a(1), b(1);
    plain.Add(&a);
    EXPECT_EQ(plain.Find(&a), 0);
    EXPECT_EQ(plain.Find(&b), -1);
    plain.Remove(&b);
    EXPECT_EQ(plain.Count(), 1) << "removing an absent item changes nothing";
    plain.Remove(&a);
    EXPECT_EQ(plain.Count(), 0);
    // a and b, the 20 items still owned by sorted, and probe; sorted frees its 20 only when it
    // leaves scope.
    EXPECT_EQ(TVal::s_nLive, 2 + 20 + 1) << "a non-owning list frees nothing";
}

TEST_F(CvListTest, OwningListFreesOnDeleteClearAndDestruction)
{
    std::vector<std::pair<int, int>> deleted;
    auto *pOverwritten = new TVal(20);
    {
        TCvList list(true);
        list.SetOnDelete([&](TObject *p, int32_t n) { deleted.emplace_back(ValueOf(p), n); });
        for (int v : {10, 11, 12, 13})
            list.Add(new TVal(v));
        // Frees 11 and reports (11, 1), leaving 10, 12, 13; the live count of 4 includes
        // pOverwritten.
        list.Delete(1);
        EXPECT_EQ(TVal::s_nLive, 4);
        list.Clear();
        EXPECT_EQ(TVal::s_nLive, 1);
        // Clear works from the last index down, 13 at 2, 12 at 1, then 10 at 0, after the (11, 1)
        // from Delete.
        EXPECT_EQ(deleted, (std::vector<std::pair<int, int>>{{11, 1}, {13, 2}, {12, 1}, {10, 0}}));

        deleted.clear();
        list.Add(pOverwritten);
        list.Add(new TVal(21));
        list.SetItem(0, list.Items(1)); // moves a reference: nothing is freed
        EXPECT_EQ(TVal::s_nLive, 2);
        // Slot 0 held 21, which slot 1 still holds; SetItem freed neither pOverwritten earlier nor
        // 21 here, so the destructor frees 22 and 21 once each.
        list.SetItem(0, new TVal(22));
    }
    // Destruction frees what the list holds, silently; the overwritten item
    // is the caller's again.
    EXPECT_EQ(TVal::s_nLive, 1);
    EXPECT_TRUE(deleted.empty());
    delete pOverwritten;
}

TEST_F(CvListTest, IndexErrorsAndSwapBounds)
{
    TCvList list(true);
    // Out-of-range indexes throw EListError: Examine on an empty list, Items and Delete at Count,
    // SetItem at -1 and Insert one past Count.
    EXPECT_THROW(list.Examine(), EListError);
    list.Add(new TVal(1));
    list.Add(new TVal(2));
    EXPECT_THROW(list.Items(2), EListError);
    EXPECT_THROW(list.SetItem(-1, nullptr), EListError);
    EXPECT_THROW(list.Delete(2), EListError);
    TVal extra(9);
    EXPECT_THROW(list.Insert(&extra, 3), EListError);
    // Unlike the index errors above, an out-of-range swap throws nothing and leaves the order
    // unchanged.
    list.SwapItems(0, 2);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));
    list.SwapItems(1, 0);
    EXPECT_EQ(Values(list), (std::vector<int>{2, 1}));
}

TEST_F(CvListTest, CursorWalksAndClamps)
{
    TCvList list(true);
    for (int v : {1, 2, 3})
        list.Add(new TVal(v));
    // SetPosition clamps into 0..Count-1: 10 becomes 2 and -4 becomes 0.
    list.SetPosition(10);
    EXPECT_EQ(list.Position(), 2);
    list.SetPosition(-4);
    EXPECT_EQ(list.Position(), 0);
    list.Last();
    // Next and Prev step one past either end, to Count (3) or -1, and stay there.
    list.Next();
    EXPECT_TRUE(list.IsAfterLast());
    list.Next();
    EXPECT_EQ(list.Position(), 3);
    list.First();
    list.Prev();
    EXPECT_TRUE(list.IsBeforeFirst());
    list.Prev();
    EXPECT_EQ(list.Position(), -1);

    TVal probe(3);
    list.SetOnCompare(ByValue);
    // Locate matches through OnCompare and moves the cursor to the match's index, 2.
    EXPECT_TRUE(list.Locate(&probe));
    EXPECT_EQ(list.Position(), 2);
    list.Delete(0);
    EXPECT_EQ(list.Position(), 2) << "deleting does not move the cursor";
    EXPECT_TRUE(list.IsAfterLast());
}

TEST_F(CvListTest, SortingAndAssumeSorted)
{
    TCvList list(true);
    int nCompares = 0;
    list.SetOnCompare([&](TObject *a, TObject *b) { ++nCompares; return ByValue(a, b); });

    // An ordered list in assume-sorted mode is only checked (n - 1 compares).
    for (int v : {1, 2, 3, 4, 5})
        list.Add(new TVal(v));
    // With AssumeSorted the ordered 1..5 is only checked: 4 neighbouring compares for 5 items.
    list.SetAssumeSorted(true);
    list.SetSorted(true);
    EXPECT_EQ(nCompares, 4);
    list.SetSorted(false);

    list.Clear();
    for (int v : {1, 2, 3, 5, 4})
        list.Add(new TVal(v));
    // AssumeSorted is still on, yet 1, 2, 3, 5, 4 comes out ordered, so finding a pair out of
    // order leads to a real sort.
    list.SetSorted(true);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4, 5}));
    list.SetSorted(false);

    list.Clear();
    list.SetAssumeSorted(false);
    for (int v : {7, 3, 9, 3, 0, 8, 1, 5, 2, 6, 4})
        list.Add(new TVal(v));
    EXPECT_EQ(list.CountSorted(), 1);
    list.SetSorted(true);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(list.CountSorted(), list.Count());
    EXPECT_EQ(list.CountSortedInt(3, 3), 1);
    EXPECT_EQ(list.CountSortedInt(4, 3), 0);

    TCvList empty(false);
    EXPECT_EQ(empty.CountSorted(), 0);
    empty.SetSorted(true);
    EXPECT_TRUE(empty.Sorted());
}

TEST_F(CvListTest, SortingWithoutComparisonStaysInBounds)
{
    TCvList list(true);
    for (int v = 0; v < 9; ++v)
        list.Add(new TVal(v));
    list.SetSorted(true); // identity is no order: must terminate, keep every item
    EXPECT_EQ(list.Count(), 9);
    std::vector<int> v = Values(list);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(CvListTest, CloneSharesOrDuplicates)
{
    TCvList source(true);
    source.SetOnCompare(ByValue);
    for (int v : {3, 1, 2})
        source.Add(new TVal(v));
    source.SetSorted(true);
    source.SetAssumeSorted(true);

    {
        // A non-owning clone shares the source's pointers and Sorted flag but not AssumeSorted,
        // and building it leaves the source's cursor past the last item.
        TCvList view(source, false);
        EXPECT_EQ(view.Items(0), source.Items(0));
        EXPECT_TRUE(view.Sorted());
        EXPECT_FALSE(view.AssumeSorted());
        EXPECT_TRUE(source.IsAfterLast());
    }
    EXPECT_EQ(TVal::s_nLive, 3) << "a non-owning copy frees nothing";

    // An owning copy needs OnDuplicate to make its own items; without one construction throws.
    EXPECT_THROW(TCvList(source, true), EListError);

    source.SetOnDuplicate([](TObject *p) -> TObject * { return new TVal(ValueOf(p)); });
    {
        // Each of the three items is duplicated through OnDuplicate, so six are alive until the
        // copy leaves scope and frees its own three.
        TCvList copy(source, true);
        EXPECT_EQ(Values(copy), (std::vector<int>{1, 2, 3}));
        EXPECT_NE(copy.Items(0), source.Items(0));
        EXPECT_EQ(TVal::s_nLive, 6);
        TVal probe(2);
        EXPECT_EQ(copy.Find(&probe), 1) << "the comparison travels with the copy";
    }
    EXPECT_EQ(TVal::s_nLive, 3);
}

} // namespace

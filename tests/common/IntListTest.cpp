/*
 * Exercises the integer lists and the helpers declared beside them: the duplicate rule, loading
 * from strings and joining, range copies and index errors, token cutting and splitting, base-N
 * digits, freeing list items, and ordinal-to-text conversion. Each test builds its own lists and
 * reads their contents through the Values helpers, which copy the items into a QList so gtest can
 * compare and print them. The only state shared across tests is the enum type info registered
 * below.
 */
#include "common/IntList.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Copies the items by index with GetItem, so a comparison also checks their order; an empty list
// gives an empty QList.
QList<int32_t> Values(const TIntList &p_List)
{
    QList<int32_t> values;
    for (int i = 0; i < p_List.Count(); ++i)
        values.append(p_List.GetItem(i));
    return values;
}

// Same copy for the 64-bit list, kept separate so the expected values keep their full width.
QList<int64_t> Values(const TInt64List &p_List)
{
    QList<int64_t> values;
    for (int i = 0; i < p_List.Count(); ++i)
        values.append(p_List.GetItem(i));
    return values;
}

// Counts its own destructions, to show an item freed twice or not at all.
struct Counted : TObject {
    explicit Counted(int &v_nFreed) : nFreed(v_nFreed) {}
    ~Counted() override { ++nFreed; }
    // Held by reference so the count lives on after the object is freed and the test can still
    // read it.
    int &nFreed;
};

enum TColour { clRed, clGreen, clBlue };

} // namespace

// Registers the three names in declaration order, so OrdToString maps 0 to 2 to them and any other
// value to the out-of-bounds text checked below.
QUORVEX_ENUM_TYPEINFO(TColour, "clRed", "clGreen", "clBlue")

TEST(IntList, DuplicateRule)
{
    TIntList list;
    list.SetAcceptDuplicates(false);
    list.Add(5);
    // With duplicates refused, the second Add is dropped and one 5 remains; the Insert below then
    // makes two.
    list.Add(5);
    list.Insert(0, 5); // Insert does not test for duplicates
    EXPECT_EQ(Values(list), (QList<int32_t>{5, 5}));
    // LoadFromArray follows the same rule and drops the second 3; the result also shows that the
    // earlier {5, 5} is replaced, not appended to.
    list.LoadFromArray({3, 3, 4});
    EXPECT_EQ(Values(list), (QList<int32_t>{3, 4}));

    TInt64List big;
    big.SetAcceptDuplicates(false);
    big.Add(INT64_MAX);
    big.Add(INT64_MAX);
    // The 64-bit list keeps the same rule at the top of its range.
    big.Insert(0, INT64_MAX);
    EXPECT_EQ(Values(big), (QList<int64_t>{INT64_MAX, INT64_MAX}));
}

TEST(IntList, LoadFromStringAppendsAndMarksBadPieces)
{
    TIntList list;
    list.Add(7);
    // The pieces go after the existing 7. The empty piece is skipped, while "x" and a value too
    // large for 32 bits each become -1, so 99999999999 does not wrap.
    list.LoadFromString(QStringLiteral("1,,x,2,99999999999"), QStringLiteral(","));
    EXPECT_EQ(Values(list), (QList<int32_t>{7, 1, -1, 2, -1}));
    EXPECT_EQ(list.toString(QStringLiteral(";")), QStringLiteral("7;1;-1;2;-1"));

    TInt64List big;
    // INT64_MAX fits and is kept; "x" becomes -1 and the empty piece is skipped.
    big.LoadFromString(QStringLiteral("9223372036854775807|x||-3"), QStringLiteral("|"));
    EXPECT_EQ(Values(big), (QList<int64_t>{INT64_MAX, -1, -3}));
    // An empty list joins to an empty string, not to a lone separator.
    EXPECT_EQ(TIntList().toString(QStringLiteral(",")), QString());
}

TEST(IntList, RangeCopyAssignSwapMax)
{
    TIntList src;
    src.LoadFromArray({1, 2, 3});
    TIntList dest;
    dest.Add(42);
    // Start 2 with count 100 copies only what exists, {3}, and it replaces dest's 42 rather than
    // appending.
    src.RangeCopy(dest, 2, 100);
    EXPECT_EQ(Values(dest), (QList<int32_t>{3}));
    // A start equal to Count copies nothing but still clears dest; a negative start throws.
    src.RangeCopy(dest, 3, 1);
    EXPECT_EQ(dest.Count(), 0);
    EXPECT_THROW(src.RangeCopy(dest, -1, 1), EListError);

    dest.Assign(&src);
    EXPECT_EQ(Values(dest), (QList<int32_t>{1, 2, 3}));
    dest.Assign(&dest); // keeps its values
    EXPECT_EQ(Values(dest), (QList<int32_t>{1, 2, 3}));
    TInt64List other;
    // Assigning from the 64-bit list type, here an empty one, empties dest without throwing.
    dest.Assign(&other);
    EXPECT_EQ(dest.Count(), 0);

    src.Swap(0, 2);
    EXPECT_EQ(Values(src), (QList<int32_t>{3, 2, 1}));
    // An empty list reports 0 as its maximum, but when every value is negative the real maximum,
    // -2, comes back rather than 0.
    EXPECT_EQ(TIntList().GetMaxValue(), 0);
    TIntList negative;
    negative.LoadFromArray({-5, -2});
    EXPECT_EQ(negative.MaxValue(), -2);
}

TEST(IntList, SortComparesValuesNotDifferences)
{
    // INT_MAX - (-2) overflows 32 bits; a subtracting comparison would put
    // INT_MAX first.
    TIntList list;
    list.LoadFromArray({INT_MAX, -2, INT_MIN, 0, 7});
    list.SortAscending();
    EXPECT_EQ(Values(list), (QList<int32_t>{INT_MIN, -2, 0, 7, INT_MAX}));
    list.SortDescending();
    EXPECT_EQ(Values(list), (QList<int32_t>{INT_MAX, 7, 0, -2, INT_MIN}));
}

TEST(IntList, IndexErrors)
{
    TIntList list;
    list.LoadFromArray({1, 2});
    try {
        // Index 2 equals Count, one past the last item, and the message carries that index.
        list.GetItem(2);
        FAIL();
    } catch (const EListError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (2)"));
    }
    EXPECT_THROW(list.SetItem(-1, 0), EListError);
    EXPECT_THROW(list.Delete(2), EListError);
    EXPECT_THROW(list.Swap(0, 2), EListError);
    // Insert accepts an index up to Count, so 3 throws while 2 appends, as the next lines show.
    EXPECT_THROW(list.Insert(3, 0), EListError);
    list.Insert(2, 9);
    EXPECT_EQ(Values(list), (QList<int32_t>{1, 2, 9}));

    TInt64List big;
    for (int64_t v : {1, 2, 3})
        big.Add(v);
    // Steps already done in a range stay done.
    EXPECT_THROW(big.DeleteRange(1, 5), EListError);
    // Before throwing, the range removed the items at indexes 1 and 2, so only the first item is
    // left.
    EXPECT_EQ(Values(big), (QList<int64_t>{1}));
    // A zero count and a negative count both do nothing, even with a start past the end.
    big.DeleteRange(0, 0);
    big.DeleteRange(5, -1);
    EXPECT_EQ(big.Count(), 1);
}

TEST(IntList, CutFirstToken)
{
    // Each case gives the source, the delimiter characters, the token expected back and what must
    // remain in the source.
    const struct {
        const char *src, *delims, *token, *rest;
    } cases[] = {
        {"HKCU\\Software\\X", "\\", "HKCU", "Software\\X"},
        {"abc", ";", "abc", ""},
        {"", ";", "", ""},
        {"a,b;c", ";,", "a", "b;c"},
        {";x", ";", "", "x"},
    };
    for (const auto &c : cases) {
        QString source = QString::fromUtf8(c.src);
        // The token is the text before the first character found from any delimiter, and the
        // source keeps what follows it minus that delimiter; a leading delimiter gives an empty
        // token, and with no delimiter the whole source moves into the token.
        EXPECT_EQ(CutFirstToken(source, QString::fromUtf8(c.delims)), QString::fromUtf8(c.token)) << c.src;
        EXPECT_EQ(source, QString::fromUtf8(c.rest)) << c.src;
    }
}

TEST(IntList, SplitAndJoin)
{
    const struct {
        const char *text, *sep;
        bool keep;
        QStringList lines;
    } splits[] = {
        {"a;;b;", ";", false, {"a", "b"}},
        {"a;;b;", ";", true, {"a", "", "b"}},
        {"a<>b", "<>", false, {"a", "b"}},
        {"a;b", "", false, {"a;b"}},
        {"", ";", true, {}},
        {";", ";", true, {""}},
    };
    for (const auto &s : splits) {
        // Starting with a stale line shows that the split replaces the list's contents.
        QStringList lines{QStringLiteral("stale")};
        // keep decides whether empty pieces stay. A trailing separator adds no empty line either
        // way, an empty text gives no lines, a lone ";" with keep gives one empty line, and an
        // empty separator leaves the text whole.
        SplitStringToList(QString::fromUtf8(s.text), QString::fromUtf8(s.sep), lines, s.keep);
        EXPECT_EQ(lines, s.lines) << s.text << " keep=" << s.keep;
        TStringList list;
        list.Add(QStringLiteral("stale"));
        // Splitting into a TStringList must give the same lines as splitting into a QStringList.
        SplitStringToList(QString::fromUtf8(s.text), QString::fromUtf8(s.sep), list, s.keep);
        EXPECT_EQ(list.ToStringList(), s.lines);
    }

    const QStringList lines{QStringLiteral("a"), QString(), QStringLiteral("b")};
    // Empty entries are skipped unless the third argument is true.
    EXPECT_EQ(JoinStringList(lines, QStringLiteral("|")), QStringLiteral("a|b"));
    EXPECT_EQ(JoinStringList(lines, QStringLiteral("|"), true), QStringLiteral("a||b"));
    EXPECT_EQ(JoinStringList(TStringList(lines), QStringLiteral(", "), true), QStringLiteral("a, , b"));
    // With only empty entries nothing is joined, and a trailing empty entry leaves no dangling
    // separator.
    EXPECT_EQ(JoinStringList(QStringList{QString(), QString()}, QStringLiteral("|")), QString());
    EXPECT_EQ(JoinStringList(QStringList{QStringLiteral("a"), QString()}, QStringLiteral("|")), QStringLiteral("a"));
    EXPECT_EQ(JoinStringList(QStringList{}, QStringLiteral("|"), true), QString());
}

TEST(IntList, IntToBaseN)
{
    const struct {
        uint8_t base;
        int64_t value;
        const char *digits;
    } cases[] = {
        {32, 10, "B"},   {32, 31, "W"},  {10, 123, "321"}, {2, 6, "011"},
        {16, -1, "0"},   {16, 0, "0"},   {32, 32, "01"},
    };
    // Digits come out least significant first: 123 in base 10 gives "321", 6 in base 2 gives
    // "011", and 32 in base 32 gives "01". A negative value gives "0", the same as zero.
    for (const auto &c : cases)
        EXPECT_EQ(IntToBaseN(c.base, c.value), QString::fromUtf8(c.digits)) << int(c.base) << " " << c.value;
    EXPECT_EQ(IntToBaseN(36, INT64_MAX).size(), 13);
    EXPECT_FALSE(IntToBaseN(32, INT64_MAX).contains(QLatin1Char('A')));
    // Bases 0 and 1 cannot form digits and throw EConvertError.
    EXPECT_THROW(IntToBaseN(0, 5), EConvertError);
    EXPECT_THROW(IntToBaseN(1, 5), EConvertError);
}

TEST(IntList, FreeHelpersFreeEachItemOnce)
{
    int freed = 0;
    // The list is tried both owning and not owning its items. Either way each Counted must be
    // freed exactly once, including the two inside the nested TList, and the null entry must be
    // skipped.
    for (const bool owns : {false, true}) {
        freed = 0;
        auto *list = new TObjectList(owns);
        list->Add(new Counted(freed));
        list->Add(nullptr);
        auto *inner = new TList;
        inner->Add(new Counted(freed));
        inner->Add(new Counted(freed));
        list->Add(inner);
        // Frees the three Counted objects, including those in the nested list, and leaves the
        // outer list empty but still allocated.
        FreeAndClearList(list);
        EXPECT_EQ(list->Count(), 0);
        EXPECT_EQ(freed, 3) << "owns=" << owns;
        // Deletes the already empty list and nulls the pointer, so no item is freed a second time.
        FreeAndNilList(list);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(freed, 3);
    }

    freed = 0;
    // A unique_ptr works the same way: the item is freed and the pointer is reset.
    auto components = std::make_unique<TComponentList>();
    components->Add(new Counted(freed));
    FreeAndNilList(components);
    EXPECT_FALSE(components);
    EXPECT_EQ(freed, 1);

    // Null lists are accepted and do nothing.
    FreeAndClearList(nullptr);
    TList *none = nullptr;
    FreeAndNilList(none);
    FreeStringListObjects(nullptr);

    for (const bool owns : {false, true}) {
        freed = 0;
        TStringList lines;
        lines.SetOwnsObjects(owns);
        lines.AddObject(QStringLiteral("a"), new Counted(freed));
        lines.Add(QStringLiteral("b"));
        // Only the attached object is freed, whether or not the list owns its objects; the slot is
        // set to null and both lines remain.
        FreeStringListObjects(&lines);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(lines.Objects(0), nullptr);
        EXPECT_EQ(lines.Count(), 2);
    }
}

TEST(IntList, OrdToString)
{
    // Integers print as plain numbers. The character codes 9 and 128 come back in the "#" form,
    // while 'A' and 127 come back quoted.
    EXPECT_EQ(OrdToString(TypeInfo<int32_t>(), -17), QStringLiteral("-17"));
    EXPECT_EQ(OrdToString(TypeInfo<char>(), 9), QStringLiteral("#9"));
    EXPECT_EQ(OrdToString(TypeInfo<char16_t>(), 'A'), QStringLiteral("'A'"));
    EXPECT_EQ(OrdToString(TypeInfo<char>(), 127), QString::fromUtf8("'\x7f'"));
    EXPECT_EQ(OrdToString(TypeInfo<char16_t>(), 128), QStringLiteral("#128"));
    EXPECT_EQ(OrdToString(clBlue), QStringLiteral("clBlue"));
    // Values outside the enum's three names, above or below, are reported as out of bounds instead
    // of throwing.
    EXPECT_EQ(OrdToString(TypeInfo<TColour>(), 3), QStringLiteral("(out of bounds) 3"));
    EXPECT_EQ(OrdToString(TypeInfo<TColour>(), -1), QStringLiteral("(out of bounds) -1"));
    EXPECT_EQ(OrdToString(true), QStringLiteral("True"));
    try {
        // A type that is not ordinal throws and names its kind in the message; a null type info
        // throws as well.
        OrdToString(TypeInfo<double>(), 1);
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("OrdToString: type kind must be ordinal, not tkFloat"));
    }
    EXPECT_THROW(OrdToString(nullptr, 1), EConvertError);
    EXPECT_EQ(IfThenStr(false, QStringLiteral("y"), QStringLiteral("n")), QStringLiteral("n"));
    EXPECT_EQ(IfThenInt(true, 1, 2), 1);
}

/*
 * Checks the list containers: TObjectList freeing or keeping its items depending on ownership,
 * TList rejecting bad indexes without changing, and TStringList's sorting, duplicate and case
 * rules, its name=value access with owned objects, and its text splitting and joining. Counted
 * bumps a caller's counter when destroyed, so each test counts exactly how many items a list
 * deleted.
 */
#include "platform/Lists.h"

#include <gtest/gtest.h>

namespace {

struct Counted : TObject {
    explicit Counted(int &v_nFreed) : nFreed(v_nFreed) {}
    ~Counted() override { ++nFreed; }
    // A reference, not a copy, so the count outlives the object and can be read after the list is
    // gone.
    int &nFreed;
};

} // namespace

TEST(Lists, ObjectListOwnership)
{
    int freed = 0;
    {
        TObjectList owning;
        auto *a = new Counted(freed);
        owning.Add(a);
        owning.Add(new Counted(freed));
        owning.Add(new Counted(freed));
        EXPECT_EQ(owning.Extract(a), a); // handed back, not freed
        // Extract removed a without freeing it, so the test deletes it itself, which is count 1.
        // Delete(0) then frees one of the two left, making 2.
        delete a;
        owning.Delete(0);
        EXPECT_EQ(freed, 2);
        owning.SetItems(0, new Counted(freed)); // the replaced item is freed
        EXPECT_EQ(freed, 3);
    }
    // One item remains, and it is freed with the list: 3 + 1 = 4.
    EXPECT_EQ(freed, 4);

    freed = 0;
    // kept lives on the stack, so the non-owning list must neither Clear nor destroy it. The count
    // staying 0 shows that.
    Counted kept(freed);
    {
        TObjectList borrowing(false);
        borrowing.Add(&kept);
        borrowing.Clear();
    }
    EXPECT_EQ(freed, 0);
}

TEST(Lists, IndexErrorsLeaveListUnchanged)
{
    TList list;
    TObject a;
    list.Add(&a);
    try {
        list.Items(1);
        FAIL();
    } catch (const EListError &e) {
        // The message names the offending index.
        EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (1)"));
    }
    // With one item, Insert accepts 0 or 1 (append), so 2 is past the end.
    EXPECT_THROW(list.Insert(2, &a), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    // Exchange needs both indexes to exist, and 1 does not.
    EXPECT_THROW(list.Exchange(0, 1), EListError);
    // None of the failing calls changed the list.
    EXPECT_EQ(list.Count(), 1);
    // Inserting at Count appends, and a null pointer is an accepted item.
    list.Insert(1, nullptr);
    EXPECT_EQ(list.Count(), 2);
}

TEST(Lists, StringListSortedDuplicatesAndCase)
{
    TStringList list;
    list.SetSorted(true);
    for (const char *s : {"b", "A", "c", "a"})
        list.Add(QString::fromLatin1(s));
    // Case-insensitive by default: "a" is a duplicate of "A" and ignored.
    EXPECT_EQ(list.ToStringList(), (QStringList{"A", "b", "c"}));
    // The case-insensitive lookup finds "B" at the position of "b".
    EXPECT_EQ(list.IndexOf(QStringLiteral("B")), 1);

    list.SetCaseSensitive(true);
    // Now "a" no longer equals "A", so it is added: 4 entries.
    list.Add(QStringLiteral("a"));
    EXPECT_EQ(list.Count(), 4);
    // Under case-sensitive comparison "B" matches nothing.
    EXPECT_EQ(list.IndexOf(QStringLiteral("B")), -1);

    list.SetDuplicates(dupError);
    // With dupError an existing string raises instead of being ignored.
    EXPECT_THROW(list.Add(QStringLiteral("c")), EStringListError);
    list.SetDuplicates(dupAccept);
    list.Add(QStringLiteral("c"));
    EXPECT_EQ(list.Count(), 5);
    // A sorted list refuses a positional insert, even at a valid index.
    EXPECT_THROW(list.Insert(0, QStringLiteral("z")), EStringListError);

    int index = -1;
    // Find fails for a missing string but sets index to where it would go, so the entry just
    // before it is "b".
    EXPECT_FALSE(list.Find(QStringLiteral("bb"), index));
    EXPECT_EQ(list.Strings(index - 1), QStringLiteral("b"));
}

TEST(Lists, StringListObjectsAndValues)
{
    int freed = 0;
    {
        TStringList list;
        list.SetOwnsObjects(true);
        list.AddObject(QStringLiteral("Key=1"), new Counted(freed));
        list.AddObject(QStringLiteral("Other=x=y"), new Counted(freed));
        list.Add(QStringLiteral("plain"));
        // The name compares case-insensitively, and the value is everything after the first "=".
        EXPECT_EQ(list.Values(QStringLiteral("other")), QStringLiteral("x=y"));
        // "plain" has no "=", so its name is empty.
        EXPECT_EQ(list.Names(2), QString());
        // SetValues rewrites the whole line with the name as passed, so "Key" becomes "KEY".
        list.SetValues(QStringLiteral("KEY"), QStringLiteral("2"));
        EXPECT_EQ(list.Strings(0), QStringLiteral("KEY=2"));
        EXPECT_NE(list.Objects(0), nullptr); // the line keeps its object
        // An empty value deletes the line, and the owning list frees that line's object.
        list.SetValues(QStringLiteral("Other"), QString());
        EXPECT_EQ(freed, 1);
        // An unknown name appends a line, giving KEY, plain and New: 3.
        list.SetValues(QStringLiteral("New"), QStringLiteral("v"));
        EXPECT_EQ(list.Count(), 3);
        // TakeObject detaches the object without freeing it, so the test deletes it.
        delete list.TakeObject(0);
        EXPECT_EQ(freed, 2);
    }
    // No line still holds an object, so destroying the list frees nothing more.
    EXPECT_EQ(freed, 2);
}

TEST(Lists, StringListText)
{
    TStringList list;
    // CRLF, LF and a lone CR each end a line, and "\n\n" yields an empty line.
    list.SetText(QStringLiteral("a\r\nb\n\nc\rd"));
    EXPECT_EQ(list.ToStringList(), (QStringList{"a", "b", "", "c", "d"}));
    // Text joins the lines with CRLF and ends the last line with one too.
    EXPECT_EQ(list.Text(), QStringLiteral("a\r\nb\r\n\r\nc\r\nd\r\n"));
    list.SetText(QString());
    // Empty text gives no lines, not one empty line.
    EXPECT_EQ(list.Count(), 0);
}

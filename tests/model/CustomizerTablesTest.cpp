/*
 * Checks the atom relation tables filled at start-up: the base table and the customizer tables
 * numbered 1 to CUSTOMIZER_COUNT. Each table holds a child list (parent atom with child atoms) and
 * radio groups (sets of atoms). Two helpers render these as text so a whole table compares as one
 * string. The fixture runs base start-up before customizer start-up and shuts down in reverse
 * order. Further tests cover repeated start-up, emptying on shutdown and the index checks of the
 * setters.
 */
#include "model/CustomizerTables.h"

#include "platform/PlatformErrors.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// "n: a > c1 c2; ..." for the child list and "[a b] [c]" for the groups.
QString ChildText(const TAtomChildList &p_List)
{
    // Entries print in list order with their index, so order differences show; an entry with no
    // children ends in ">", as in "0: 0 >".
    QStringList entries;
    for (size_t i = 0; i < p_List.size(); ++i) {
        QString entry = QStringLiteral("%1: %2 >").arg(i).arg(p_List[i].caAtom);
        for (uint8_t atom : p_List[i].arrChilds)
            entry += QStringLiteral(" %1").arg(atom);
        entries.append(entry);
    }
    return entries.join(QStringLiteral("; "));
}

QString GroupText(const TAtomRadioGroup &p_Groups)
{
    // Each group is bracketed and the groups are joined by spaces, e.g. "[4 5]".
    QStringList groups;
    for (const TAtomArray &group : p_Groups) {
        QStringList atoms;
        for (uint8_t atom : group)
            atoms.append(QString::number(atom));
        groups.append(QLatin1Char('[') + atoms.join(QLatin1Char(' ')) + QLatin1Char(']'));
    }
    return groups.join(QLatin1Char(' '));
}

class CustomizerTables : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Base tables start first, and TearDown shuts them down last.
        BaseAtomTablesStartup();
        CustomizerAtomTablesStartup();
    }
    void TearDown() override
    {
        CustomizerAtomTablesShutdown();
        BaseAtomTablesShutdown();
    }
};

TEST_F(CustomizerTables, TablesHoldTheirRelationsAfterStartup)
{
    // Customizer 0 stands for the base table; the other numbers are passed to
    // CustomizerAtomTables.
    struct Case { int customizer; const char *childs; const char *groups; };
    const Case cases[] = {
        {0, "0: 59 > 87 60 27 81 85 61 25 82 62 83 86; 1: 60 > 27; 2: 61 > 62 25; 3: 11 > 57; 4: 115 > 114; "
            "5: 121 > 167; 6: 170 > 171 172 173 174", ""},
        {1, "0: 45 > 46; 1: 68 > 69; 2: 110 > 111; 3: 131 > 132 133; 4: 133 > 134 135; 5: 147 > 148 149 150",
         "[85 44 45] [71 72] [65 66] [109 110 112] [144 136 137] [148 149]"},
        {2, "0: 15 > 16; 1: 114 > 115; 2: 115 > 123 124 125 126; 3: 114 > 115; 4: 85 > 86; 5: 56 > 57; "
            "6: 66 > 67; 7: 99 > 100 144; 8: 101 > 102; 9: 160 > 161 162 163; 10: 94 > 95 169; "
            "11: 93 > 175 177 178 179; 12: 181 > 196",
         "[15 17] [23 24] [123 124 125] [78 79 80] [106 107] [88 89 90] [54 55 56] [150 151] [158 159] [161 162]"},
        {3, "0: 9 > 10", ""},
        {4, "", "[7 8 11]"},
        {5, "", ""}, {6, "", ""}, {7, "", ""}, {8, "", ""}, {9, "", ""}, {10, "", ""}, {11, "", ""}, {12, "", ""},
        {13, "0: 1 > 3; 1: 2 > 3", "[0 1 2]"},
        {14, "0: 0 > 1; 1: 0 >; 2: 12 > 13 14 15; 3: 17 > 18 2; 4: 19 > 20 21 22 23 24 25; 5: 29 > 30 3; "
             "6: 31 > 32 33 34 35 36 37 38; 7: 42 > 43",
         "[4 7 8] [9 10 11 28] [12 16 17 19 31 29]"},
        {15, "0: 18 > 19", "[1 2 3 4 5 20] [13 14]"},
    };
    for (const Case &c : cases) {
        const TAtomTables &t = c.customizer == 0 ? BaseAtomTables() : CustomizerAtomTables(c.customizer);
        EXPECT_EQ(ChildText(t.ChildList), c.childs) << "customizer " << c.customizer;
        EXPECT_EQ(GroupText(t.RadioGroups), c.groups) << "customizer " << c.customizer;
    }
}

TEST_F(CustomizerTables, RepeatedStartupRefillsAndShutdownEmpties)
{
    // A second start-up on top of the fixture's: the counts equal a single fill (7, 13, 10), so
    // the tables are refilled rather than appended to.
    BaseAtomTablesStartup();
    CustomizerAtomTablesStartup();
    EXPECT_EQ(BaseAtomTables().ChildList.size(), 7u);
    EXPECT_EQ(CustomizerAtomTables(2).ChildList.size(), 13u);
    EXPECT_EQ(CustomizerAtomTables(2).RadioGroups.size(), 10u);

    CustomizerAtomTablesShutdown();
    BaseAtomTablesShutdown();
    EXPECT_TRUE(BaseAtomTables().ChildList.empty());
    // Customizer numbers run from 1 to CUSTOMIZER_COUNT inclusive.
    for (int i = 1; i <= CUSTOMIZER_COUNT; ++i) {
        EXPECT_TRUE(CustomizerAtomTables(i).ChildList.empty());
        EXPECT_TRUE(CustomizerAtomTables(i).RadioGroups.empty());
    }
}

TEST(SimpleCustomizerTypes, SettersReplaceExistingEntriesAndRejectOthers)
{
    // Two default entries; entry 0 stays untouched and prints as "0: 0 >".
    TAtomChildList childs(2);
    SetAtomChilds(childs, 1, 7, {1, 2});
    // The second call on index 1 replaces both the atom and its children, so "7 > 1 2" is gone.
    SetAtomChilds(childs, 1, 8, {3});
    EXPECT_EQ(ChildText(childs), "0: 0 >; 1: 8 > 3");
    // An index equal to the size, or a negative one, throws EListError.
    EXPECT_THROW(SetAtomChilds(childs, 2, 1, {1}), EListError);
    EXPECT_THROW(SetAtomChilds(childs, -1, 1, {1}), EListError);

    TAtomRadioGroup groups(1);
    SetRadioGroup(groups, 0, {4, 5});
    EXPECT_EQ(GroupText(groups), "[4 5]");
    EXPECT_THROW(SetRadioGroup(groups, 1, {1}), EListError);

    // Number 0 is refused here; the base table is reached through BaseAtomTables instead.
    EXPECT_THROW(CustomizerAtomTables(0), EListError);
    EXPECT_THROW(CustomizerAtomTables(CUSTOMIZER_COUNT + 1), EListError);
}

} // namespace

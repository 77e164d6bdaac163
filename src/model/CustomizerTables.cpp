/*
 * Holds the process-wide option-atom tables and fills them. The base table and one table pair per
 * customizer live in file-scope statics. The start-up functions clear these statics and refill
 * them with fixed data through SetAtomChilds and SetRadioGroup, and the accessors hand out const
 * references to them. Each fill function sizes a list first and then sets entries by index, so
 * every index it passes must lie below the size given. An accessor used before start-up or after
 * shutdown sees empty tables.
 */
#include "model/CustomizerTables.h"

#include "platform/PlatformErrors.h"

#include <array>

namespace {

// Static storage: the tables exist from program start but stay empty until BaseAtomTablesStartup
// and CustomizerAtomTablesStartup fill them.
TAtomTables s_BaseTables;
// Slot 0 holds customizer 1; CustomizerAtomTables maps a customizer number n to slot n - 1.
std::array<TAtomTables, CUSTOMIZER_COUNT> s_CustomizerTables;

// Empties both lists and gives their memory up, which clear() alone need not do. It runs before
// each refill as well as at shutdown.
void Release(TAtomTables &v_Tables)
{
    // Swapped with empty containers so that the memory goes too.
    TAtomChildList().swap(v_Tables.ChildList);
    TAtomRadioGroup().swap(v_Tables.RadioGroups);
}

void FillCustomizer1(TAtomTables &t)
{
    // Resizing first creates the six entries that the calls below address by index, 0 to 5.
    t.ChildList.resize(6);
    SetAtomChilds(t.ChildList, 0, 45, {46});
    SetAtomChilds(t.ChildList, 1, 68, {69});
    SetAtomChilds(t.ChildList, 2, 110, {111});
    // Atom 133 is among this entry's children and is also the atom of entry 4, so the relations
    // chain over two levels.
    SetAtomChilds(t.ChildList, 3, 131, {132, 133});
    SetAtomChilds(t.ChildList, 4, 133, {134, 135});
    SetAtomChilds(t.ChildList, 5, 147, {148, 149, 150});
    // Radio groups are sized and then set by index the same way; each group takes a list of atoms.
    t.RadioGroups.resize(6);
    SetRadioGroup(t.RadioGroups, 0, {85, 44, 45});
    SetRadioGroup(t.RadioGroups, 1, {71, 72});
    SetRadioGroup(t.RadioGroups, 2, {65, 66});
    SetRadioGroup(t.RadioGroups, 3, {109, 110, 112});
    SetRadioGroup(t.RadioGroups, 4, {144, 136, 137});
    SetRadioGroup(t.RadioGroups, 5, {148, 149});
}

void FillCustomizer2(TAtomTables &t)
{
    // Thirteen entries, 0 to 12, each set below.
    t.ChildList.resize(13);
    SetAtomChilds(t.ChildList, 0, 15, {16});
    SetAtomChilds(t.ChildList, 1, 114, {115});
    SetAtomChilds(t.ChildList, 2, 115, {123, 124, 125, 126});
    // Repeats entry 1; kept so that entry indexes stay as the host knows them.
    SetAtomChilds(t.ChildList, 3, 114, {115});
    SetAtomChilds(t.ChildList, 4, 85, {86});
    SetAtomChilds(t.ChildList, 5, 56, {57});
    SetAtomChilds(t.ChildList, 6, 66, {67});
    SetAtomChilds(t.ChildList, 7, 99, {100, 144});
    SetAtomChilds(t.ChildList, 8, 101, {102});
    SetAtomChilds(t.ChildList, 9, 160, {161, 162, 163});
    SetAtomChilds(t.ChildList, 10, 94, {95, 169});
    SetAtomChilds(t.ChildList, 11, 93, {175, 177, 178, 179});
    SetAtomChilds(t.ChildList, 12, 181, {196});
    t.RadioGroups.resize(10);
    SetRadioGroup(t.RadioGroups, 0, {15, 17});
    SetRadioGroup(t.RadioGroups, 1, {23, 24});
    SetRadioGroup(t.RadioGroups, 2, {123, 124, 125});
    SetRadioGroup(t.RadioGroups, 3, {78, 79, 80});
    SetRadioGroup(t.RadioGroups, 4, {106, 107});
    SetRadioGroup(t.RadioGroups, 5, {88, 89, 90});
    SetRadioGroup(t.RadioGroups, 6, {54, 55, 56});
    SetRadioGroup(t.RadioGroups, 7, {150, 151});
    SetRadioGroup(t.RadioGroups, 8, {158, 159});
    SetRadioGroup(t.RadioGroups, 9, {161, 162});
}

void FillCustomizer3(TAtomTables &t)
{
    // One child relation and no radio groups; the radio-group list stays empty after Release.
    t.ChildList.resize(1);
    SetAtomChilds(t.ChildList, 0, 9, {10});
}

void FillCustomizer4(TAtomTables &t)
{
    // Only a radio group; the child list stays empty.
    t.RadioGroups.resize(1);
    SetRadioGroup(t.RadioGroups, 0, {7, 8, 11});
}

void FillCustomizer13(TAtomTables &t)
{
    // Atom 3 is a child in two entries, so one atom can hang under several others.
    t.ChildList.resize(2);
    SetAtomChilds(t.ChildList, 0, 1, {3});
    SetAtomChilds(t.ChildList, 1, 2, {3});
    t.RadioGroups.resize(1);
    SetRadioGroup(t.RadioGroups, 0, {0, 1, 2});
}

void FillCustomizer14(TAtomTables &t)
{
    // Entry 1 is never set and stays atom 0 without children.
    t.ChildList.resize(8);
    SetAtomChilds(t.ChildList, 0, 0, {1});
    SetAtomChilds(t.ChildList, 2, 12, {13, 14, 15});
    SetAtomChilds(t.ChildList, 3, 17, {18, 2});
    SetAtomChilds(t.ChildList, 4, 19, {20, 21, 22, 23, 24, 25});
    SetAtomChilds(t.ChildList, 5, 29, {30, 3});
    SetAtomChilds(t.ChildList, 6, 31, {32, 33, 34, 35, 36, 37, 38});
    SetAtomChilds(t.ChildList, 7, 42, {43});
    t.RadioGroups.resize(3);
    SetRadioGroup(t.RadioGroups, 0, {4, 7, 8});
    SetRadioGroup(t.RadioGroups, 1, {9, 10, 11, 28});
    SetRadioGroup(t.RadioGroups, 2, {12, 16, 17, 19, 31, 29});
}

void FillCustomizer15(TAtomTables &t)
{
    t.ChildList.resize(1);
    SetAtomChilds(t.ChildList, 0, 18, {19});
    t.RadioGroups.resize(2);
    SetRadioGroup(t.RadioGroups, 0, {1, 2, 3, 4, 5, 20});
    SetRadioGroup(t.RadioGroups, 1, {13, 14});
}

} // namespace

// Returns the table as last filled. Before BaseAtomTablesStartup or after shutdown, both of its
// lists are empty.
const TAtomTables &BaseAtomTables()
{
    return s_BaseTables;
}

const TAtomTables &CustomizerAtomTables(int p_nCustomizer)
{
    // Customizer numbers are 1-based: 0 or 16 raise, 1 gives slot 0 and 15 gives slot 14.
    if (p_nCustomizer < 1 || p_nCustomizer > CUSTOMIZER_COUNT)
        RaiseListIndexError(p_nCustomizer);
    return s_CustomizerTables[static_cast<size_t>(p_nCustomizer - 1)];
}

void BaseAtomTablesStartup()
{
    // The base table relates child atoms only; it has no radio groups.
    TAtomTables &t = s_BaseTables;
    // Releasing first makes a repeated start-up replace the entries instead of adding to the old
    // lists.
    Release(t);
    // Seven entries, 0 to 6; entry 0 gives atom 59 eleven children.
    t.ChildList.resize(7);
    SetAtomChilds(t.ChildList, 0, 59, {87, 60, 27, 81, 85, 61, 25, 82, 62, 83, 86});
    // Atoms 60 and 61 are themselves children in entry 0, so their own entries add a second level.
    SetAtomChilds(t.ChildList, 1, 60, {27});
    SetAtomChilds(t.ChildList, 2, 61, {62, 25});
    SetAtomChilds(t.ChildList, 3, 11, {57});
    SetAtomChilds(t.ChildList, 4, 115, {114});
    SetAtomChilds(t.ChildList, 5, 121, {167});
    SetAtomChilds(t.ChildList, 6, 170, {171, 172, 173, 174});
}

void BaseAtomTablesShutdown()
{
    // Only the base table is released here; the customizer tables have their own shutdown.
    Release(s_BaseTables);
}

void CustomizerAtomTablesStartup()
{
    using TFill = void (*)(TAtomTables &);
    // Customizers 5 to 12 relate no atoms.
    static const TFill s_Fill[CUSTOMIZER_COUNT] = {
        FillCustomizer1, FillCustomizer2, FillCustomizer3, FillCustomizer4, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, FillCustomizer13, FillCustomizer14, FillCustomizer15,
    };
    // Walks all fifteen slots in customizer order; slot i belongs to customizer i + 1.
    for (int i = 0; i < CUSTOMIZER_COUNT; ++i) {
        TAtomTables &t = s_CustomizerTables[static_cast<size_t>(i)];
        // A second start-up refills the tables instead of adding to them.
        Release(t);
        // A null entry leaves the customizer with empty tables, which the accessor returns like
        // any other.
        if (s_Fill[i])
            s_Fill[i](t);
    }
}

void CustomizerAtomTablesShutdown()
{
    // Releases every slot, including those that were never filled.
    for (TAtomTables &t : s_CustomizerTables)
        Release(t);
}

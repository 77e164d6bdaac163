#pragma once
// The process-wide option-atom tables: the base table and the tables of the
// fifteen customizers, each a child list and a set of radio groups. They are
// filled at start-up for the host's customization logic and read only
// after that.

#include "model/SimpleCustomizerTypes.h"

struct TAtomTables {
    TAtomChildList ChildList;
    TAtomRadioGroup RadioGroups;
};

constexpr int CUSTOMIZER_COUNT = 15;

// The base table.
const TAtomTables &BaseAtomTables();
// The tables of customizer p_nCustomizer, 1 to CUSTOMIZER_COUNT; any other
// number raises EListError.
const TAtomTables &CustomizerAtomTables(int p_nCustomizer);

// Fill and release the base table; it starts before the date helpers.
void BaseAtomTablesStartup();
void BaseAtomTablesShutdown();

// Fill the fifteen customizers' tables in order, and release them.
void CustomizerAtomTablesStartup();
void CustomizerAtomTablesShutdown();

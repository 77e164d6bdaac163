#pragma once
// Relations between option atoms (one-byte option numbers that the host
// application defines): a parent atom with its child atoms, and radio
// groups of atoms of which one is chosen.

#include <cstdint>
#include <vector>

using TAtomArray = std::vector<uint8_t>;

struct TAtomChilds {
    uint8_t caAtom = 0;
    TAtomArray arrChilds;
};

using TAtomChildList = std::vector<TAtomChilds>;
using TAtomRadioGroup = std::vector<TAtomArray>;

// Sets entry p_nIndex of the list to the atom and its children, in order.
// The list must already hold the entry; an index outside it raises
// EListError.
void SetAtomChilds(TAtomChildList &v_List, int p_nIndex, uint8_t p_caAtom, const TAtomArray &p_Atoms);

// Sets group p_nIndex to the atoms, in order. The group must already exist;
// an index outside the groups raises EListError.
void SetRadioGroup(TAtomRadioGroup &v_Groups, int p_nIndex, const TAtomArray &p_Atoms);

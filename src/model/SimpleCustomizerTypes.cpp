/*
 * Writes one entry of an atom-child list or a radio-group list in place, after checking the index
 * against the vector's current size. Neither function ever grows a list, so callers must size it
 * first.
 */
#include "model/SimpleCustomizerTypes.h"

#include "platform/PlatformErrors.h"

namespace {

template <typename V>
void CheckIndex(const V &p_Vector, int p_nIndex)
{
    // A negative index is tested on its own, before the cast that would turn it into a huge
    // unsigned value.
    if (p_nIndex < 0 || static_cast<size_t>(p_nIndex) >= p_Vector.size())
        RaiseListIndexError(p_nIndex);
}

} // namespace

void SetAtomChilds(TAtomChildList &v_List, int p_nIndex, uint8_t p_caAtom, const TAtomArray &p_Atoms)
{
    CheckIndex(v_List, p_nIndex);
    TAtomChilds &entry = v_List[static_cast<size_t>(p_nIndex)];
    entry.caAtom = p_caAtom;
    entry.arrChilds = p_Atoms;
}

void SetRadioGroup(TAtomRadioGroup &v_Groups, int p_nIndex, const TAtomArray &p_Atoms)
{
    CheckIndex(v_Groups, p_nIndex);
    v_Groups[static_cast<size_t>(p_nIndex)] = p_Atoms;
}

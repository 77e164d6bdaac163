#pragma once
// A boxed integer, for keeping a number where a list expects an object
// (the objects of a text list, for instance).

#include "platform/Lists.h"

#include <cstdint>

class TInteger : public TObject
{
public:
    explicit TInteger(int32_t p_nVal = 0) : f_nValue(p_nVal) {}

    int32_t Value() const { return f_nValue; }
    void SetValue(int32_t p_nValue) { f_nValue = p_nValue; }

private:
    int32_t f_nValue;
};

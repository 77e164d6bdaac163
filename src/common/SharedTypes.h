#pragma once
// Value types shared by the backup model's filters and custom-source
// providers. The ordinals are part of the stored formats (legacy binary
// records keep them as bytes), so the order of the members never changes.

#include "platform/TypeInfo.h"

#include <cstdint>

// Unit of a size condition: the value counts bytes shifted left by ten times
// the ordinal.
enum TSizeUnit : uint8_t { suBytes, suKilo, suMega, suGiga };
QUORVEX_ENUM_TYPEINFO(TSizeUnit, "suBytes", "suKilo", "suMega", "suGiga")

// Number of bytes in one unit (1, 1024, 1024^2, 1024^3).
constexpr int64_t SizeUnitFactor(TSizeUnit p_Unit)
{
    return int64_t(1) << (10 * int(p_Unit));
}

// Which file time a date condition looks at; even ordinals compare the
// calendar day only, odd ones the full date and time.
enum TComparisonType : uint8_t {
    cpAccesDate,
    cpAccesDateTime,
    cpModifiedDate,
    cpModifiedDateTime,
    cpCreationDate,
    cpCreationDateTime
};
QUORVEX_ENUM_TYPEINFO(TComparisonType, "cpAccesDate", "cpAccesDateTime", "cpModifiedDate", "cpModifiedDateTime",
                      "cpCreationDate", "cpCreationDateTime")

constexpr bool IsDateOnlyComparison(TComparisonType p_Type)
{
    return (int(p_Type) % 2) == 0;
}

// The comparison operators (TComparisonOperator) and the date categories
// (TDateCategory) are declared with the dates they serve, in the general
// date unit of the services library.

// Kind of a custom-sources provider.
enum TCustomSourcesType : uint8_t { cstNone, cstCustom, cstBackupConfig, cstUnknow };
QUORVEX_ENUM_TYPEINFO(TCustomSourcesType, "cstNone", "cstCustom", "cstBackupConfig", "cstUnknow")

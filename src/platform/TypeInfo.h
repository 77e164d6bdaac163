#pragma once
// Run-time type descriptions: the kind and name of a type and, for
// enumerations, the range and the names of its values. Code that turns
// values into text or creates objects by name reads them through
// TypeInfo<T>(). An enumeration gets its description with
// QUORVEX_ENUM_TYPEINFO after its declaration, at global scope:
//   QUORVEX_ENUM_TYPEINFO(ns::TColour, "clRed", "clGreen")

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

enum class TTypeKind : uint8_t {
    tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet,
    tkClass, tkMethod, tkWChar, tkLString, tkWString, tkVariant, tkArray,
    tkRecord, tkInterface, tkInt64, tkDynArray, tkUString, tkClassRef,
    tkPointer, tkProcedure,
};

// "tkInteger", "tkFloat", ...
QString TypeKindName(TTypeKind p_Kind);

struct TTypeInfo {
    TTypeKind Kind = TTypeKind::tkUnknown;
    QString Name;
    int64_t MinValue = 0;
    int64_t MaxValue = 0;
    // Enumerations: the name of MinValue + i at index i.
    QStringList EnumNames;

    bool IsOrdinal() const;
    // Name of an enumeration value; empty when out of range.
    QString EnumName(int64_t p_nValue) const;
    // Value of an enumeration name (case-insensitive); -1 when absent.
    int64_t EnumValue(const QString &p_strName) const;
};

TTypeInfo MakeEnumTypeInfo(const char *p_pName, std::initializer_list<const char *> p_Names);
TTypeInfo MakeOrdinalTypeInfo(TTypeKind p_Kind, const char *p_pName, int64_t p_nMin, int64_t p_nMax);

// Declared for every type; a type without a description fails to link.
template <typename T>
const TTypeInfo *TypeInfo();

#define QUORVEX_ENUM_TYPEINFO(Type, ...)                                           \
    template <>                                                                    \
    inline const TTypeInfo *TypeInfo<Type>()                                       \
    {                                                                              \
        static const TTypeInfo s_Info = MakeEnumTypeInfo(#Type, {__VA_ARGS__});    \
        return &s_Info;                                                            \
    }

#define QUORVEX_ORDINAL_TYPEINFO(Type, Kind, Name, Min, Max)                       \
    template <>                                                                    \
    inline const TTypeInfo *TypeInfo<Type>()                                       \
    {                                                                              \
        static const TTypeInfo s_Info = MakeOrdinalTypeInfo(Kind, Name, Min, Max); \
        return &s_Info;                                                            \
    }

template <>
inline const TTypeInfo *TypeInfo<bool>()
{
    static const TTypeInfo s_Info = MakeEnumTypeInfo("Boolean", {"False", "True"});
    return &s_Info;
}
QUORVEX_ORDINAL_TYPEINFO(int32_t, TTypeKind::tkInteger, "Integer", INT32_MIN, INT32_MAX)
QUORVEX_ORDINAL_TYPEINFO(uint32_t, TTypeKind::tkInteger, "Cardinal", 0, UINT32_MAX)
QUORVEX_ORDINAL_TYPEINFO(uint16_t, TTypeKind::tkInteger, "Word", 0, UINT16_MAX)
QUORVEX_ORDINAL_TYPEINFO(uint8_t, TTypeKind::tkInteger, "Byte", 0, UINT8_MAX)
QUORVEX_ORDINAL_TYPEINFO(int64_t, TTypeKind::tkInt64, "Int64", INT64_MIN, INT64_MAX)
QUORVEX_ORDINAL_TYPEINFO(char, TTypeKind::tkChar, "AnsiChar", 0, 255)
QUORVEX_ORDINAL_TYPEINFO(char16_t, TTypeKind::tkWChar, "WideChar", 0, 65535)
QUORVEX_ORDINAL_TYPEINFO(double, TTypeKind::tkFloat, "Double", 0, 0)
QUORVEX_ORDINAL_TYPEINFO(QString, TTypeKind::tkUString, "string", 0, 0)

/*
 * Builds and queries run-time type descriptions: a kind-to-name table, ordinal and enumeration
 * lookups, and the factory functions used by the registration macros.
 */
#include "platform/TypeInfo.h"

QString TypeKindName(TTypeKind p_Kind)
{
    // Listed in TTypeKind's declaration order, so a kind's numeric value indexes its name.
    static const char *const names[] = {
        "tkUnknown", "tkInteger", "tkChar", "tkEnumeration", "tkFloat", "tkString", "tkSet",
        "tkClass", "tkMethod", "tkWChar", "tkLString", "tkWString", "tkVariant", "tkArray",
        "tkRecord", "tkInterface", "tkInt64", "tkDynArray", "tkUString", "tkClassRef",
        "tkPointer", "tkProcedure",
    };
    const auto index = static_cast<size_t>(p_Kind);
    // A value beyond the table falls back to "tkUnknown" instead of reading past it.
    return index < std::size(names) ? QString::fromLatin1(names[index]) : QStringLiteral("tkUnknown");
}

bool TTypeInfo::IsOrdinal() const
{
    switch (Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkWChar:
    case TTypeKind::tkInt64:
        return true;
    default:
        return false;
    }
}

QString TTypeInfo::EnumName(int64_t p_nValue) const
{
    if (Kind != TTypeKind::tkEnumeration || p_nValue < MinValue || p_nValue > MaxValue)
        return QString();
    // Names are stored from MinValue, so e.g. with MinValue 0 and names False, True the value 1
    // gives "True" and 2 gives an empty string.
    const int64_t index = p_nValue - MinValue;
    return index < EnumNames.size() ? EnumNames.at(static_cast<qsizetype>(index)) : QString();
}

int64_t TTypeInfo::EnumValue(const QString &p_strName) const
{
    // Returns the first case-insensitive match, so "TRUE" finds True as 1.
    for (qsizetype i = 0; i < EnumNames.size(); ++i)
        if (EnumNames.at(i).compare(p_strName, Qt::CaseInsensitive) == 0)
            return MinValue + i;
    return -1;
}

TTypeInfo MakeEnumTypeInfo(const char *p_pName, std::initializer_list<const char *> p_Names)
{
    TTypeInfo info;
    info.Kind = TTypeKind::tkEnumeration;
    // The type's own name, without the namespace it was declared in.
    info.Name = QString::fromLatin1(p_pName).section(QStringLiteral("::"), -1);
    for (const char *name : p_Names)
        info.EnumNames.append(QString::fromLatin1(name));
    info.MinValue = 0;
    // Values run from 0 to the name count minus one; an empty list gives MaxValue -1, so EnumName
    // finds nothing.
    info.MaxValue = static_cast<int64_t>(p_Names.size()) - 1;
    return info;
}

TTypeInfo MakeOrdinalTypeInfo(TTypeKind p_Kind, const char *p_pName, int64_t p_nMin, int64_t p_nMax)
{
    TTypeInfo info;
    info.Kind = p_Kind;
    // Unlike for enumerations, the name is kept as given and no value names are stored.
    info.Name = QString::fromLatin1(p_pName);
    info.MinValue = p_nMin;
    info.MaxValue = p_nMax;
    return info;
}

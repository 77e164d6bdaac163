#include "plugin/CommonTypes.h"

#include <array>

namespace {

constexpr std::array<const char *, 6> kSourceTypeNames = {
    "folder", "file", "registry", "virtual file", "virtual folder", "virtual root folder",
};

} // namespace

QString SourceTypeToStr(TSourceType p_Type)
{
    const auto index = static_cast<size_t>(p_Type);
    // A value outside the enumeration can only come from a cast; name it as
    // the reader would read an unknown kind.
    if (index >= kSourceTypeNames.size())
        return QStringLiteral("file");
    return QLatin1String(kSourceTypeNames[index]);
}

TSourceType StrToSourceType(const QString &p_strType)
{
    for (size_t i = 0; i < kSourceTypeNames.size(); ++i) {
        if (p_strType.compare(QLatin1String(kSourceTypeNames[i]), Qt::CaseInsensitive) == 0)
            return static_cast<TSourceType>(i);
    }
    return srcFile;
}

bool IsContainerSourceType(TSourceType p_Type)
{
    return p_Type == srcVirtualFile || p_Type == srcVirtualFolder || p_Type == srcVirtualRootFolder;
}

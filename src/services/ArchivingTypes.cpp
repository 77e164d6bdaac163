/*
 * Builds file names with text put before the extension, such as the numbered parts of a split
 * archive.
 */
#include "services/ArchivingTypes.h"

#include "platform/PathUtils.h"

void InsertBeforeExtension(const QString &p_strFileName, const QString &p_strText, QString &v_strResult)
{
    const QString strExt = win::ExtractFileExt(p_strFileName);
    v_strResult = p_strFileName.left(p_strFileName.size() - strExt.size()) + p_strText + strExt;
}

void GetSplitPartFileName(const QString &p_strFileName, int32_t p_nPart, QString &v_strNumber,
                          QString &v_strPartFileName)
{
    // The width fits the shown number n + 1: part 998 shows 999 in three digits, part 999 shows
    // 1000 in four.
    const int nWidth = p_nPart <= 998 ? 3 : (p_nPart <= 9998 ? 4 : 5);
    v_strNumber = QString::number(int64_t(p_nPart) + 1).rightJustified(nWidth, QLatin1Char('0'));
    InsertBeforeExtension(p_strFileName, v_strNumber, v_strPartFileName);
}

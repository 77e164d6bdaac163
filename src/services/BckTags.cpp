/*
 * Keeps the path-tag table as a fixed array guarded by one mutex, and expands tags from a snapshot
 * of it so the finder calls run unlocked. The stream helpers work in pairs: the text writer emits
 * a count through WriteStreamInt and then the raw ANSI bytes, and the reader takes the count back
 * through ReadStreamInt and checks it against the bytes left. Location kinds index a name table
 * kept in the same order as the kind constants, and a name is translated only when it is asked
 * for.
 */
#include "services/BckTags.h"

#include "common/DrivesCache.h"
#include "common/FileNameUtilities.h"
#include "common/FileUtils.h"
#include "platform/CodePage.h"
#include "platform/PathUtils.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>

#include <array>

namespace {

QMutex g_TagLock;
std::array<TTagFunctionPair, PathTagCount> g_PathTags;

struct KindNames {
    const char *pLong;
    const char *pShort;
};
// Row n holds the names of kind n, from lkLocalHardDrive at 0 to lkGoogleCloudStorage at 16, so
// the rows must follow the enum order. QT_TRANSLATE_NOOP only marks the texts for extraction;
// GetLocationKindName does the translating.
const KindNames kKindNames[] = {
    {QT_TRANSLATE_NOOP("BckTags", "Local hard drive"), QT_TRANSLATE_NOOP("BckTags", "HDD")},
    {QT_TRANSLATE_NOOP("BckTags", "CD, DVD or Blu-ray"), QT_TRANSLATE_NOOP("BckTags", "Optical")},
    {QT_TRANSLATE_NOOP("BckTags", "Network"), QT_TRANSLATE_NOOP("BckTags", "Network")},
    {QT_TRANSLATE_NOOP("BckTags", "FTP server"), QT_TRANSLATE_NOOP("BckTags", "FTP")},
    {QT_TRANSLATE_NOOP("BckTags", "Removable"), QT_TRANSLATE_NOOP("BckTags", "Removable")},
    {QT_TRANSLATE_NOOP("BckTags", "External hard drive"), QT_TRANSLATE_NOOP("BckTags", "USB")},
    {QT_TRANSLATE_NOOP("BckTags", "SFTP server"), QT_TRANSLATE_NOOP("BckTags", "SFTP")},
    {QT_TRANSLATE_NOOP("BckTags", "Azure"), QT_TRANSLATE_NOOP("BckTags", "Azure")},
    {QT_TRANSLATE_NOOP("BckTags", "Amazon S3"), QT_TRANSLATE_NOOP("BckTags", "Amazon S3")},
    {QT_TRANSLATE_NOOP("BckTags", "Google Drive"), QT_TRANSLATE_NOOP("BckTags", "Google Drive")},
    {QT_TRANSLATE_NOOP("BckTags", "OneDrive"), QT_TRANSLATE_NOOP("BckTags", "OneDrive")},
    {QT_TRANSLATE_NOOP("BckTags", "Box"), QT_TRANSLATE_NOOP("BckTags", "Box")},
    {QT_TRANSLATE_NOOP("BckTags", "Dropbox"), QT_TRANSLATE_NOOP("BckTags", "Dropbox")},
    {QT_TRANSLATE_NOOP("BckTags", "S3 Compatible"), QT_TRANSLATE_NOOP("BckTags", "S3 Compatible")},
    {QT_TRANSLATE_NOOP("BckTags", "HiDrive"), QT_TRANSLATE_NOOP("BckTags", "HiDrive")},
    {QT_TRANSLATE_NOOP("BckTags", "Hubic"), QT_TRANSLATE_NOOP("BckTags", "Hubic")},
    {QT_TRANSLATE_NOOP("BckTags", "Google Cloud Storage"), QT_TRANSLATE_NOOP("BckTags", "Google Cloud Storage")},
};

} // namespace

void SetPathTag(int p_nIndex, const TTagFunctionPair &p_Pair)
{
    // The index is checked before the lock is taken, so a bad index leaves the table unchanged.
    if (p_nIndex < 0 || p_nIndex >= PathTagCount)
        return;
    QMutexLocker lock(&g_TagLock);
    g_PathTags[p_nIndex] = p_Pair;
}

TTagFunctionPair GetPathTag(int p_nIndex)
{
    if (p_nIndex < 0 || p_nIndex >= PathTagCount)
        return TTagFunctionPair();
    QMutexLocker lock(&g_TagLock);
    return g_PathTags[p_nIndex];
}

void ClearPathTags()
{
    QMutexLocker lock(&g_TagLock);
    g_PathTags.fill(TTagFunctionPair());
}

bool ExpandPathTags(const QString &p_strPath, QString &v_strExpanded)
{
    std::array<TTagFunctionPair, PathTagCount> tags;
    {
        // Finders run outside the lock: they may be slow or set tags.
        QMutexLocker lock(&g_TagLock);
        tags = g_PathTags;
    }
    bool bResult = false;
    try {
        for (const TTagFunctionPair &tag : tags) {
            // A tag counts only at position 1, the start of the path, and only when its finder is
            // set.
            if (PosText(tag.m_strTagName, p_strPath) != 1 || !tag.m_funnc)
                continue;
            // Example: a tag "<T>" whose finder returns "D:\Work\" and the path "<T>\a.txt" give
            // "D:\Work" plus "\a.txt", which is "D:\Work\a.txt" before the long-form conversion.
            const QString strFolder = win::ExcludeTrailingPathDelimiter(tag.m_funnc());
            // The whole rest is kept: long paths are valid here.
            v_strExpanded = ToLongPathName(strFolder + p_strPath.mid(tag.m_strTagName.size()));
            bResult = true;
        }
    } catch (const std::exception &) {
        // A finder that fails leaves its tag unexpanded; what was expanded
        // before stands.
    }
    return bResult;
}

void WriteStreamInt(TStream *p_Stream, int32_t p_nValue)
{
    if (!p_Stream)
        return;
    // The value is converted first, so the record's byte order does not depend on the host.
    const int32_t nLittle = qToLittleEndian(p_nValue);
    try {
        p_Stream->Write(&nLittle, sizeof nLittle);
    } catch (const std::exception &) {
        // Legacy records are written best-effort; a broken stream shows
        // when they are read back.
    }
}

int32_t ReadStreamInt(TStream *p_Stream)
{
    if (!p_Stream)
        return 0;
    int32_t nLittle = 0;
    try {
        // A short read, such as only 2 bytes left at the end, gives 0 just as a failure does.
        if (p_Stream->Read(&nLittle, sizeof nLittle) != sizeof nLittle)
            return 0;
    } catch (const std::exception &) {
        // An unreadable count reads as 0, which every legacy record takes
        // as "nothing follows".
        return 0;
    }
    return qFromLittleEndian(nLittle);
}

void WriteStreamString(TStream *p_Stream, const QString &p_strText)
{
    if (!p_Stream)
        return;
    const QByteArray bytes = win::UnicodeToAnsi(p_strText);
    // The count is of encoded bytes, not characters, so it matches what ReadStreamString reads
    // back.
    WriteStreamInt(p_Stream, static_cast<int32_t>(bytes.size()));
    if (!bytes.isEmpty())
        p_Stream->WriteBuffer(bytes.constData(), bytes.size());
}

void ReadStreamString(TStream *p_Stream, QString &v_strText)
{
    const int32_t nCount = ReadStreamInt(p_Stream);
    // A negative count is treated like 0: the text comes back empty and no bytes are read.
    if (nCount < 1) {
        v_strText.clear();
        return;
    }
    const int64_t nPosition = p_Stream->Position();
    const int64_t nSize = p_Stream->Size();
    // Example: with size 100, position 40 and count 70, only 60 bytes are left, so the read is
    // refused. When the position or size is not sensible, the check is skipped and ReadBuffer
    // decides.
    if (nPosition >= 0 && nSize >= nPosition && nCount > nSize - nPosition)
        throw EReadError(QStringLiteral("Stream read error"));
    // Left uninitialized because ReadBuffer is asked to fill all nCount bytes.
    QByteArray bytes(nCount, Qt::Uninitialized);
    p_Stream->ReadBuffer(bytes.data(), nCount);
    v_strText = win::AnsiToUnicode(bytes);
}

uint8_t GetPathLocationKind(const QString &p_strPath)
{
    // The long-path prefix is stripped so the drive or share can be found, then a trailing
    // delimiter is added, giving a form such as "C:\" for the drive-type lookup.
    const QString strDrive = win::IncludeTrailingPathDelimiter(win::ExtractFileDrive(RemoveLongPathPrefix(p_strPath)));
    // Two leading backslashes with no colon mark a share, which counts as network without asking
    // the cache.
    if (strDrive.startsWith(QLatin1String("\\\\")) && !strDrive.contains(QLatin1Char(':')))
        return lkNetwork;
    switch (GetCachedDriveType(strDrive)) {
    case DRIVE_REMOVABLE: return lkRemovable;
    case DRIVE_REMOTE: return lkNetwork;
    case DRIVE_CDROM: return lkOptical;
    case DRIVE_FIXED: {
        const QChar chDrive = strDrive.at(0);
        return IsUsbDrive(chDrive) || Is1394Drive(chDrive) ? lkExternalHardDrive : lkLocalHardDrive;
    }
    default: return lkLocalHardDrive;
    }
}

QString GetLocationKindName(uint8_t p_nKind, bool p_bShortName)
{
    // The table has 17 rows, so any kind from 17 to 255 gives an empty name.
    if (p_nKind >= std::size(kKindNames))
        return QString();
    const KindNames &names = kKindNames[p_nKind];
    return QCoreApplication::translate("BckTags", p_bShortName ? names.pShort : names.pLong);
}

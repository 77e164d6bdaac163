#pragma once
// Types shared by the archive object and its callers: the event types it
// raises, the code page its name conversion uses, the split state of one
// file, and the names of an archive's split parts.

#include <QString>
#include <cstdint>
#include <functional>

class TArchFileInfo;

// Code page of entry names read from archives without the UTF-8 flag.
enum TArchiveCP : uint8_t { acpOEM, acpANSI, acpBOTH };

// Split state of one file carried into and out of a partial copy.
struct TZipSplitInfo {
    bool m_bIgnore = false;
    int64_t m_nStartPos = 0;
    int64_t m_nMaxCompSize = 0;
    int64_t m_nReadSize = 0;
    uint32_t m_nStartCRC = 0;
};

using TArchiveOverwriteEvent = std::function<void(const QString &p_strForFile, const QString &p_strOriginalName,
                                                  int32_t p_nIndex, bool &v_bDoOverwrite)>;
using TNewSpan = std::function<void(QString &v_strSpanFile, int64_t &v_nSpanSize, int32_t p_nSpanNum,
                                    bool p_bLastSpan, bool p_bFileNbrSplit)>;
using TSpanCreated = std::function<void(const QString &p_strName, int32_t p_nSpanNum, bool p_bLastSpan)>;
using TOnFileUnzip = std::function<void(QString &v_strFName, int32_t p_nIndex, bool &v_bSkip)>;
using TOnFileUnzipAn = TOnFileUnzip;
using TProgressNotification = std::function<void(const QString &p_strFilename, int32_t p_nFileSize)>;
using TOnNewFileInZip = std::function<void(const QString &p_strFilename, int32_t p_nIndex,
                                           QString &v_strFileNameInZip, bool &v_bSkip)>;
using TSkippedNotification = std::function<void(const QString &p_strFilename, uint32_t p_nFileIndex,
                                                const QString &p_strReason, uint32_t p_nWinErrorCode, bool &v_bRetry)>;
using TOnFileZipped = std::function<void(const QString &p_strFilename, int64_t p_nUncompSize, int64_t p_nCompSize,
                                         uint32_t p_nCrc32, int32_t p_nIndex)>;
using TOnFileUpdate = std::function<void(TArchFileInfo *p_objInfo)>;
using TOnFileSplitted = std::function<void(const QString &p_strFileInZip)>;
using TOnBeforeNewSpan = std::function<void(const QString &p_strZipSplitName)>;
// File name; in-out: password, skip all encrypted files, keep the current
// password.
using TPasswordEvent = std::function<void(const QString &p_strFileName, QString &v_strPassword,
                                          bool &v_bSkipAllEncrypted, bool &v_bKeepPassword)>;

// The file name with the text put before its extension (the last "." of
// the name part); appended when there is no extension.
void InsertBeforeExtension(const QString &p_strFileName, const QString &p_strText, QString &v_strResult);

// Part n (from 0) of a split archive: its number n + 1 zero-padded to three
// digits (parts 0 to 998), four (999 to 9998) or five (from 9999), and the
// archive name with that number before the extension (set.zip, part 0:
// set001.zip).
void GetSplitPartFileName(const QString &p_strFileName, int32_t p_nPart, QString &v_strNumber,
                          QString &v_strPartFileName);

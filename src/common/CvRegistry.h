#pragma once
// The registry object of the backup product: the platform's registry access
// class plus ".reg" text export and import, a recursive walk over keys and
// values, copy and move of values and keys between two registry objects,
// multi-string values and a resumable search over key and value names.
// Also the table of the seven root keys and the escape helper of ".reg"
// texts, which the registry browsers share.

#include "platform/Registry.h"
#include "platform/RegistryApi.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TStream;

// Root-key table: seven (handle, name) pairs in a fixed order.
constexpr win::HKEY INVALID_ROOT_KEY = win::HKEY(-1);
QString RootKeyNameByIndex(int p_nIndex);                // empty outside 0..6
win::HKEY RootKeyByIndex(int p_nIndex);                  // INVALID_ROOT_KEY outside 0..6
QString RootKeyToName(win::HKEY p_hRoot);                // empty when unknown
win::HKEY RootKeyFromName(const QString &p_strName);     // exact case; INVALID_ROOT_KEY when unknown
// Number of direct sub-keys; 0 when the key cannot be opened or queried.
int GetSubKeyCount(win::HKEY p_hRoot, const QString &p_strKeyPath);
// Copy of the first p_nCount characters (all when -1 or more than the
// length) with a "\" put before every double quote and every "\".
void RegEscapeString(const QString &p_strText, int p_nCount, QString &v_strResult);

// An error of a registry call, with its system error code. The message is
// "Error %d : <system text>" (or "Error %d" without a text), ":" and the
// caller's text; the system text ends in CR LF.
class ECvRegistryException : public ERegistryException
{
public:
    ECvRegistryException(uint32_t p_nCode, const QString &p_strText);
    static ECvRegistryException CreateLastError(const QString &p_strText);
    uint32_t Code() const { return fCode; }

private:
    uint32_t fCode;
};

enum TSearchParam { rsKeys, rsValues, rsData };
using TSearchParams = uint8_t; // set of TSearchParam bits
constexpr TSearchParams SearchParam(TSearchParam p) { return TSearchParams(1u << p); }

// Called for every value of a walk: the key's path below the root, the
// value's name, type, data and length. A key without values gets one call
// with an empty name, type 0, null data and length 0; when the walk was
// asked for no data, data is null for every value and the length is still
// the value's.
using TWalkProc = std::function<void(const QString &keyName, const QString &valueName, uint32_t dataType,
                                     const void *data, uint32_t DataLen)>;

// One level of a running search.
class TSearchNode
{
public:
    TSearchNode(win::HKEY ARegRoot, const QString &APath);
    void LoadKeyNames();
    void LoadValueNames();

    QStringList fValueNames;
    QStringList fKeyNames;
    QString fPath; // with a leading "\"
    int32_t fValueIDX = -1;
    int32_t fKeyIDX = -1;
    win::HKEY fRegRoot;

private:
    bool fKeysLoaded = false;
    bool fValuesLoaded = false;
};

class TCvRegistry : public TRegistry
{
public:
    TCvRegistry();
    ~TCvRegistry() override;

    win::HKEY LocalRoot() const { return fLocalRoot; }
    const QString &SearchString() const { return fSearchString; }
    const QString &Server() const { return fSaveServer; }

    // Sets the root (and, with a server name, connects to that machine).
    void SetRoot(win::HKEY root, const QString &server);

    // A key whose name holds a line break cannot be written so that it reads
    // back: the export then raises ERegistryException naming the key before
    // the file or the stream is touched.
    void ExportKey(const QString &fileName, int p_nNoOfLevels, bool p_bAppend, const QStringList *IncludeValues,
                   const QStringList *ExcludeSubKeys);
    void ExportToStream(TStream &strm, const QStringList *ExcludeKeys);
    void ImportRegFile(const QString &fileName);
    void ImportFromStream(TStream &stream);
    // Loses its leading blank and comment lines.
    void ImportFromLines(QStringList &strings);

    void Walk(const TWalkProc &walkProc, bool valuesRequired, int nNoOfLevels);

    void CopyValueFromReg(const QString &valueName, TCvRegistry &otherReg, bool deleteSource);
    void CopyKeyFromReg(const QString &keyName, TCvRegistry &otherReg, bool deleteSource);

    uint32_t GetValueType(const QString &valueName);
    void ReadStrings(const QString &valueName, QStringList &strings);
    void WriteStrings(const QString &valueName, const QStringList &strings);
    void WriteTypedBinaryData(const QString &valueName, uint32_t tp, const void *data, int32_t size);

    bool FindFirst(const QString &data, TSearchParams params, bool MatchWholeString, QString &retPath,
                   QString &retValue);
    bool FindNext(QString &retPath, QString &retValue);
    void CancelSearch() { fCancelSearch = true; }

    // Sum of the data sizes of the current key's branch; -1 instead of 0.
    void GetValuesSize(int32_t &size);

private:
    void WalkKey(const TWalkProc &walkProc, bool valuesRequired, int nNoOfLevels, const QString &keyPath, int level,
                 QByteArray &buffer);
    void ExportValue(const QString &keyName, const QString &valueName, uint32_t dataType, const void *data,
                     uint32_t DataLen);
    // Runs the export walk into fExportStrings, which the caller has
    // started; the borrowed lists are dropped afterwards in every case.
    void RunExport(int p_nNoOfLevels, const QStringList *IncludeValues, const QStringList *ExcludeSubKeys);
    void ClearSearchStack();

    QString fSaveServer;
    QStringList fExportStrings;
    const QStringList *fExportExcludeKeys = nullptr;
    const QStringList *fExportIncludeValues = nullptr;
    QString fLastExportKey;
    bool fExportKeyStarted = false; // a header was written in this export
    TSearchParams fSearchParams = 0;
    QString fSearchString;
    std::vector<std::unique_ptr<TSearchNode>> fSearchStack;
    bool fMatchWholeString = false;
    bool fCancelSearch = false;
    win::HKEY fLocalRoot = 0;
    int32_t fValuesSize = 0;
    // A search pumps the event loop between steps: a handler may call
    // FindNext again or free this object meanwhile.
    bool fSearching = false;
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

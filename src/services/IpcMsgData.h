#pragma once
// The message records exchanged between the backup processes: plain values,
// text and integer lists, a user prompt with its answer, an owned object and
// a cleanup job's settings. Each copies a record of its own class and
// describes itself as text.

#include "common/IntList.h"
#include "platform/Lists.h"
#include "services/IpcTypes.h"
#include "services/IpcUgnTypes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class TIpcDataBool : public TIpcData
{
public:
    bool bValue = false;

    void Assign(const TIpcData *p_objSource) override;
    QString ToShortStr() const override;
};

class TIpcDataInt : public TIpcData
{
public:
    int64_t nValue = -1;

    void Assign(const TIpcData *p_objSource) override;
    QString ToShortStr() const override;
};

class TIpcDataStr : public TIpcData
{
public:
    QString strValue;

    void Assign(const TIpcData *p_objSource) override;
    QString ToShortStr() const override;
};

class TIpcDataStringList : public TIpcData
{
public:
    QStringList f_lstValues;

    void Assign(const TIpcData *p_objSource) override;
    // The lines that are not blank, joined with "-".
    QString ToShortStr() const override;
};

// Text lines that each carry an object owned by the record.
class TIpcDataStringListObj : public TIpcData
{
public:
    TIpcDataStringListObj();
    ~TIpcDataStringListObj() override;

    // Owns the objects of its lines.
    TStringList f_lstValues;

    // Rebuilds the lines from the source: every line object is copied into
    // a new object of its class. A line whose object cannot be copied is
    // left out; a line without an object is copied as text alone.
    void Assign(const TIpcData *p_objSource) override;
    // The non-empty lines joined with ",".
    QString ToShortStr() const override;
    // ";" + line for each line, with "=" + the object's description when
    // the line carries a message record.
    QString ToString() const override;
};

class TIpcDataIntList : public TIpcData
{
public:
    TIntList List;

    void Assign(const TIpcData *p_objSource) override;
    // Each number followed by ", ".
    QString ToShortStr() const override;
};

// A question put to the user.
class TIpcDataUgnSend : public TIpcData
{
public:
    QString strTitle;
    QString strMessage;
    QStringList lstActions;
    TUgnActionType nDefAction = uatUnknown;
    QStringList lstExtra;
    TUgnLevel nLevel = ulInfo;
    TUgnJobAction nJobAction = ujaBackup;
    bool bForceTimeout = false;

    void Assign(const TIpcData *p_objSource) override;
    // Title, actions, default action, extra lines, level, job and time-out
    // flag, separated by ";" (the message is left out).
    QString ToShortStr() const override;
};

// The user's answer to a TIpcDataUgnSend.
class TIpcDataUgnReply : public TIpcData
{
public:
    TIpcDataUgnReply();

    TUgnActionType nAction = uatUnknown;
    bool bExpired = false;
    QStringList lstExtra;
    // Days since 1899-12-30, local time; the time of creation.
    double dtReplyAt = 0;

    void Assign(const TIpcData *p_objSource) override;
    // The name of the chosen action.
    QString ToShortStr() const override;
};

// Any object, owned by the record.
class TIpcDataObj : public TIpcData
{
public:
    std::unique_ptr<TObject> objValue;

    // Replaces the object with a copy of the source's, made through the
    // class registry; when the source has no object, or its object cannot
    // be copied, the record is left without one.
    void Assign(const TIpcData *p_objSource) override;
    // "<NIL>" or the object's class name.
    QString ToShortStr() const override;
};

// Settings of one cleanup job.
class TCleanupConfig : public TIpcData
{
public:
    QString strGuid;
    // Absent when no backups were selected.
    std::unique_ptr<TIntList> lstSelectedBackups;
    double dtOlderThanDate = 0;
    double dtNewerThanDate = 0;
    int32_t nOlderThanDays = 0;
    bool bKeepDiff = false;
    bool bKeepFull = false;
    bool bDeleteOtherFiles = false;
    uint32_t nThreadPriority = 32;
    bool bForceUGNTimeout = false;
    bool bOnlyDeleteOtherFiles = false;

    void Assign(const TIpcData *p_objSource) override;
    // "TCleanupConfig for " + the GUID.
    QString ToShortStr() const override;
};

// Makes the ten record classes known to CreateObjectByClassName and
// AssignObjectByRtti. Safe to call more than once.
void IpcMsgDataStartup();

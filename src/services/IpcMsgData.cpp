/*
 * Implements copying and text descriptions for each message record class, and registers those
 * classes by name. Every Assign first goes through SameClassSource. A self-assignment or a source
 * of another class yields null there, so those calls return without touching the record. Records
 * that own objects rebuild them through the class registry: TIpcDataStringListObj owns its line
 * objects and TIpcDataObj owns its object. CreateObjectByClassName makes a default instance of the
 * source object's class, and AssignObjectByRtti fills it. IpcMsgDataStartup registers the ten
 * record classes once per process, so owned objects that are themselves records can be rebuilt by
 * those copies.
 */
#include "services/IpcMsgData.h"

#include "services/GeneralizedDate.h"

#include <mutex>

namespace {

// Every Assign below copies only from a record of its own class: a record
// of another class would be read through the wrong layout. Copying a record
// into itself changes nothing, and the owning records would free what they
// are about to read.
template <typename T>
const T *SameClassSource(const T *p_Self, const TIpcData *p_objSource)
{
    if (p_objSource == p_Self)
        return nullptr;
    // dynamic_cast also accepts a source of a class derived from T, and then only the T part is
    // copied; a null source gives null.
    return dynamic_cast<const T *>(p_objSource);
}

} // namespace

void TIpcDataBool::Assign(const TIpcData *p_objSource)
{
    if (const auto *src = SameClassSource(this, p_objSource))
        bValue = src->bValue;
}

QString TIpcDataBool::ToShortStr() const
{
    return bValue ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

void TIpcDataInt::Assign(const TIpcData *p_objSource)
{
    if (const auto *src = SameClassSource(this, p_objSource))
        nValue = src->nValue;
}

QString TIpcDataInt::ToShortStr() const
{
    return QString::number(nValue);
}

void TIpcDataStr::Assign(const TIpcData *p_objSource)
{
    if (const auto *src = SameClassSource(this, p_objSource))
        strValue = src->strValue;
}

QString TIpcDataStr::ToShortStr() const
{
    return strValue;
}

void TIpcDataStringList::Assign(const TIpcData *p_objSource)
{
    if (const auto *src = SameClassSource(this, p_objSource))
        f_lstValues = src->f_lstValues;
}

QString TIpcDataStringList::ToShortStr() const
{
    // Lines count as blank when they are empty after trimming; the kept lines go out untrimmed.
    // Example: {"a", "  ", "b"} gives "a-b", and an empty list gives an empty string.
    QStringList lines;
    for (const QString &line : f_lstValues)
        if (!line.trimmed().isEmpty())
            lines.append(line);
    return lines.join(QLatin1Char('-'));
}

TIpcDataStringListObj::TIpcDataStringListObj()
{
    f_lstValues.SetOwnsObjects(true);
}

TIpcDataStringListObj::~TIpcDataStringListObj()
{
    // Freed here whatever the list's ownership flag says: the record owns
    // the line objects.
    FreeStringListObjects(&f_lstValues);
}

void TIpcDataStringListObj::Assign(const TIpcData *p_objSource)
{
    const auto *src = SameClassSource(this, p_objSource);
    if (!src)
        return;
    // The old line objects are freed before the lines are cleared, so the rebuilt list holds only
    // fresh copies and nothing of the previous content.
    FreeStringListObjects(&f_lstValues);
    f_lstValues.Clear();
    // Once a line is left out, the source index i and the target position differ, so the target is
    // appended to rather than written at i.
    for (int i = 0; i < src->f_lstValues.Count(); ++i) {
        const TObject *srcObject = src->f_lstValues.Objects(i);
        if (!srcObject) {
            f_lstValues.Add(src->f_lstValues.Strings(i));
            continue;
        }
        // The copy is a default object of the registered class named like the source object's
        // class, then filled through that class's Assign. If no class has that name, the class
        // cannot copy, or the names differ, the unique_ptr frees the new object and the line is
        // dropped. release hands ownership to the list only on success.
        std::unique_ptr<TObject> copy = CreateObjectByClassName(ClassNameOf(srcObject));
        if (copy && AssignObjectByRtti(srcObject, copy.get()))
            f_lstValues.AddObject(src->f_lstValues.Strings(i), copy.release());
    }
}

QString TIpcDataStringListObj::ToShortStr() const
{
    return JoinStringList(f_lstValues, QStringLiteral(","));
}

QString TIpcDataStringListObj::ToString() const
{
    QString text;
    for (int i = 0; i < f_lstValues.Count(); ++i) {
        // Every line, the first included, is preceded by ";". Example: a line "a" without an
        // object and a line "b" carrying a TIpcDataInt of 7 give ";a;b=7".
        text += QLatin1Char(';') + f_lstValues.Strings(i);
        // dynamic_cast yields null both for lines without objects and for objects that are not
        // message records, and those lines show their text alone.
        if (const auto *record = dynamic_cast<const TIpcData *>(f_lstValues.Objects(i)))
            text += QLatin1Char('=') + record->ToString();
    }
    return text;
}

void TIpcDataIntList::Assign(const TIpcData *p_objSource)
{
    if (const auto *src = SameClassSource(this, p_objSource))
        List.Assign(&src->List);
}

QString TIpcDataIntList::ToShortStr() const
{
    QString text;
    // Each number is followed by ", ", the last included, so {1, 2} gives "1, 2, " and an empty
    // list gives an empty string.
    for (int i = 0; i < List.Count(); ++i)
        text += QString::number(List.GetItem(i)) + QStringLiteral(", ");
    return text;
}

void TIpcDataUgnSend::Assign(const TIpcData *p_objSource)
{
    const auto *src = SameClassSource(this, p_objSource);
    if (!src)
        return;
    strTitle = src->strTitle;
    strMessage = src->strMessage;
    lstActions = src->lstActions;
    nDefAction = src->nDefAction;
    lstExtra = src->lstExtra;
    nLevel = src->nLevel;
    nJobAction = src->nJobAction;
    bForceTimeout = src->bForceTimeout;
}

QString TIpcDataUgnSend::ToShortStr() const
{
    // Each action and each extra line is prefixed by ",", so the first item comes right after ";".
    // Example: title "T" with actions {"Yes", "No"} starts the text as "T;,Yes,No;".
    QString text = strTitle + QLatin1Char(';');
    for (const QString &action : lstActions)
        text += QLatin1Char(',') + action;
    text += QLatin1Char(';') + OrdToString(nDefAction) + QLatin1Char(';');
    for (const QString &line : lstExtra)
        text += QLatin1Char(',') + line;
    text += QLatin1Char(';') + OrdToString(nLevel) + QLatin1Char(';') + OrdToString(nJobAction) +
            QLatin1Char(';') + OrdToString(bForceTimeout);
    return text;
}

// The reply is stamped with the local time at which the object is made; Assign later overwrites
// the stamp with the source's.
TIpcDataUgnReply::TIpcDataUgnReply() : dtReplyAt(LocalNow())
{
}

void TIpcDataUgnReply::Assign(const TIpcData *p_objSource)
{
    const auto *src = SameClassSource(this, p_objSource);
    if (!src)
        return;
    nAction = src->nAction;
    bExpired = src->bExpired;
    lstExtra = src->lstExtra;
    dtReplyAt = src->dtReplyAt;
}

QString TIpcDataUgnReply::ToShortStr() const
{
    return OrdToString(nAction);
}

void TIpcDataObj::Assign(const TIpcData *p_objSource)
{
    const auto *src = SameClassSource(this, p_objSource);
    if (!src)
        return;
    // The old object is released first. The new one is built in copy and moved in only after
    // AssignObjectByRtti succeeds, so a half-filled copy never reaches objValue.
    objValue.reset();
    if (!src->objValue)
        return;
    std::unique_ptr<TObject> copy = CreateObjectByClassName(ClassNameOf(src->objValue.get()));
    if (copy && AssignObjectByRtti(src->objValue.get(), copy.get()))
        objValue = std::move(copy);
}

QString TIpcDataObj::ToShortStr() const
{
    return objValue ? ClassNameOf(objValue.get()) : QStringLiteral("<NIL>");
}

void TCleanupConfig::Assign(const TIpcData *p_objSource)
{
    const auto *src = SameClassSource(this, p_objSource);
    if (!src)
        return;
    // A source without a list drops ours. Otherwise an existing list is reused and refilled, and a
    // new one is allocated only when this record had none.
    if (!src->lstSelectedBackups) {
        lstSelectedBackups.reset();
    } else {
        if (!lstSelectedBackups)
            lstSelectedBackups = std::make_unique<TIntList>();
        lstSelectedBackups->Assign(src->lstSelectedBackups.get());
    }
    strGuid = src->strGuid;
    dtOlderThanDate = src->dtOlderThanDate;
    dtNewerThanDate = src->dtNewerThanDate;
    nOlderThanDays = src->nOlderThanDays;
    bKeepDiff = src->bKeepDiff;
    bKeepFull = src->bKeepFull;
    bDeleteOtherFiles = src->bDeleteOtherFiles;
    nThreadPriority = src->nThreadPriority;
    bForceUGNTimeout = src->bForceUGNTimeout;
    bOnlyDeleteOtherFiles = src->bOnlyDeleteOtherFiles;
}

QString TCleanupConfig::ToShortStr() const
{
    return QStringLiteral("TCleanupConfig for ") + strGuid;
}

void IpcMsgDataStartup()
{
    static std::once_flag s_Once;
    // call_once makes repeated and concurrent calls register only once; later callers wait until
    // the first caller has finished.
    std::call_once(s_Once, [] {
        RegisterClass<TIpcDataBool>(QStringLiteral("TIpcDataBool"));
        RegisterClass<TIpcDataInt>(QStringLiteral("TIpcDataInt"));
        RegisterClass<TIpcDataStr>(QStringLiteral("TIpcDataStr"));
        RegisterClass<TIpcDataStringList>(QStringLiteral("TIpcDataStringList"));
        RegisterClass<TIpcDataStringListObj>(QStringLiteral("TIpcDataStringListObj"));
        RegisterClass<TIpcDataIntList>(QStringLiteral("TIpcDataIntList"));
        RegisterClass<TIpcDataUgnSend>(QStringLiteral("TIpcDataUgnSend"));
        RegisterClass<TIpcDataUgnReply>(QStringLiteral("TIpcDataUgnReply"));
        RegisterClass<TIpcDataObj>(QStringLiteral("TIpcDataObj"));
        RegisterClass<TCleanupConfig>(QStringLiteral("TCleanupConfig"));
    });
}

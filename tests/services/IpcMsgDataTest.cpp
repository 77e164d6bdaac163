/*
 * Checks the IPC message records in three areas: the short and full text of each record type, how
 * Assign copies from a record of the same class, and the class registry that creates records by
 * name and copies them by RTTI. Each test builds records directly, fills their public fields, then
 * compares text or fields. Assign is expected to copy every field into the target and to leave the
 * target unchanged when the source is null, of another class, or the target itself. List and
 * object records copy held objects through the registry, so objects it cannot create or copy are
 * dropped. The fixture runs IpcMsgDataStartup once, before the first test of the suite.
 */
#include "services/IpcMsgData.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>

namespace {

class IpcMsgData : public ::testing::Test
{
protected:
    // This runs once for the whole suite, not before each test.
    static void SetUpTestSuite() { IpcMsgDataStartup(); }
};

// An object the registry can create but not copy.
class TNoAssign : public TObject
{
};

// An object the registry does not know.
class TUnregistered : public TObject
{
};

// Each case builds a record through its factory and expects ToShortStr and ToString to give the
// same text. So for these types the full text adds nothing to the short one.
TEST_F(IpcMsgData, ShortTextOfEachRecord)
{
    struct Case {
        const char *name;
        std::function<std::unique_ptr<TIpcData>()> make;
        QString expected;
    };
    // Some cases show the starting values of new records. A fresh TIpcDataInt gives "-1", so
    // nValue starts at -1 rather than 0. The 2^40 case gives 1099511627776, which checks that the
    // value is not cut to 32 bits.
    const Case cases[] = {
        {"bool", [] { auto r = std::make_unique<TIpcDataBool>(); r->bValue = true; return r; }, "TRUE"},
        {"new int", [] { return std::make_unique<TIpcDataInt>(); }, "-1"},
        {"int 2^40", [] { auto r = std::make_unique<TIpcDataInt>(); r->nValue = int64_t(1) << 40; return r; },
         "1099511627776"},
        {"string list skips blank lines", [] {
             auto r = std::make_unique<TIpcDataStringList>();
             // Blank and whitespace-only lines are skipped, and the rest are joined with '-'. " b"
             // keeps its leading space, so the result is "a- b".
             r->f_lstValues = {"a", "", "  ", " b"};
             return r;
         }, "a- b"},
        {"int list", [] {
             auto r = std::make_unique<TIpcDataIntList>();
             // Each value is followed by ", ", including the last, so {1, 2, 3} gives "1, 2, 3, "
             // and an empty list gives "".
             r->List.LoadFromArray({1, 2, 3});
             return r;
         }, "1, 2, 3, "},
        {"empty int list", [] { return std::make_unique<TIpcDataIntList>(); }, ""},
        {"prompt", [] {
             // The fields are joined by ';' in this order: title, each action prefixed with ',',
             // default action name, extra lines, level name, job action name, then True or False
             // for the forced time-out. strMessage never appears in the text.
             auto r = std::make_unique<TIpcDataUgnSend>();
             r->strTitle = "T";
             r->strMessage = "not shown";
             r->lstActions = {"Yes", "No"};
             r->nDefAction = uatYes;
             r->nLevel = ulWarning;
             r->nJobAction = ujaTest;
             return r;
         }, "T;,Yes,No;uatYes;;ulWarning;ujaTest;False"},
        {"prompt with extra lines and time-out", [] {
             // The unset fields show a new prompt's defaults: an empty title, no actions, ulInfo
             // and ujaBackup.
             auto r = std::make_unique<TIpcDataUgnSend>();
             r->lstExtra = {"x", "y"};
             r->nDefAction = uatWriteAgain;
             r->bForceTimeout = true;
             return r;
         }, ";;uatWriteAgain;,x,y;ulInfo;ujaBackup;True"},
        {"reply", [] { auto r = std::make_unique<TIpcDataUgnReply>(); r->nAction = uatSkipAll; return r; },
         "uatSkipAll"},
        {"empty object", [] { return std::make_unique<TIpcDataObj>(); }, "<NIL>"},
        {"object", [] {
             // An object record names the class of the object it holds, or gives "<NIL>" when it
             // holds none.
             auto r = std::make_unique<TIpcDataObj>();
             r->objValue = std::make_unique<TIpcDataStr>();
             return r;
         }, "TIpcDataStr"},
        {"cleanup", [] { auto r = std::make_unique<TCleanupConfig>(); r->strGuid = "{G}"; return r; },
         "TCleanupConfig for {G}"},
    };
    for (const Case &c : cases) {
        // The factory's unique_ptr to the derived record converts to one of TIpcData. The case
        // name is streamed so a failure shows which row broke.
        const std::unique_ptr<TIpcData> record = c.make();
        EXPECT_EQ(record->ToShortStr(), c.expected) << c.name;
        EXPECT_EQ(record->ToString(), c.expected) << c.name;
    }
}

// ToShortStr joins the non-empty lines with commas. ToString puts ';' before every line, the empty
// one included, and adds "=" plus the object's text only for a record; the TUnregistered line
// shows just its name.
TEST_F(IpcMsgData, ObjectListDescribesLinesAndNestedRecords)
{
    TIpcDataStringListObj list;
    auto flag = std::make_unique<TIpcDataBool>();
    // release gives the raw pointer to the list, so the test no longer holds an owner for it.
    list.f_lstValues.AddObject("a", flag.release());
    list.f_lstValues.Add("");
    list.f_lstValues.AddObject("b", new TUnregistered);
    EXPECT_EQ(list.ToShortStr(), "a,b");
    EXPECT_EQ(list.ToString(), ";a=FALSE;;b");
}

TEST_F(IpcMsgData, PromptAndReplyCopyEveryField)
{
    TIpcDataUgnSend send;
    send.strTitle = "Title";
    send.strMessage = "Message";
    send.lstActions = {"Retry", "Abort"};
    send.nDefAction = uatRetry;
    send.lstExtra = {"e"};
    send.nLevel = ulError;
    send.nJobAction = ujaCleanup;
    send.bForceTimeout = true;
    TIpcDataUgnSend sendCopy;
    sendCopy.Assign(&send);
    EXPECT_EQ(sendCopy.strMessage, "Message");
    // The message is checked on its own because the short text leaves it out. The other prompt
    // fields are compared through the short text.
    EXPECT_EQ(sendCopy.ToShortStr(), send.ToShortStr());

    TIpcDataUgnReply reply;
    reply.nAction = uatRename;
    reply.bExpired = true;
    reply.lstExtra = {"new name"};
    // A day count with a fraction, compared exactly after the copy.
    reply.dtReplyAt = 45000.25;
    TIpcDataUgnReply replyCopy;
    replyCopy.Assign(&reply);
    EXPECT_EQ(replyCopy.nAction, uatRename);
    EXPECT_TRUE(replyCopy.bExpired);
    EXPECT_EQ(replyCopy.lstExtra, QStringList{"new name"});
    EXPECT_EQ(replyCopy.dtReplyAt, 45000.25);
}

TEST_F(IpcMsgData, ReplyIsStampedWithLocalTimeOfCreation)
{
    const QDateTime before = QDateTime::currentDateTime();
    TIpcDataUgnReply reply;
    // The expected stamp counts days since 1899-12-30 in local time, plus the elapsed part of the
    // day. For example, noon adds 43200000 / 86400000 = 0.5. The tolerance of 5.0 / 86400 allows
    // five seconds.
    const double expected = QDate(1899, 12, 30).daysTo(before.date()) + before.time().msecsSinceStartOfDay() / 86400000.0;
    EXPECT_NEAR(reply.dtReplyAt, expected, 5.0 / 86400);
}

TEST_F(IpcMsgData, CleanupConfigCopiesFieldsAndBackupList)
{
    TCleanupConfig source;
    source.strGuid = "{A}";
    source.dtOlderThanDate = 1.5;
    source.dtNewerThanDate = 2.5;
    source.nOlderThanDays = 7;
    source.bKeepDiff = source.bKeepFull = source.bDeleteOtherFiles = true;
    source.nThreadPriority = 5;
    source.bForceUGNTimeout = source.bOnlyDeleteOtherFiles = true;

    TCleanupConfig target;
    // A new config has a thread priority of 32.
    EXPECT_EQ(target.nThreadPriority, 32u);
    target.lstSelectedBackups = std::make_unique<TIntList>();
    target.lstSelectedBackups->Add(9);
    target.Assign(&source);
    // The target's old list {9} is gone after the copy, not kept.
    EXPECT_FALSE(target.lstSelectedBackups) << "an absent list in the source leaves the target without one";
    EXPECT_EQ(target.strGuid, "{A}");
    EXPECT_EQ(target.dtOlderThanDate, 1.5);
    EXPECT_EQ(target.dtNewerThanDate, 2.5);
    EXPECT_EQ(target.nOlderThanDays, 7);
    EXPECT_TRUE(target.bKeepDiff && target.bKeepFull && target.bDeleteOtherFiles);
    EXPECT_EQ(target.nThreadPriority, 5u);
    EXPECT_TRUE(target.bForceUGNTimeout && target.bOnlyDeleteOtherFiles);

    source.lstSelectedBackups = std::make_unique<TIntList>();
    source.lstSelectedBackups->LoadFromArray({4, 2});
    target.Assign(&source);
    ASSERT_TRUE(target.lstSelectedBackups);
    // The target gets a list object of its own, holding the same values in the same order.
    EXPECT_NE(target.lstSelectedBackups.get(), source.lstSelectedBackups.get());
    EXPECT_EQ(target.lstSelectedBackups->toString(","), "4,2");
}

// A record of another class, or the record itself, is never read as the
// record's own class: the target keeps what it holds.
TEST_F(IpcMsgData, ForeignOrSelfSourceLeavesRecordUnchanged)
{
    TIpcDataStr text;
    text.strValue = "text";

    TIpcDataIntList ints;
    ints.List.LoadFromArray({1, 2});
    // Copying from a string record, from null and from itself all leave "1, 2, " as it was.
    ints.Assign(&text);
    ints.Assign(nullptr);
    ints.Assign(&ints);
    EXPECT_EQ(ints.ToShortStr(), "1, 2, ");

    TIpcDataInt number;
    number.nValue = 5;
    number.Assign(&text);
    EXPECT_EQ(number.nValue, 5);

    TCleanupConfig cleanup;
    cleanup.lstSelectedBackups = std::make_unique<TIntList>();
    cleanup.lstSelectedBackups->Add(3);
    // Copying the config onto itself keeps its list and that list's single entry.
    cleanup.Assign(&cleanup);
    ASSERT_TRUE(cleanup.lstSelectedBackups);
    EXPECT_EQ(cleanup.lstSelectedBackups->Count(), 1);

    TIpcDataStringListObj list;
    list.f_lstValues.AddObject("x", new TIpcDataInt);
    // Copying the list onto itself keeps its one line and the object on it.
    list.Assign(&list);
    ASSERT_EQ(list.f_lstValues.Count(), 1);
    EXPECT_EQ(list.ToString(), ";x=-1");

    TIpcDataObj obj;
    obj.objValue = std::make_unique<TIpcDataBool>();
    obj.Assign(&obj);
    EXPECT_EQ(obj.ToShortStr(), "TIpcDataBool");
}

TEST_F(IpcMsgData, ObjectListCopiesEachLineObjectIntoANewObject)
{
    // Once registered, TNoAssign can be created by name, but it has no copy.
    RegisterClass<TNoAssign>("TNoAssign");
    TIpcDataStringListObj source;
    auto number = std::make_unique<TIpcDataInt>();
    number->nValue = 42;
    const TObject *sourceNumber = number.get();
    source.f_lstValues.AddObject("number", number.release());
    source.f_lstValues.AddObject("no copy", new TNoAssign);
    source.f_lstValues.AddObject("unknown", new TUnregistered);
    source.f_lstValues.Add("text only");
    auto nested = std::make_unique<TIpcDataStringListObj>();
    nested->f_lstValues.AddObject("inner", new TIpcDataStr);
    source.f_lstValues.AddObject("nested", nested.release());

    TIpcDataStringListObj target;
    target.f_lstValues.AddObject("old", new TIpcDataBool);
    target.Assign(&source);

    // The target's old line is dropped. The lines whose objects cannot be copied ("no copy" and
    // "unknown") are left out entirely, while the text-only line stays. The nested list is copied
    // with its own inner line.
    EXPECT_EQ(target.ToString(), ";number=42;text only;nested=;inner=");
    const TObject *copied = target.f_lstValues.Objects(0);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, sourceNumber);
    EXPECT_EQ(dynamic_cast<const TIpcDataInt *>(copied)->nValue, 42);
    // Index 2 in the target is the copy of the nested list at index 4 in the source, because the
    // two dropped lines close the gap.
    EXPECT_NE(target.f_lstValues.Objects(2), source.f_lstValues.Objects(4));
}

TEST_F(IpcMsgData, ObjectRecordCopiesItsObjectOrEndsWithout)
{
    TIpcDataObj source;
    auto list = std::make_unique<TIpcDataIntList>();
    list->List.LoadFromArray({7});
    source.objValue = std::move(list);

    TIpcDataObj target;
    target.Assign(&source);
    ASSERT_TRUE(target.objValue);
    EXPECT_NE(target.objValue.get(), source.objValue.get());
    EXPECT_EQ(dynamic_cast<TIpcDataIntList &>(*target.objValue).ToShortStr(), "7, ");

    source.objValue = std::make_unique<TUnregistered>();
    // A held object the registry cannot copy leaves the target with no object at all.
    target.Assign(&source);
    EXPECT_FALSE(target.objValue);

    source.objValue.reset();
    target.objValue = std::make_unique<TIpcDataBool>();
    // An empty source clears the object the target held before.
    target.Assign(&source);
    EXPECT_FALSE(target.objValue);
}

TEST_F(IpcMsgData, ClassRegistryCreatesAndCopiesByName)
{
    for (const char *name : {"TIpcDataBool", "tipcdataint", "TIPCDATASTR", "TIpcDataStringList",
                             "TIpcDataStringListObj", "TIpcDataIntList", "TIpcDataUgnSend", "TIpcDataUgnReply",
                             "TIpcDataObj", "TCleanupConfig"}) {
        const std::unique_ptr<TObject> object = CreateObjectByClassName(name);
        ASSERT_TRUE(object) << name;
        // Lookup ignores case, and the created object's class name matches the requested name
        // apart from case. An unknown name and an empty name give no object.
        EXPECT_EQ(ClassNameOf(object.get()).compare(name, Qt::CaseInsensitive), 0);
    }
    EXPECT_FALSE(CreateObjectByClassName("TUnknownRecord"));
    EXPECT_FALSE(CreateObjectByClassName(""));

    TIpcDataStr source, target;
    source.strValue = "copied";
    EXPECT_TRUE(AssignObjectByRtti(&source, &target));
    EXPECT_EQ(target.strValue, "copied");

    TIpcDataInt other;
    // AssignObjectByRtti fails when the classes differ, when either side is null, and for classes
    // the registry does not know.
    EXPECT_FALSE(AssignObjectByRtti(&source, &other));
    EXPECT_FALSE(AssignObjectByRtti(&source, nullptr));
    EXPECT_FALSE(AssignObjectByRtti(nullptr, &target));
    TUnregistered a, b;
    EXPECT_FALSE(AssignObjectByRtti(&a, &b));
}

} // namespace

/*
 * Tests the log writer. Its files are UTF-16LE with a byte-order mark and a CRLF after each line.
 * Level masks decide which lines are written, while warnings and errors are still counted. The
 * tests cover the forms of time, tagged debug and indented lines, whole lines from concurrent
 * writers, and a new name when the wanted file is taken, is a link, or its folder cannot be made.
 * They also cover the program's main log, the system details block and log type suffixes. Debug
 * settings, debug output and privileges are checked against ini and process-status files. Each
 * LogTest maps drive C: onto a temporary folder and frees the global objects it touched
 * afterwards.
 */
#include "services/Log.h"

#include "common/FileNameUtilities.h"
#include "platform/DebugOutput.h"
#include "platform/PathMap.h"
#include "services/AppSettings.h"
#include "services/BackupCounters.h"
#include "services/ThreadName.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// A drive C: over a temporary folder, with the application temp folder at
// C:\Temp (made on first use); every test gets a fresh log object and fresh counters.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f_dir.isValid());
        // This maps C: to the temporary folder in the file system's encoding, so a path such as
        // C:\a.log lands under f_dir.
        win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(f_dir.path())}});
        auto pSettings = std::make_unique<TAppSettings>();
        pSettings->SetTempFolder(QStringLiteral("C:\\Temp"));
        SetAppSettings(std::move(pSettings));
        // LogStartup runs after the settings are installed, because the log falls back to their
        // temp folder C:\Temp when it cannot open a file where asked.
        LogStartup();
    }
    void TearDown() override
    {
        // These steps undo SetUp in reverse, and free the counters and thread names so the next
        // test starts at zero.
        LogShutdown();
        SetAppSettings(nullptr);
        TBackupCounters::FreeClassInstance();
        TThreadsName::FreeClassInstance();
        win::ResetDriveTable();
    }

    // This turns a path relative to C: into a real one. For example, "Temp/run.log" becomes f_dir
    // + "/Temp/run.log".
    QString Native(const QString &p_strRel) const { return f_dir.path() + QLatin1Char('/') + p_strRel; }

    // The lines of a log file; checks the byte-order mark and the final
    // line break.
    static QStringList Lines(const QString &p_strNative)
    {
        const QByteArray bytes = readFile(p_strNative);
        // After the two-byte mark, each byte pair is one UTF-16 unit with the low byte first. An
        // odd size would leave half a unit.
        EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
        EXPECT_EQ(bytes.size() % 2, 0);
        QString text(static_cast<qsizetype>((bytes.size() - 2) / 2), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(uint8_t(bytes[2 + 2 * i]) | (uint8_t(bytes[3 + 2 * i]) << 8)));
        if (text.isEmpty())
            return {};
        EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
        // Splitting "one\r\ntwo\r\n" gives "one", "two" and an empty item after the final break.
        // That empty item is removed.
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    // A log object of its own, open on C:\<name>, writing every level.
    std::unique_ptr<TLog> OpenLog(const QString &p_strName, TLogLevels p_Levels = 0xFFFF)
    {
        // The 0xFFFF default turns on every level, so only the tests that pass their own mask see
        // lines filtered.
        auto pLog = std::make_unique<TLog>();
        pLog->SetLogType(ltMainGui);
        pLog->Initialize(QStringLiteral("C:\\") + p_strName);
        pLog->SetLogLevels(p_Levels);
        return pLog;
    }

    testsupport::TempDir f_dir;
};

TEST_F(LogTest, FileHoldsBomAndUtf16LeLines)
{
    auto pLog = OpenLog(QStringLiteral("a.log"));
    pLog->AddLogLine(QStringLiteral("A\u00C4\u20AC"));
    pLog->AddLogLine(QString());
    pLog->AddLogLine(QString::fromUtf16(u"\U0001F600"));
    // The size is 2 for the mark and 10 for three units plus CRLF on the first line. The empty
    // line adds 4 for its CRLF alone, and the last 8 are a surrogate pair (two units) plus CRLF.
    // The length is given explicitly because the literal holds zero bytes.
    const QByteArray expected("\xFF\xFE"
                              "A\x00\xC4\x00\xAC\x20\r\x00\n\x00"
                              "\r\x00\n\x00"
                              "\x3D\xD8\x00\xDE\r\x00\n\x00",
                              2 + 10 + 4 + 8);
    EXPECT_EQ(readFile(Native(QStringLiteral("a.log"))), expected);
}

TEST_F(LogTest, LinesOutsideAnOpenFileAreDropped)
{
    TLog log;
    // A log that was never initialized drops the line and raises nothing.
    log.AddLogLine(QStringLiteral("before")); // never opened: no error
    log.Initialize(QStringLiteral("C:\\b.log"));
    log.AddLogLine(QStringLiteral("one"));
    log.FileClose();
    log.AddLogLine(QStringLiteral("after close"));
    log.FileOpen(); // appends, no second byte-order mark
    log.AddLogLine(QStringLiteral("two"));
    EXPECT_EQ(Lines(Native(QStringLiteral("b.log"))), QStringList({QStringLiteral("one"), QStringLiteral("two")}));

    log.FileClose();
    log.Initialize(QStringLiteral("C:\\b.log")); // starts the file again
    log.AddLogLine(QStringLiteral("three"));
    // Only "three" is left, so initializing again empties the earlier content.
    EXPECT_EQ(Lines(Native(QStringLiteral("b.log"))), QStringList({QStringLiteral("three")}));
}

TEST_F(LogTest, LevelsGateLinesButWarningsAndErrorsAlwaysCount)
{
    auto pLog = OpenLog(QStringLiteral("c.log"), DefaultLogLevels);
    pLog->AddDebugLine(QStringLiteral("hidden"), false);
    pLog->AddWarningLine(QStringLiteral("w1"));
    pLog->AddErrorLine(QStringLiteral("e1"));
    pLog->AddIpcWarningLine(QStringLiteral("i1"));
    pLog->SetLogLevels(0);
    pLog->AddWarningLine(QStringLiteral("w2"));
    pLog->AddErrorLine(QStringLiteral("e2"));
    // The three lines are w1, e1 and i1; with the mask at 0, w2, e2 and f2 are not written. Yet
    // the warning and error counters each reach 2.
    pLog->AddFileInfoLine(QStringLiteral("f2"), 0);

    const QStringList lines = Lines(Native(QStringLiteral("c.log")));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] Warning: w1"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] Error: e1")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("] Ipc warning: i1")));
    EXPECT_EQ(GetBackupCounters()->Warnings(), 2);
    EXPECT_EQ(GetBackupCounters()->Errors(), 2);
}

TEST_F(LogTest, TimeLineFormsAndIndent)
{
    auto pLog = OpenLog(QStringLiteral("d.log"), DefaultLogLevels);
    pLog->AddTimeLine(QStringLiteral("x"), 2);
    pLog->AddTimeLine(QStringLiteral("y"), -1);
    pLog->SetLogLevels(DefaultLogLevels | LogLevelBit(llDebug));
    pLog->AddTimeLine(QStringLiteral("z"), 1);
    pLog->AddIndentedLine(QStringLiteral("a\r\nb\rc\nd"));

    const QStringList lines = Lines(Native(QStringLiteral("d.log")));
    ASSERT_EQ(lines.size(), 7);
    // The width 7 for indent 2 here, and 4 for indent 1 below, fit three spaces per level plus
    // one. The indent -1 gets a single space. The stamp gains " - msec : n" only once llDebug is
    // set.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[[^\\]]+\\d\\] {7}x$")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[[^\\]]+\\] y$")).match(lines[1]).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[[^\\]]+ - msec : \\d{1,3}\\]    z$")).match(lines[2]).hasMatch())
        << lines[2].toStdString();
    // CRLF, a lone CR and a lone LF each end a line. Every piece is written with a three-space
    // indent and no time stamp.
    EXPECT_EQ(lines.mid(3), QStringList({QStringLiteral("   a"), QStringLiteral("   b"), QStringLiteral("   c"),
                                         QStringLiteral("   d")}));
}

TEST_F(LogTest, TaggedDebugLines)
{
    auto pLog = OpenLog(QStringLiteral("e.log"));
    TThreadsName::GetInstance()->AddThread(GetCurrentThreadId(), QStringLiteral("Main"));
    pLog->AddDebugSqlLine(QStringLiteral("select 1"), true);
    pLog->AddDebugGoogleLine(QStringLiteral("put"), false);
    // The thread has no registered name, so its bracket comes out empty.
    std::thread([&] { pLog->AddDebugLine(QStringLiteral("unnamed"), true); }).join();
    pLog->AddDebugIpcMsgIn(QStringLiteral("in"), false);
    pLog->AddDebugIpcMsgOut(QStringLiteral("out"), true);
    pLog->SetLogLevels(pLog->LogLevels() & ~LogLevelBit(llVerboseUSN));
    pLog->AddDebugUSNLine(QStringLiteral("verbose"), false, true);
    pLog->AddDebugUSNLine(QStringLiteral("usn"), false, false);

    const QStringList lines = Lines(Native(QStringLiteral("e.log")));
    ASSERT_EQ(lines.size(), 6);
    const char *const patterns[] = {
        "\\] -- SQL -- \\[Main\\] select 1$",  "\\] -- CLOUD -- put$",
        "\\] -- DBG -- \\[\\] unnamed$",       "\\] -- IPC -- \\d+ <<< in$",
        "\\] -- IPC -- \\[Main\\] \\d+ >>> out$", "\\] -- USN -- usn$",
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(QRegularExpression(QLatin1String(patterns[i])).match(lines[i]).hasMatch())
            << lines[i].toStdString();
}

TEST_F(LogTest, CallbackMayWriteToTheLogAgain)
{
    auto pLog = OpenLog(QStringLiteral("f.log"));
    QStringList seen;
    pLog->SetOnLog([&](const QString &p_strLine) {
        seen << p_strLine;
        if (p_strLine == QLatin1String("first"))
            pLog->AddLogLine(QStringLiteral("echo"));
    });
    pLog->AddLogLine(QStringLiteral("first"));
    EXPECT_EQ(seen, QStringList({QStringLiteral("first"), QStringLiteral("echo")}));
    EXPECT_EQ(Lines(Native(QStringLiteral("f.log"))), QStringList({QStringLiteral("first"), QStringLiteral("echo")}));
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWhole)
{
    auto pLog = OpenLog(QStringLiteral("g.log"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&pLog, t] {
            for (int i = 0; i < 300; ++i)
                pLog->AddLogLine(QStringLiteral("thread %1 line %2 ").arg(t).arg(i).repeated(5));
        });
    for (std::thread &th : threads)
        th.join();
    const QStringList lines = Lines(Native(QStringLiteral("g.log")));
    ASSERT_EQ(lines.size(), 1200);
    const QRegularExpression whole(QStringLiteral("^(thread (\\d) line (\\d+) ){5}$"));
    for (const QString &line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

TEST_F(LogTest, OccupiedNameGetsUniqueIdAndKeepsTheOtherFile)
{
    auto pFirst = OpenLog(QStringLiteral("h.log"));
    pFirst->AddLogLine(QStringLiteral("kept"));
    auto pSecond = OpenLog(QStringLiteral("h.log"));
    pSecond->AddLogLine(QStringLiteral("second"));

    const QString strPath = pSecond->LogFilePath();
    // The second log gets an extra dot-separated part before ".log", and the first file keeps only
    // its own line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^C:\\\\h\\.[^.\\\\]+\\.log$")).match(strPath).hasMatch())
        << strPath.toStdString();
    EXPECT_EQ(Lines(Native(QStringLiteral("h.log"))), QStringList({QStringLiteral("kept")}));
    // mid(3) strips "C:\" to get the path relative to the mapped folder.
    EXPECT_EQ(Lines(Native(strPath.mid(3))), QStringList({QStringLiteral("second")}));
}

TEST_F(LogTest, PlantedNamesAreNeitherFollowedNorEmptied)
{
    // A link to a file the process may write, and a file some other program
    // left under the log's name: both keep their content, and the log takes
    // a name of its own, readable by its owner only.
    writeFile(Native(QStringLiteral("victim")), "precious");
    ASSERT_EQ(::symlink(QFile::encodeName(Native(QStringLiteral("victim"))).constData(),
                        QFile::encodeName(Native(QStringLiteral("link.log"))).constData()),
              0);
    writeFile(Native(QStringLiteral("other.log")), "someone else's");
    const struct {
        const char *name;
        const char *kept;
        const char *content;
    } cases[] = {{"link", "victim", "precious"}, {"other", "other.log", "someone else's"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto pLog = OpenLog(QLatin1String(c.name) + QStringLiteral(".log"));
        pLog->AddLogLine(QStringLiteral("line"));
        const QString strPath = pLog->LogFilePath();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^C:\\\\%1\\.[^.\\\\]+\\.log$").arg(QLatin1String(c.name)))
                        .match(strPath)
                        .hasMatch())
            << strPath.toStdString();
        EXPECT_EQ(readFile(Native(QLatin1String(c.kept))), QByteArray(c.content));
        EXPECT_EQ(Lines(Native(strPath.mid(3))), QStringList({QStringLiteral("line")}));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(Native(strPath.mid(3))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(LogTest, UncreatableFolderMovesTheFileToTheTempFolder)
{
    // Because blocker is a file, C:\blocker\sub cannot be made. The log keeps its file name and
    // moves to the settings' temp folder.
    writeFile(Native(QStringLiteral("blocker")), "a file where a folder should be");
    TLog log;
    log.Initialize(QStringLiteral("C:\\blocker\\sub\\run.log"));
    EXPECT_EQ(log.LogFilePath(), QStringLiteral("C:\\Temp\\run.log"));
    log.AddLogLine(QStringLiteral("x"));
    EXPECT_EQ(Lines(Native(QStringLiteral("Temp/run.log"))), QStringList({QStringLiteral("x")}));
}

TEST_F(LogTest, NoPlaceToOpenRaisesAndStaysClosed)
{
    auto pSettings = std::make_unique<TAppSettings>();
    // Q: has no mapping, so both the asked-for folder and the temp fallback fail.
    pSettings->SetTempFolder(QStringLiteral("Q:\\nowhere"));
    SetAppSettings(std::move(pSettings));
    TLog log;
    try {
        log.Initialize(QStringLiteral("Q:\\logs\\run.log"));
        FAIL() << "no error raised";
    } catch (const ELogError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("opening log file\r\nQ:\\nowhere\\run.")))
            << e.Message().toStdString();
        // The message starts with "opening log file", a CRLF, then the fallback path with a unique
        // part after "run.", and has exactly two CRLFs. Afterwards lines are dropped silently, but
        // FileOpen raises again.
        EXPECT_EQ(e.Message().count(QStringLiteral("\r\n")), 2);
    }
    log.AddLogLine(QStringLiteral("dropped")); // closed: no error
    EXPECT_THROW(log.FileOpen(), ELogError);
}

TEST_F(LogTest, MainLogNameLocationAndLifetime)
{
    EXPECT_FALSE(MainLogExists());
    // The main log is created on first request. It is the TLog instance, of type ltMainGui, with
    // levels 0x0007. Its file in the temp folder is named from its start time as
    // yyyyMMddHHmmss.log.
    TLog *pLog = GetMainLog();
    ASSERT_TRUE(MainLogExists());
    EXPECT_EQ(pLog, TLog::GetInstance());
    EXPECT_EQ(pLog->LogType(), ltMainGui);
    EXPECT_EQ(pLog->LogLevels(), TLogLevels(0x0007));
    const QString strName = pLog->LogStartTime().toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".log");
    EXPECT_EQ(pLog->LogFilePath(), QStringLiteral("C:\\Temp\\") + strName);
    EXPECT_TRUE(QFile::exists(Native(QStringLiteral("Temp/") + strName)));

    // Freeing the object also forgets the program's log, which was the same
    // object.
    TLog::FreeClassInstance();
    EXPECT_FALSE(MainLogExists());
}

TEST_F(LogTest, SystemDetailsBlock)
{
    auto pLog = OpenLog(QStringLiteral("s.log"), DefaultLogLevels);
    pLog->AddSystemDetails();
    pLog->SetLogType(ltService);
    pLog->AddSystemDetails();

    const QStringList lines = Lines(Native(QStringLiteral("s.log")));
    // Each call writes a block that ends with an empty line, so the lines up to the first empty
    // one belong to the GUI block.
    const qsizetype nSplit = lines.indexOf(QString()) + 1;
    ASSERT_GT(nSplit, 0);
    const QStringList gui = lines.mid(0, nSplit), service = lines.mid(nSplit);
    const char *const patterns[] = {
        "^\\[.+\\] Operating system: .+$",
        "^   Processor\\[0\\] : ",
        "^   Physical memory \\(free/total\\) :  \\d+ MB/[1-9]\\d* MB$",
        "^   Display \\(res/color/DPI\\) : \\d+X\\d+/\\d+ bit/\\d+$",
        "^   System font \\(name/height/size/charset\\) : .*/-?\\d+/\\d+/\\d+$",
        "^   User : .+\\\\.+$",
        "^   Admin/BkPriv/RePriv : (True|False)/(True|False)/(True|False)$",
        "^   IsWOW64 : (True|False)$",
        "^   Locale : .+$",
    };
    // One line per processor; the first stands for them all.
    QStringList block = gui;
    // Only Processor[0] is kept, so the patterns line up whatever the processor count.
    block.removeIf([](const QString &p_strLine) {
        return p_strLine.startsWith(QStringLiteral("   Processor[")) &&
               !p_strLine.startsWith(QStringLiteral("   Processor[0]"));
    });
    const qsizetype nLine = std::size(patterns);
    ASSERT_GT(block.size(), nLine);
    for (qsizetype i = 0; i < nLine; ++i)
        EXPECT_TRUE(QRegularExpression(QLatin1String(patterns[i])).match(block[i]).hasMatch())
            << patterns[i] << " / " << block[i].toStdString();
    EXPECT_EQ(block.mid(nLine), QStringList({QStringLiteral("   Installed antiviruses:"),
                                           QStringLiteral("      No antivirus detected"), QString()}));
    // After the nine patterned lines, the GUI block adds an antivirus header, a "none found" line
    // and the empty line. The service block lacks the first two of these.
    EXPECT_EQ(service.size(), gui.size() - 2) << "a service's block lists no antivirus products";
    EXPECT_EQ(service.last(), QString());
}

TEST(LogTypes, Suffixes)
{
    const struct {
        int nType;
        const char *szSuffix;
    } cases[] = {
        {ltService, ""},          {ltMainGui, ""},        {ltBackup, ".backup"},     {ltTest, ".test"},
        {ltRestore, ".restore"},  {ltCleanup, ".cleanup"}, {ltSchedStarter, ""},     {ltTagBackup, ".tagbackup"},
        {ltStatistics, ".statistics"}, {ltTagCleanup, ".tagcleanup"}, {ltTagTest, ".tagtest"},
        {ltTagRestore, ".tagrestore"}, {ltShutdownMonitor, ""},      {15, ""},   {-1, ""}, {255, ""},
    };
    // Types with no suffix, and the values 15, -1 and 255 outside the list, all give an empty
    // suffix.
    for (const auto &c : cases)
        EXPECT_EQ(GetLogTypeSuffix(c.nType), QLatin1String(c.szSuffix)) << c.nType;
}

class DebugSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f_dir.isValid());
        // F: points at the folder holding the test fixtures, so the ini file is read from it.
        win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(f_dir.path())},
                            {QLatin1Char('F'), QFile::encodeName(testsupport::fixture(QStringLiteral("services/log")))}});
    }
    void TearDown() override
    {
        SetDebugOutputSwitch(false);
        win::ResetDriveTable();
        // This turns the debug output switch off and restores the default host roots, so later
        // tests do not read the fake process folder.
        win::SetHostRoots(win::HostRoots());
    }
    testsupport::TempDir f_dir;
};

TEST_F(DebugSettingsTest, ExceptionsIniSwitches)
{
    LoadDebugLogSettingsFrom(QStringLiteral("F:\\Exceptions.ini"));
    // Aws is on although AmazonLogActive is false; "yes" is no true value.
    EXPECT_EQ(DebugLogLevels(), TLogLevels(LogLevelBit(llAws) | LogLevelBit(llSQL) | LogLevelBit(llUSN)));
    EXPECT_TRUE(DebugOutputSwitch());
    EXPECT_TRUE(DebugForceJournal());

    // Loading a file that does not exist clears every setting left by the previous load.
    LoadDebugLogSettingsFrom(QStringLiteral("C:\\Exceptions.ini")); // missing: everything off
    EXPECT_EQ(DebugLogLevels(), TLogLevels(0));
    EXPECT_FALSE(DebugOutputSwitch());
    EXPECT_FALSE(DebugForceJournal());
}

TEST_F(DebugSettingsTest, WriteDebugOutputFollowsTheSwitch)
{
    QStringList seen;
    win::SetDebugOutputSink([&](const QString &p_strText) { seen << p_strText; });
    WriteDebugOutput(QStringLiteral("off"));
    SetDebugOutputSwitch(true);
    WriteDebugOutput(QStringLiteral("on"));
    win::SetDebugOutputSink({});
    // The sink gets only text written while the switch is on. It is cleared before the check so
    // nothing more reaches seen.
    EXPECT_EQ(seen, QStringList({QStringLiteral("on")}));
}

TEST_F(DebugSettingsTest, PrivilegesFromEffectiveCapabilities)
{
    QDir(f_dir.path()).mkpath(QStringLiteral("self"));
    win::HostRoots roots;
    roots.proc = f_dir.path();
    // Pointing the proc root at the temporary folder makes the privilege check read self/status
    // from there.
    win::SetHostRoots(roots);
    const struct {
        const char *szCapEff;
        bool bBackup;
        bool bRestore;
    } cases[] = {
        {"0000000000000000", false, false},
        {"0000000000000004", true, false},
        {"0000000000000002", false, true},
        {"000001ffffffffff", true, true},
    };
    for (const auto &c : cases) {
        writeFile(f_dir.path() + QStringLiteral("/self/status"),
                  QByteArray("Name:\tquorvex\nCapInh:\t0000000000000000\nCapEff:\t") + c.szCapEff + "\n");
        // Each case rewrites the CapEff mask, and the expected backup and restore results follow
        // from it. The fullest mask grants both, and the shutdown privilege is false for every
        // mask.
        EXPECT_EQ(ProcessHasPrivilege(QStringLiteral("SeBackupPrivilege")), c.bBackup) << c.szCapEff;
        EXPECT_EQ(ProcessHasPrivilege(QStringLiteral("SeRestorePrivilege")), c.bRestore) << c.szCapEff;
        EXPECT_FALSE(ProcessHasPrivilege(QStringLiteral("SeShutdownPrivilege")));
    }
}

} // namespace

// The hive store and the registry functions, on a copy of a small prefix.
#include "platform/Registry.h"
#include "platform/RegistryApi.h"
#include "platform/RegistryHive.h"
#include "platform/WinError.h"
#include "platform/RegistryTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace win;
using testsupport::fixture;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::utf16z;

namespace {

// Fixture over a fresh copy of the small prefix. On top of the base teardown it clears the server
// lock path override, so a test that points the registry at its own lock file leaves no override
// behind for the next test.
class RegistryTest : public registrytest::PrefixTest
{
protected:
    // The lock override is reset before the base teardown restores the default registry folder and
    // removes the fault hook.
    void TearDown() override
    {
        reg::SetServerLockPathForTesting(QString());
        PrefixTest::TearDown();
    }
    // Joins a bare file name onto the temporary folder that holds the copied hive files
    // (system.reg, user.reg, userdef.reg), with a '/' between them.
    QString Path(const char *name) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(name); }
};

// Another process holding a write lock on a file, as a running server
// holds its lock: a child of this one that takes the lock, says on a pipe
// whether it got it, and keeps it until the pipe to it closes, which also
// happens when this process ends. The constructor returns once the child
// has answered or died, however long that takes on a busy machine.
class LockHolder
{
public:
    // Uses two pipes. The child sends its answer back on "answer", and the parent's write end of
    // "release" keeps the child alive. If either pipe cannot be made, the constructor returns with
    // no child and m_holds false, so Holds() reports the failure instead of blocking.
    explicit LockHolder(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        int answer[2], release[2];
        if (::pipe2(answer, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(answer[0]);
            ::close(answer[1]);
            return;
        }
        // If fork fails, m_child is -1. The parent still closes its pipe ends, the read loop below
        // is skipped because of the m_child > 0 test, n stays -1, and Holds() is false.
        m_child = ::fork();
        if (m_child == 0) {
            // The test process has threads: the child makes system calls only.
            ::close(answer[0]);
            ::close(release[1]);
            // The file is opened read-write because an F_WRLCK lock needs write access. F_SETLK
            // does not wait, and zeroed l_start and l_len cover the whole file. POSIX record locks
            // belong to a process, so only a lock held by a different process conflicts with the
            // registry code running in this one.
            const int fd = ::open(native.constData(), O_RDWR);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            const char got = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
            (void)!::write(answer[1], &got, 1);
            // The child blocks here until every write end of "release" is closed, at which point
            // read returns 0. An EINTR restarts the wait. _exit then ends the child without
            // running the parent's copied exit handlers.
            char c;
            while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(answer[1]);
        ::close(release[0]);
        // Only the write end of "release" is kept. Closing it is the signal for the child to exit.
        m_release = release[1];
        // If the child dies before writing, read returns 0 (end of file), because both copies of
        // answer[1] are closed by then. With n equal to 0, m_holds ends up false rather than the
        // read hanging.
        char got = 0;
        ssize_t n = -1;
        while (m_child > 0 && (n = ::read(answer[0], &got, 1)) < 0 && errno == EINTR) {
        }
        ::close(answer[0]);
        m_holds = n == 1 && got == 'y';
    }
    // The release pipe must be closed before waitpid. Waiting first would hang, because the child
    // only exits once its read sees end of file.
    ~LockHolder()
    {
        if (m_release >= 0)
            ::close(m_release);
        int status = 0;
        if (m_child > 0)
            while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
            }
    }
    // Copies are deleted so that the release descriptor is closed, and the child reaped, exactly
    // once.
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool Holds() const { return m_holds; }

private:
    pid_t m_child = -1;
    // Write end of the release pipe, or -1 when no pipe was made.
    int m_release = -1;
    bool m_holds = false;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On failure the failure is recorded, and the returned handle is whatever RegOpenKeyEx left
// in h.
HKEY Open(HKEY root, const QString &path, uint32_t sam = KEY_READ)
{
    HKEY h = 0;
    EXPECT_EQ(RegOpenKeyEx(root, path, 0, sam, &h), ERROR_SUCCESS) << path.toStdString();
    return h;
}

// Returns the value's bytes and, if asked, its type through the pointer. A failed query is
// recorded as a test failure and yields whatever data held.
QByteArray Query(HKEY h, const QString &name, uint32_t *type = nullptr)
{
    QByteArray data;
    EXPECT_EQ(RegQueryValueEx(h, name, type, &data, nullptr), ERROR_SUCCESS) << name.toStdString();
    return data;
}

// Enumerates from index 0 and stops at the first result other than ERROR_SUCCESS, so an error ends
// the list the same way ERROR_NO_MORE_ITEMS does.
QStringList SubKeys(HKEY h)
{
    QStringList names;
    QString name;
    for (uint32_t i = 0; RegEnumKeyEx(h, i, &name, nullptr) == ERROR_SUCCESS; ++i)
        names << name;
    return names;
}

} // namespace

// The fixture's three hives must save to exactly the bytes they were read from.
TEST(RegistryHiveTest, WineHivesRoundTripByteForByte)
{
    for (const char *name : {"system.reg", "user.reg", "userdef.reg"}) {
        const QByteArray bytes = readFile(fixture(QStringLiteral("registry/prefix/") + QLatin1String(name)));
        reg::RegHive hive;
        ASSERT_TRUE(hive.Parse(bytes, 0)) << name;
        EXPECT_EQ(hive.Serialize(), bytes) << name;
    }
}

// Each case stores one value "v" under key "K" of an empty hive stamped with TicksFrom1601To1970.
// It then checks the two lines the value's key ends with, and reads the text back. Data with no
// exact text form falls back to hex(type): an odd-length or unterminated REG_SZ, or a REG_DWORD
// that is not 4 bytes. An unknown type is written as its hex number.
TEST(RegistryHiveTest, WriterFollowsTheFileRules)
{
    struct Case
    {
        uint32_t type;
        QByteArray data;
        const char *line;
    } cases[] = {
        {REG_SZ, utf16z(QStringLiteral("a\"b\\c")), "\"v\"=\"a\\\"b\\\\c\"\n"},
        {REG_SZ, QByteArray("a\0b", 3), "\"v\"=hex(1):61,00,62\n"},     // odd length: no text form
        {REG_SZ, QByteArray("a\0", 2), "\"v\"=hex(1):61,00\n"},         // not terminated
        {REG_EXPAND_SZ, utf16z(QStringLiteral("%x%")), "\"v\"=str(2):\"%x%\"\n"},
        {REG_DWORD, QByteArray("\x1f\0\0\0", 4), "\"v\"=dword:0000001f\n"},
        {REG_DWORD, QByteArray("\x1f\0", 2), "\"v\"=hex(4):1f,00\n"},
        {REG_BINARY, QByteArray(), "\"v\"=hex:\n"},
        {0x12345678u, QByteArray("\1", 1), "\"v\"=hex(12345678):01\n"},
        {REG_SZ, utf16z(QString(QChar(0x4e2d)) + QStringLiteral("1") + QChar(1) + QStringLiteral("2")),
         "\"v\"=\"\\x4e2d1\\0012\"\n"},
    };
    for (const Case &c : cases) {
        // A fresh hive per case keeps each saved text down to the single key, so endsWith sees
        // that case's lines only.
        reg::RegHive hive = reg::RegHive::CreateEmpty(QStringLiteral("\\Machine"), 0);
        hive.root->AddSubkey(QStringLiteral("K"), reg::TicksFrom1601To1970)->SetValue(QStringLiteral("v"), c.type, c.data);
        const QByteArray text = hive.Serialize();
        EXPECT_TRUE(text.endsWith(QByteArray(QByteArray("#time=19db1ded53e8000\n") + c.line))) << c.line << "\n" << text.constData();
        reg::RegHive back;
        ASSERT_TRUE(back.Parse(text, 0));
        // Looks up "k" and "V" although "K" and "v" were stored, so the round trip also checks
        // that key and value lookup ignore case.
        const reg::RegValue *v = back.root->FindSubkey(QStringLiteral("k"))->FindValue(QStringLiteral("V"));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, c.type) << c.line;
        EXPECT_EQ(v->data, c.data) << c.line;
    }

    // A name may end in a zero: unlike the terminator of a text it is kept.
    const QString zeroEnded = QStringLiteral("n") + QChar(0);
    reg::RegHive hive = reg::RegHive::CreateEmpty(QStringLiteral("\\Machine"), 0);
    hive.root->AddSubkey(zeroEnded, 0)->SetValue(zeroEnded, REG_SZ, utf16z(QStringLiteral("t")));
    const QByteArray text = hive.Serialize();
    // The zero code unit at the end of the name shows up as a \0 escape, both in the key header
    // and in the value name.
    EXPECT_TRUE(text.contains("\n[n\\0] ") && text.contains("\n\"n\\0\"=\"t\"\n")) << text.constData();
    reg::RegHive back;
    ASSERT_TRUE(back.Parse(text, 0));
    ASSERT_NE(back.root->FindSubkey(zeroEnded), nullptr);
    EXPECT_NE(back.root->FindSubkey(zeroEnded)->FindValue(zeroEnded), nullptr);
}

TEST(RegistryHiveTest, RejectsAFileWithoutTheFormatLine)
{
    reg::RegHive hive;
    QString error;
    EXPECT_FALSE(hive.Parse("REGEDIT4\n", 0, &error));
    EXPECT_TRUE(error.contains(QLatin1String("line 1")));
}

namespace {
// Builds one key header with depth components. In the file a separator is a doubled backslash,
// written "\\\\" in C++. For example, depth 3 gives [k\\k\\k] 0.
QByteArray NestedKeyLine(int depth)
{
    QByteArray path = "k";
    for (int i = 1; i < depth; ++i)
        path += "\\\\k";
    return "[" + path + "] 0\n";
}
} // namespace

// Times past every range saturate; a key deeper than the store allows makes
// the file refused, the hive keeping what it held.
TEST(RegistryHiveTest, HostileFilesAreBoundedOrRefused)
{
    const QByteArray head = "WINE REGISTRY Version 2\n";
    struct Case
    {
        const char *what;
        QByteArray body;
        const char *error;  // nullptr: the file reads
        QByteArray written; // part of what it is saved as
    } cases[] = {
        {"huge seconds", "[K] 99999999999999999999999999\n\"v\"=dword:00000001\n", nullptr, "\n\"v\"=dword:00000001\n"},
        {"huge #time", "[K] 0\n#time=fffffffffffffffffffffffff\n", nullptr, "\n#time=7fffffffffffffff\n"},
        {"#time of the sign bit", "[K] 0\n#time=8000000000000000\n", nullptr, "\n#time=7fffffffffffffff\n"},
        {"512 levels", NestedKeyLine(512), nullptr, "\\\\k] 0\n"},
        {"513 levels", NestedKeyLine(513), "line 2: key nested deeper than 512 levels", ""},
        {"100,000 levels", "[A] 0\n" + NestedKeyLine(100000), "line 3: key nested deeper than 512 levels", ""},
    };
    for (const Case &c : cases) {
        // The hive already holds "Before". A refused file must leave it there, showing that a
        // failed Parse does not disturb what the hive held.
        reg::RegHive hive = reg::RegHive::CreateEmpty(QStringLiteral("\\Machine"), 0);
        hive.root->AddSubkey(QStringLiteral("Before"), 0);
        QString error;
        EXPECT_EQ(hive.Parse(head + c.body, 0, &error), c.error == nullptr) << c.what;
        if (c.error) {
            EXPECT_EQ(error, QLatin1String(c.error)) << c.what;
            EXPECT_NE(hive.root->FindSubkey(QStringLiteral("Before")), nullptr) << c.what;
            continue;
        }
        // A file that reads must save to text containing the expected fragment, and that text must
        // read back to the same text.
        const QByteArray text = hive.Serialize();
        EXPECT_TRUE(text.contains(c.written)) << c.what << "\n" << text.left(300).constData();
        reg::RegHive again;
        ASSERT_TRUE(again.Parse(text, 0)) << c.what;
        EXPECT_EQ(again.Serialize(), text) << c.what;
    }

    // A branch built deeper by hand is still written and freed without
    // recursion; reading it back is refused.
    reg::RegHive deep = reg::RegHive::CreateEmpty(QStringLiteral("\\Machine"), 0);
    // A chain of 100000 keys is made with AddSubkey, far past what Parse accepts, to show that
    // Serialize and freeing still cope with it.
    reg::RegKey *k = deep.root.get();
    for (int i = 0; i < 100000; ++i)
        k = k->AddSubkey(QStringLiteral("k"), 0);
    k->SetValue(QStringLiteral("v"), REG_BINARY, QByteArray(1, 'x'));
    const QByteArray text = deep.Serialize();
    EXPECT_TRUE(text.endsWith("\\\\k] 1240428288\n#time=000000000\n\"v\"=hex:78\n"));
    QString error;
    EXPECT_FALSE(reg::RegHive().Parse(text, 0, &error));
    // Reading the saved deep branch back fails with the same depth error as a hand-written file.
    EXPECT_EQ(error, QStringLiteral("line 6: key nested deeper than 512 levels"));
    // The chain is detached from the root through RemoveSubkey before the hive goes out of scope.
    deep.root->RemoveSubkey(QStringLiteral("k"));
}

// A hive as Wine itself makes one, fresh from wineboot, saves back unchanged.
TEST(RegistryHiveTest, WineMadeHivesRoundTripByteForByte)
{
    // WineBootPrefix builds its prefix once per test process, so only the first test that asks
    // pays for wineboot.
    if (!registrytest::WineInstalled())
        GTEST_SKIP() << "wine is not installed";
    QString reason;
    const QString prefix = registrytest::WineBootPrefix(&reason);
    ASSERT_FALSE(prefix.isEmpty()) << reason.toStdString();
    for (const char *name : {"system.reg", "user.reg", "userdef.reg"}) {
        const QByteArray bytes = readFile(prefix + QLatin1Char('/') + QLatin1String(name));
        reg::RegHive hive;
        ASSERT_TRUE(hive.Parse(bytes, 0)) << name;
        const QByteArray back = hive.Serialize();
        if (back == bytes)
            continue;
        // Finds the first differing byte, or the end of the shorter text. Both texts are then
        // printed from 200 bytes before it, clamped at 0, for 400 bytes.
        qsizetype at = 0;
        while (at < back.size() && at < bytes.size() && back[at] == bytes[at])
            ++at;
        const qsizetype from = std::max<qsizetype>(0, at - 200);
        ADD_FAILURE() << name << " differs at byte " << at << "\nWine:\n" << bytes.mid(from, 400).constData()
                      << "\nours:\n" << back.mid(from, 400).constData();
    }
}

// Reads the fixture's value kinds through HKLM. Expected strings include the UTF-16 terminator
// added by utf16z. Multi is "a" and "b" each as UTF-16 plus a terminator, then a final terminator:
// 2+2+2+2+2 = 10 bytes. Big holds a QWORD's bytes in file order. Empty is REG_NONE with no data,
// and the empty name reads the default value.
TEST_F(RegistryTest, ReadsEveryValueKindOfTheHive)
{
    const HKEY h = Open(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Quorvex\\Test"));
    uint32_t type = 0;
    EXPECT_EQ(Query(h, QStringLiteral("Esc")), utf16z(QStringLiteral("tab\there \"q\" back\\slash ") + QChar(1) +
                                                      QStringLiteral("7") + QChar(2) + QStringLiteral(" ") + QChar(27)));
    EXPECT_EQ(Query(h, QStringLiteral("Uni")), utf16z(QStringLiteral("caf\u00e9 \u4e2d\u00e9a")));
    EXPECT_EQ(Query(h, QStringLiteral("Multi"), &type), QByteArray("a\0\0\0b\0\0\0\0\0", 10));
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(Query(h, QStringLiteral("Big"), &type), QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(Query(h, QStringLiteral("Blob")).size(), 40);
    EXPECT_EQ(Query(h, QStringLiteral("Lines")), utf16z(QStringLiteral("one\r\ntwo")));
    EXPECT_EQ(Query(h, QStringLiteral("Empty"), &type), QByteArray());
    EXPECT_EQ(type, REG_NONE);
    EXPECT_EQ(Query(h, QStringLiteral("quote\"name")), utf16z(QStringLiteral("v")));
    EXPECT_EQ(Query(h, QStringLiteral("")), utf16z(QStringLiteral("default")));

    RegKeyInfo info;
    ASSERT_EQ(RegQueryInfoKey(h, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.SubKeys, 2u);
    EXPECT_EQ(info.Values, 15u);
    // The longest value name is counted in characters without a terminator. "quote"name" has 10.
    EXPECT_EQ(info.MaxValueNameLen, 10u); // Quote"Name
    // Esc counts 30 UTF-16 units with its terminator, and 30 × 2 = 60 bytes. That is the longest
    // data among the key's values.
    EXPECT_EQ(info.MaxValueLen, 60u); // Esc
    EXPECT_EQ(info.LastWriteTime, 0x1da1747c8cf59ffLL);
    RegCloseKey(h);
}

// Creates five subkeys, plus five 5-byte values with the same names under the same key, so keys
// and values share one sort order.
TEST_F(RegistryTest, EnumerationIsSortedAndSizesFollowTheSystemRules)
{
    HKEY h = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, QStringLiteral("Software\\Order"), 0, KEY_ALL_ACCESS, &h), 0u);
    for (const char *name : {"b", "A", "_", "c", "B2"}) {
        HKEY k = 0;
        ASSERT_EQ(RegCreateKeyEx(h, QLatin1String(name), 0, KEY_ALL_ACCESS, &k), 0u);
        RegCloseKey(k);
        ASSERT_EQ(RegSetValueEx(h, QLatin1String(name), REG_BINARY, QByteArray(5, 'x')), 0u);
    }
    // Lower-cased code units, as Wine orders them: "_" (0x5F) sorts before
    // the letters.
    EXPECT_EQ(SubKeys(h), QStringList({"_", "A", "b", "B2", "c"}));
    uint32_t disposition = 0;
    HKEY again = 0;
    // Creating "C" when "c" exists opens the existing key and reports so through the disposition.
    ASSERT_EQ(RegCreateKeyEx(h, QStringLiteral("C"), 0, KEY_READ, &again, &disposition), 0u);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(again);
    EXPECT_EQ(SubKeys(h).at(4), QStringLiteral("c")); // case preserved

    QString name;
    // Index 3 in the order _, A, b, B2, c is "B2". cch counts the terminator, so 2 is too small.
    uint32_t cch = 2, cb = 4, type = 0;
    QByteArray data;
    EXPECT_EQ(RegEnumValue(h, 3, &name, &cch, &type, &data, &cb), ERROR_MORE_DATA); // "B2" needs 3
    cch = 3;
    // With the name fitting, a 4-byte data buffer is still short of the 5 bytes stored. The call
    // reports the needed size in cb and the name length, without terminator, in cch.
    EXPECT_EQ(RegEnumValue(h, 3, &name, &cch, &type, &data, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 5u);
    EXPECT_EQ(cch, 2u);
    cch = 3;
    cb = 5;
    EXPECT_EQ(RegEnumValue(h, 3, &name, &cch, &type, &data, &cb), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("B2"));
    // Index 5 is one past the last entry, and the same code is left as the last error.
    EXPECT_EQ(RegEnumValue(h, 5, &name, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyEx(h, 5, &name, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

    // Positions follow every change between two enumeration calls.
    auto valueAt = [&](uint32_t i) {
        QString n;
        // Any failure, including running past the end, shows as "-".
        return RegEnumValue(h, i, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS ? n : QStringLiteral("-");
    };
    EXPECT_EQ(valueAt(1), QStringLiteral("A"));
    // After "A" is deleted, index 1 moves to "b". The new "a0" sorts between "_" and "b" and takes
    // index 1.
    ASSERT_EQ(RegDeleteValue(h, QStringLiteral("A")), 0u);
    EXPECT_EQ(valueAt(1), QStringLiteral("b"));
    ASSERT_EQ(RegSetValueEx(h, QStringLiteral("a0"), REG_BINARY, QByteArray()), 0u);
    EXPECT_EQ(valueAt(1), QStringLiteral("a0"));
    // "A0" matches "a0" regardless of case, so the value is replaced instead of added. The count
    // stays at 5 and index 5 is still past the end.
    ASSERT_EQ(RegSetValueEx(h, QStringLiteral("A0"), REG_DWORD, QByteArray(4, 0)), 0u); // same name
    EXPECT_EQ(valueAt(5), QStringLiteral("-"));
    RegCloseKey(h);
}

TEST_F(RegistryTest, PredefinedRootsMapOntoTheHives)
{
    // The default value of ".txt" is read through HKEY_CLASSES_ROOT.
    HKEY h = Open(HKEY_CLASSES_ROOT, QStringLiteral(".txt"));
    EXPECT_EQ(Query(h, QString()), utf16z(QStringLiteral("txtfile")));
    RegCloseKey(h);

    // HKEY_CURRENT_CONFIG goes through the CurrentControlSet link.
    h = Open(HKEY_CURRENT_CONFIG, QStringLiteral("Software"));
    EXPECT_EQ(Query(h, QStringLiteral("Cfg")), QByteArray("\1\0\0\0", 4));
    RegCloseKey(h);

    // HKEY_USERS lists the default profile and the user's SID key. ".DEFAULT" opens that same
    // profile regardless of case.
    h = Open(HKEY_USERS, QString());
    EXPECT_EQ(SubKeys(h), QStringList({".Default", "S-1-5-21-0-0-0-1000"}));
    RegCloseKey(h);
    h = Open(HKEY_USERS, QStringLiteral("S-1-5-21-0-0-0-1000\\Software\\Quorvex\\Test"));
    EXPECT_EQ(Query(h, QStringLiteral("Name")), utf16z(QStringLiteral("Alice")));
    RegCloseKey(h);
    h = Open(HKEY_USERS, QStringLiteral(".DEFAULT\\Control Panel\\Desktop"));
    RegCloseKey(h);

    // These two roots enumerate empty and refuse both value writes and key creation.
    for (HKEY root : {HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA}) {
        EXPECT_TRUE(SubKeys(root).isEmpty());
        EXPECT_EQ(RegSetValueEx(root, QStringLiteral("x"), REG_SZ, utf16z(QStringLiteral("1"))), ERROR_ACCESS_DENIED);
        HKEY k = 0;
        EXPECT_EQ(RegCreateKeyEx(root, QStringLiteral("x"), 0, KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(RegDeleteKey(HKEY_USERS, QStringLiteral(".Default")), ERROR_ACCESS_DENIED);

    // A remote machine name is refused with ERROR_BAD_NETPATH. An empty name yields the local root
    // handle itself.
    HKEY remote = 0;
    EXPECT_EQ(RegConnectRegistry(QStringLiteral("\\\\server"), HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
    EXPECT_EQ(RegConnectRegistry(QString(), HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
    EXPECT_EQ(remote, HKEY_LOCAL_MACHINE);
}

TEST_F(RegistryTest, CyclicLinksAndDeepPathsAreBounded)
{
    // The link target is the parent of the link key, so every extra "Self" in a path takes one
    // more hop back to Software\Loop.
    const QString link = QStringLiteral("\\Registry\\Machine\\Software\\Loop");
    writeFile(Path("system.reg"),
              "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n[Software\\\\Loop\\\\Self] 0\n#link\n"
              "\"SymbolicLinkValue\"=hex(6):" +
                  [&] {
                      // The link data is the UTF-16 bytes of the target, with no terminator,
                      // written as two-digit lower-case hex bytes separated by commas. chop
                      // removes the trailing comma.
                      QByteArray hex;
                      const QByteArray d(reinterpret_cast<const char *>(link.utf16()), link.size() * 2);
                      for (char c : d)
                          hex += QByteArray::number(uchar(c), 16).rightJustified(2, '0') + ',';
                      hex.chop(1);
                      return hex;
                  }() + "\n");
    // Setting the folder again reloads the hives from the file just written.
    reg::SetRegistryFolder(m_dir.path());
    HKEY h = 0;
    QString path = QStringLiteral("Software\\Loop");
    // Paths with up to REG_MAX_LINK_HOPS links resolve, and each lands on Loop again, which lists
    // "Self". One more hop fails with ERROR_CANT_RESOLVE_FILENAME.
    for (int i = 1; i <= REG_MAX_LINK_HOPS; ++i) {
        path += QStringLiteral("\\Self");
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &h), ERROR_SUCCESS) << i;
        EXPECT_EQ(SubKeys(h), QStringList({"Self"}));
        RegCloseKey(h);
    }
    path += QStringLiteral("\\Self");
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &h), ERROR_CANT_RESOLVE_FILENAME);

    QString deep;
    // REG_MAX_DEPTH + 1 components of two characters each ("k\"), one level more than allowed.
    for (int i = 0; i <= REG_MAX_DEPTH; ++i)
        deep += QStringLiteral("k\\");
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, deep, 0, KEY_ALL_ACCESS, &h), ERROR_INVALID_PARAMETER);
    // The bound holds from the hive's root, also for paths relative to a
    // deep key: 300 + 212 levels can be made, one more cannot.
    HKEY mid = 0, bottom = 0, below = 0;
    // left(2 * n) takes exactly n components, since each is two characters long. So 600 characters
    // give 300 levels, and 424 give 212 more below them.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, deep.left(2 * 300), 0, KEY_ALL_ACCESS, &mid), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyEx(mid, deep.left(2 * 212), 0, KEY_ALL_ACCESS, &bottom), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyEx(bottom, QStringLiteral("k"), 0, KEY_ALL_ACCESS, &below), ERROR_INVALID_PARAMETER);
    RegCloseKey(bottom);
    RegCloseKey(mid);
    // Closing the last handles wrote user.reg, and the nested keys appear in it.
    EXPECT_TRUE(readFile(Path("user.reg")).contains("\\\\k] "));

    // A hive file nested deeper is served empty and never overwritten.
    QByteArray tooDeep = "WINE REGISTRY Version 2\n[k";
    for (int i = 0; i < 100000; ++i)
        tooDeep += "\\\\k";
    tooDeep += "] 0\n";
    writeFile(Path("userdef.reg"), tooDeep);
    reg::SetRegistryFolder(m_dir.path());
    h = Open(HKEY_USERS, QStringLiteral(".Default"));
    EXPECT_TRUE(SubKeys(h).isEmpty());
    RegCloseKey(h);
    // The hive that failed to load refuses writes, and FlushAll leaves the file byte for byte as
    // it was.
    EXPECT_EQ(RegCreateKeyEx(HKEY_USERS, QStringLiteral(".Default\\x"), 0, KEY_ALL_ACCESS, &h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg::FlushAll(), ERROR_SUCCESS);
    EXPECT_EQ(readFile(Path("userdef.reg")), tooDeep);

    // Deleting a link deletes the link, not its target.
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Loop\\Self")), ERROR_SUCCESS);
    h = Open(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Loop"));
    EXPECT_TRUE(SubKeys(h).isEmpty());
    RegCloseKey(h);
}

TEST_F(RegistryTest, ChangesReachTheFileWhenTheLastHandleCloses)
{
    // Snapshot before any change, to show the file is not written while a handle is still open.
    const QByteArray before = readFile(Path("user.reg"));
    HKEY a = 0, b = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, QStringLiteral("Software\\New"), 0, KEY_ALL_ACCESS, &a), 0u);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, QStringLiteral("Environment"), 0, KEY_READ, &b), 0u);
    ASSERT_EQ(RegSetValueEx(a, QStringLiteral("v"), REG_SZ, utf16z(QStringLiteral("x"))), 0u);
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(readFile(Path("user.reg")), before); // one handle still open
    EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
    const QByteArray after = readFile(Path("user.reg"));
    // The saved file starts with the old text up to the first "\n[Software", so everything before
    // that point is unchanged. system.reg, which was not touched, stays identical to the fixture.
    EXPECT_TRUE(after.startsWith(before.left(before.indexOf("\n[Software"))));
    EXPECT_TRUE(after.contains("\n[Software\\\\New] "));
    EXPECT_TRUE(after.contains("\n\"v\"=\"x\"\n"));
    EXPECT_EQ(readFile(Path("system.reg")), readFile(fixture(QStringLiteral("registry/prefix/system.reg"))));

    // A missing hive is created with the format's header on first write.
    QFile::remove(Path("userdef.reg"));
    reg::SetRegistryFolder(m_dir.path());
    HKEY d = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_USERS, QStringLiteral(".Default\\Software"), 0, KEY_ALL_ACCESS, &d), 0u);
    RegCloseKey(d);
    EXPECT_TRUE(readFile(Path("userdef.reg"))
                    .startsWith("WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\.Default\n\n#arch=win64\n\n"
                                "[Software] "));
}

// The file is changed on disk after the hive was loaded. Saving on close then fails with
// ERROR_CANTWRITE, and the file keeps the outside change.
TEST_F(RegistryTest, RefusesToReplaceAHiveChangedOnDisk)
{
    HKEY h = Open(HKEY_CURRENT_USER, QStringLiteral("Environment"), KEY_ALL_ACCESS);
    const QByteArray other = readFile(Path("user.reg")) + "\n[Other] 0\n#time=0\n";
    writeFile(Path("user.reg"), other);
    ASSERT_EQ(RegSetValueEx(h, QStringLiteral("x"), REG_SZ, utf16z(QStringLiteral("1"))), 0u);
    EXPECT_EQ(RegCloseKey(h), ERROR_CANTWRITE);
    EXPECT_EQ(readFile(Path("user.reg")), other);
}

TEST_F(RegistryTest, ARunningWineServerMakesTheHivesReadOnly)
{
    const QString lock = Path("lock");
    writeFile(lock, QByteArray());
    // The lock is taken by the child process before the registry looks at it. The override is put
    // in place before the registry folder is set again.
    const LockHolder server(lock);
    ASSERT_TRUE(server.Holds());
    reg::SetServerLockPathForTesting(lock);
    reg::SetRegistryFolder(m_dir.path());
    EXPECT_TRUE(reg::IsReadOnly());
    HKEY h = Open(HKEY_CURRENT_USER, QStringLiteral("Environment"), KEY_ALL_ACCESS);
    // Writes are refused while reads still work, and the TEMP value keeps its content.
    EXPECT_EQ(RegSetValueEx(h, QStringLiteral("x"), REG_SZ, utf16z(QStringLiteral("1"))), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Query(h, QStringLiteral("TEMP")).isEmpty());
    RegCloseKey(h);
}

TEST_F(RegistryTest, DeletionAndTheFaultHook)
{
    // The handle to Sub stays open across the deletion, to see how it behaves afterwards.
    HKEY h = Open(HKEY_CURRENT_USER, QStringLiteral("Software\\Quorvex\\Test\\Sub"));
    // RegDeleteKey refuses a key that has subkeys. RegDeleteTree removes the whole branch.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, QStringLiteral("Software\\Quorvex\\Test")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, QStringLiteral("Software\\Quorvex\\Test")), ERROR_SUCCESS);
    // The still-open handle now reports ERROR_KEY_DELETED rather than reading stale data.
    EXPECT_EQ(RegQueryValueEx(h, QStringLiteral("s"), nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(h);
    HKEY k = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, QStringLiteral("Software\\Quorvex\\Test"), 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);

    // A nonzero return fails the operation with that code, and 0 lets it proceed. The key is
    // opened as "environment", yet the case-sensitive endsWith matches, so the hook is given the
    // path in the key's own case.
    reg::SetFaultHook([](const QString &path, reg::RegOperation op) -> uint32_t {
        if (op == reg::RegOperation::Open && path.endsWith(QLatin1String("\\Environment")))
            return ERROR_ACCESS_DENIED;
        return 0;
    });
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, QStringLiteral("environment"), 0, KEY_READ, &k), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    h = Open(HKEY_USERS, QStringLiteral(".Default"), KEY_READ);
    // The denial here comes from the KEY_READ access of the handle, because the hook only acts on
    // Open.
    EXPECT_EQ(RegSetValueEx(h, QStringLiteral("x"), REG_SZ, QByteArray()), ERROR_ACCESS_DENIED); // read-only handle
    RegCloseKey(h);
}

// TRegistry: a relative OpenKey extends CurrentPath, and a leading backslash starts again from the
// root key.
TEST_F(RegistryTest, RegistryObjectPathsAndTypedReads)
{
    TRegistry r;
    r.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenKey(QStringLiteral("Software\\Quorvex"), false));
    ASSERT_TRUE(r.OpenKey(QStringLiteral("Test"), false));
    EXPECT_EQ(r.CurrentPath(), QStringLiteral("Software\\Quorvex\\Test"));
    EXPECT_EQ(r.ReadString(QStringLiteral("Path")), QStringLiteral("C:\\a\"b"));
    // A missing value reads as an empty string. ReadInteger on a missing value throws, and
    // GetDataSize returns -1.
    EXPECT_EQ(r.ReadString(QStringLiteral("Missing")), QString());
    EXPECT_EQ(r.ReadInteger(QStringLiteral("Count")), 31);
    // Reading a non-string value as a string throws ERegistryException, with a message naming the
    // value.
    try {
        r.ReadString(QStringLiteral("Count"));
        ADD_FAILURE() << "no exception";
    } catch (const ERegistryException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid data type for 'Count'"));
    }
    EXPECT_THROW(r.ReadInteger(QStringLiteral("Missing")), ERegistryException);
    EXPECT_EQ(r.GetDataSize(QStringLiteral("Missing")), -1);
    QStringList names;
    r.GetKeyNames(names);
    EXPECT_EQ(names, QStringList({"Empty", "WithClass"}));
    ASSERT_TRUE(r.OpenKey(QStringLiteral("\\Software\\Classes"), false));
    EXPECT_EQ(r.CurrentPath(), QStringLiteral("Software\\Classes"));
    EXPECT_TRUE(r.KeyExists(QStringLiteral("txtfile\\DefaultIcon")));
    // A failed OpenKey keeps its error code in LastError. A failed RegistryConnect sets the
    // thread's last error.
    EXPECT_FALSE(r.OpenKey(QStringLiteral("NoSuch"), false));
    EXPECT_EQ(r.LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(r.RegistryConnect(QStringLiteral("\\\\far")));
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

/*
 * Exercises the file layer on Windows-style paths: decoding open modes into access, share and
 * disposition values, attribute letters, TFileInfo's text form and filling, error codes from
 * opening and creating files, share-mode conflicts, and drive substitution. The FileTypesDrives
 * fixture maps drives C: and D: through win::SetDriveTable onto two temporary folders, with a real
 * file tree on C: and a partial mirror on D:, so Windows paths resolve to host files. Substitution
 * tables are installed per test through UseTable; TearDown switches substitution off and shuts the
 * file layer down before clearing the drive table.
 */
#include "services/FileTypes.h"

#include "platform/PathMap.h"
#include "platform/PlatformErrors.h"
#include "platform/Stream.h"
#include "platform/WinError.h"
#include "services/GeneralizedDate.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Reads what a descriptor holds from its start, then closes it.
QByteArray ReadAndClose(int fd)
{
    // The rewind matters for descriptors just written through, whose offset sits after the written
    // bytes; reading stops at end of file or on the first error, and the descriptor is closed
    // either way.
    QByteArray data;
    char buf[256];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        data.append(buf, n);
    ::close(fd);
    return data;
}

// Two drives on temporary folders: C: with the real files, D: with a
// mirror of some of them.
class FileTypesDrives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f_C.isValid() && f_D.isValid());
        // Drive letters map to the host folders' encoded paths, so C:\data\a.txt names data/a.txt
        // inside the first temporary folder.
        win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(f_C.path())},
                            {QLatin1Char('D'), QFile::encodeName(f_D.path())}});
        QDir(f_C.path()).mkpath(QStringLiteral("data"));
        QDir(f_D.path()).mkpath(QStringLiteral("mirror/data"));
        writeFile(f_C.path() + QStringLiteral("/data/a.txt"), "orig");
        writeFile(f_D.path() + QStringLiteral("/mirror/data/a.txt"), "mirror");
        writeFile(f_C.path() + QStringLiteral("/data/only.txt"), "only");
    }
    void TearDown() override
    {
        SetDriveSubstitutionEnabled(false);
        FileTypesShutdown();
        win::ResetDriveTable();
    }
    // Each QStringList becomes the lines of one TDriveSubstitution entry, in order, so the entry
    // and line indices FindDriveSubstitution reports follow the list given here; the owning list
    // is handed over and substitution switched on.
    void UseTable(std::initializer_list<QStringList> p_Entries)
    {
        auto lst = std::make_unique<TCvList>(true);
        for (const QStringList &lines : p_Entries) {
            auto *pEntry = new TDriveSubstitution;
            pEntry->Lines().AddStrings(lines);
            lst->Add(pEntry);
        }
        SetDriveSubstitutions(std::move(lst));
        SetDriveSubstitutionEnabled(true);
    }
    // Host path of a file under C:'s folder, written with forward slashes, for checking files
    // directly.
    QString C(const char *p_pRel) const { return f_C.path() + QLatin1Char('/') + QLatin1String(p_pRel); }

    testsupport::TempDir f_C;
    testsupport::TempDir f_D;
};

TEST(FileTypes, DecodeFileModeTable)
{
    struct Case { uint16_t mode; bool ok; uint32_t access; uint32_t share; uint32_t disposition; };
    const Case cases[] = {
        {0x0042, true, 0xC0000000u, 3, CREATE_ALWAYS},
        {0x0014, true, 0x80000000u, 0, CREATE_NEW},
        {0x0000, true, GENERIC_READ, 0, CREATE_ALWAYS},
        {0x0021, true, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS},
        {0x0030, true, GENERIC_READ, FILE_SHARE_WRITE, CREATE_ALWAYS},
        {0xFF40, true, GENERIC_READ, 3, CREATE_ALWAYS}, // high byte plays no part
        {0x0003, false, 0, 0, 0},
        {0x0050, false, 0, 0, 0},
        {0x00F2, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Outputs start at 7 so that a rejected mode can be seen to leave all three untouched.
        uint32_t a = 7, s = 7, d = 7;
        EXPECT_EQ(DecodeFileMode(c.mode, a, s, d), c.ok) << std::hex << c.mode;
        if (c.ok) {
            EXPECT_EQ(a, c.access) << std::hex << c.mode;
            EXPECT_EQ(s, c.share) << std::hex << c.mode;
            EXPECT_EQ(d, c.disposition) << std::hex << c.mode;
        } else {
            EXPECT_TRUE(a == 7 && s == 7 && d == 7) << "a rejected mode writes nothing";
        }
    }
}

TEST(FileTypes, AttributeLetters)
{
    struct Case { TCvFileAttributes attrs; const char *letters; };
    const Case cases[] = {
        {{faReadOnly, faArchive, faHidden}, "RHA"},
        {{faDirectory}, ""},
        {{}, ""},
        {{faOffline, faEncrypted, faCompressed, faSysFile, faTemporary, faReparsePoint}, "SCEO"},
    };
    // Letters come out in a fixed order whatever the set's listing, so ReadOnly, Archive, Hidden
    // give RHA; Directory and the empty set give none, and six flags in the last case yield only
    // four letters, so not every attribute has one.
    for (const Case &c : cases)
        EXPECT_EQ(FileAttributesToLetters(c.attrs), QLatin1String(c.letters)) << c.letters;
}

TEST(FileInfo, PropertiesAndText)
{
    TFileInfo fi;
    // Default text: each field right-aligned to a fixed width, size and CRC to 11 characters,
    // times as 16 hex digits, attributes to 13, and booleans as False or a space-padded True.
    EXPECT_EQ(fi.ToString(), QStringLiteral("Size=          0\tDateAccessed= 0000000000000000\t"
                                            "DateModified= 0000000000000000\tDateCreated= 0000000000000000\t"
                                            "Attrib=             \tHasCrc=False\tCRC=          0\tUtcTime=False"));

    fi.SetSize(1234);
    fi.SetDirectory(true);
    // Size() reports 0 for a directory while the stored 1234 stays, shows in ToString and returns
    // once the flag is cleared.
    EXPECT_EQ(fi.Size(), 0);
    EXPECT_TRUE(fi.ToString().startsWith(QStringLiteral("Size=       1234\t"))) << "the stored field is shown";
    fi.SetDirectory(false);
    EXPECT_EQ(fi.Size(), 1234);

    EXPECT_EQ(fi.Crc(), 0u);
    EXPECT_FALSE(fi.HasCrc());
    // Setting a CRC, even 0, marks it present, so HasCrc is its own flag and not a nonzero test.
    fi.SetCrc(0);
    EXPECT_TRUE(fi.HasCrc());
    EXPECT_TRUE(fi.ToString().contains(QStringLiteral("\tHasCrc= True\t")));

    fi.SetCrc(4294967295u);
    // A 15-digit size overflows the 11-character width and is printed whole.
    fi.SetSize(123456789012345);
    fi.SetModified(UInt64ToFileTime(0x01D4EA5F12345678ull));
    fi.SetAttributes({faReadOnly, faArchive});
    fi.SetHasUTCTimes(true);
    EXPECT_EQ(fi.ToString(), QStringLiteral("Size=123456789012345\tDateAccessed= 0000000000000000\t"
                                            "DateModified= 01D4EA5F12345678\tDateCreated= 0000000000000000\t"
                                            "Attrib=           RA\tHasCrc= True\tCRC= 4294967295\tUtcTime= True"));

    fi.Reset();
    EXPECT_FALSE(fi.HasCrc());
    EXPECT_FALSE(fi.HasUTCTimes());
    EXPECT_EQ(fi.Crc(), 0u);
}

TEST(FileInfo, AssignCopiesAllOrRefuses)
{
    TFileInfo src;
    src.SetFileName(QStringLiteral("C:\\x\\y.txt"));
    src.SetSize(42);
    src.SetCrc(0xABCDEF01u);
    src.SetHasUTCTimes(true);
    src.SetAttributes({faHidden});
    src.SetAccessed(UInt64ToFileTime(1));
    src.SetModified(UInt64ToFileTime(2));
    src.SetCreated(UInt64ToFileTime(3));
    TFileInfo dst;
    dst.Assign(&src);
    EXPECT_EQ(dst.FileName(), src.FileName());
    EXPECT_EQ(dst.ToString(), src.ToString());

    TCvList notAFile(false);
    try {
        // A TCvList is not a TFileInfo, so Assign throws EConvertError naming both classes.
        dst.Assign(&notAFile);
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot assign a TCvList to a TFileInfo"));
    }
}

TEST(FileInfo, FillFromSearchRecordConvertsLocalKeptTimes)
{
    const char *pOld = std::getenv("TZ");
    const std::string strOld = pOld ? pOld : "";
    // The zone is pinned to Berlin so the local shift is a known one hour in January; the old TZ,
    // or its absence, is restored at the end.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();

    TFileIterationInfo rec;
    rec.m_FDW.cFileName = QStringLiteral("f.bin");
    rec.m_FDW.dwFileAttributes = win::FILE_ATTRIBUTE_ARCHIVE | win::FILE_ATTRIBUTE_READONLY;
    // The halves combine as 1 * 2^32 + 2 = 0x100000002.
    rec.m_FDW.nFileSizeHigh = 1;
    rec.m_FDW.nFileSizeLow = 2;
    // 2019-01-15 10:00 UTC
    const uint64_t nUtc = 131919768000000000ull;
    rec.m_FDW.ftLastWriteTime = UInt64ToFileTime(nUtc);
    rec.m_FDW.ftLastAccessTime = UInt64ToFileTime(nUtc + 1);
    rec.m_FDW.ftCreationTime = UInt64ToFileTime(nUtc + 2);

    TFileInfo fi;
    // Fill discards the earlier CRC, so HasCrc turns false.
    fi.SetCrc(5);
    fi.Fill(rec, QStringLiteral("C:\\dir"));
    EXPECT_EQ(fi.FileName(), QStringLiteral("C:\\dir\\f.bin"));
    EXPECT_EQ(fi.Size(), int64_t(0x100000002));
    EXPECT_FALSE(fi.HasCrc());
    EXPECT_EQ(fi.Attributes(), (TCvFileAttributes{faArchive, faReadOnly}));
    // One hour in 100-ns ticks is 3600 * 10^7; with m_bIsUTC false each time comes out one hour
    // after the record's, Berlin's offset on that January date.
    const uint64_t nHour = 36000000000ull;
    EXPECT_EQ(FileTimeToUInt64(fi.Modified()), nUtc + nHour);
    EXPECT_EQ(FileTimeToUInt64(fi.Accessed()), nUtc + 1 + nHour);
    EXPECT_EQ(FileTimeToUInt64(fi.Created()), nUtc + 2 + nHour);

    // Now the record's times are kept as they are and HasUTCTimes is set; the folder's trailing
    // backslash is not doubled in the name.
    rec.m_bIsUTC = true;
    rec.m_FDW.dwFileAttributes = win::FILE_ATTRIBUTE_DIRECTORY;
    fi.Fill(rec, QStringLiteral("C:\\dir\\"));
    EXPECT_EQ(fi.FileName(), QStringLiteral("C:\\dir\\f.bin"));
    EXPECT_TRUE(fi.Directory());
    EXPECT_TRUE(fi.HasUTCTimes());
    EXPECT_EQ(FileTimeToUInt64(fi.Modified()), nUtc);
    // A directory record stores size 0 although its halves still give 0x100000002, since ToString
    // shows the stored field.
    EXPECT_TRUE(fi.ToString().startsWith(QStringLiteral("Size=          0\t")));

    if (pOld)
        setenv("TZ", strOld.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(FileTypesDrives, FillByPathSizeAndDosName)
{
    TFileInfo fi;
    ASSERT_TRUE(fi.Fill(QStringLiteral("C:\\data\\a.txt")));
    EXPECT_EQ(fi.FileName(), QStringLiteral("C:\\data\\a.txt"));
    EXPECT_EQ(fi.Size(), 4);
    EXPECT_FALSE(fi.Directory());
    EXPECT_NE(FileTimeToUInt64(fi.Modified()), 0u);
    EXPECT_EQ(fi.DosName(), QStringLiteral("a.txt"));

    // A trailing backslash is dropped from the stored name, and the entry is flagged a directory
    // in both the flag and the attributes.
    ASSERT_TRUE(fi.Fill(QStringLiteral("C:\\data\\")));
    EXPECT_EQ(fi.FileName(), QStringLiteral("C:\\data"));
    EXPECT_TRUE(fi.Directory());
    EXPECT_TRUE(fi.Attributes().Contains(faDirectory));

    const QString strBefore = fi.ToString();
    // A failed Fill leaves name and every field exactly as they were.
    EXPECT_FALSE(fi.Fill(QStringLiteral("C:\\data\\missing.txt")));
    EXPECT_EQ(fi.FileName(), QStringLiteral("C:\\data"));
    EXPECT_EQ(fi.ToString(), strBefore);
    fi.SetFileName(QStringLiteral("C:\\data\\missing.txt"));
    EXPECT_EQ(fi.DosName(), QString());

    for (const char *pRoot : {"C:", "c:\\"}) {
        TFileInfo root;
        root.SetSize(9);
        ASSERT_TRUE(root.Fill(QLatin1String(pRoot))) << pRoot;
        EXPECT_EQ(root.FileName().toUpper(), QStringLiteral("C:\\"));
        EXPECT_TRUE(root.Directory());
        EXPECT_EQ(root.Size(), 0);
    }
    TFileInfo noDrive;
    // Q: has no entry in the drive table, so Fill fails.
    EXPECT_FALSE(noDrive.Fill(QStringLiteral("Q:\\")));

    EXPECT_EQ(GetFileSizeByName(QStringLiteral("C:\\data\\a.txt")), 4);
    // The long-path prefix is accepted; a folder and a missing file both report size 0.
    EXPECT_EQ(GetFileSizeByName(QStringLiteral("\\\\?\\C:\\data\\only.txt")), 4);
    EXPECT_EQ(GetFileSizeByName(QStringLiteral("C:\\data")), 0);
    EXPECT_EQ(GetFileSizeByName(QStringLiteral("C:\\data\\none")), 0);
}

TEST_F(FileTypesDrives, OpenAndCreateErrors)
{
    uint32_t nError = 99;
    EXPECT_EQ(FileOpenEx(QStringLiteral("C:\\data\\none"), fmOpenRead, nError), INVALID_FILE_HANDLE);
    EXPECT_EQ(nError, win::ERROR_FILE_NOT_FOUND);

    // Per the decode table 0x0014 selects CREATE_NEW, so an existing file is refused with
    // ERROR_FILE_EXISTS.
    EXPECT_EQ(FileCreateEx(QStringLiteral("C:\\data\\a.txt"), 0x0014 | fmOpenReadWrite, nError), INVALID_FILE_HANDLE);
    EXPECT_EQ(nError, win::ERROR_FILE_EXISTS);

    // Opening a folder as a file is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(FileOpenEx(QStringLiteral("C:\\data"), fmOpenRead, nError), INVALID_FILE_HANDLE);
    EXPECT_EQ(nError, win::ERROR_ACCESS_DENIED);

    // Modes DecodeFileMode rejects fail with ERROR_INVALID_PARAMETER for create and open alike,
    // and new.txt is never made.
    for (uint16_t nBadMode : {uint16_t(0x0003), uint16_t(0x0050)}) {
        nError = 0;
        EXPECT_EQ(FileCreateEx(QStringLiteral("C:\\data\\new.txt"), nBadMode, nError), INVALID_FILE_HANDLE);
        EXPECT_EQ(nError, win::ERROR_INVALID_PARAMETER);
        EXPECT_EQ(FileOpenEx(QStringLiteral("C:\\data\\a.txt"), nBadMode, nError), INVALID_FILE_HANDLE);
        EXPECT_EQ(nError, win::ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(QFile::exists(C("data/new.txt")));

    // On success nError is set to 0; the written bytes are read back after ReadAndClose rewinds.
    const int fd = FileCreateReadWrite(QStringLiteral("C:\\data\\new.txt"), nError);
    ASSERT_NE(fd, INVALID_FILE_HANDLE);
    EXPECT_EQ(nError, 0u);
    EXPECT_EQ(::write(fd, "xyz", 3), 3);
    EXPECT_EQ(ReadAndClose(fd), QByteArray("xyz"));
}

TEST_F(FileTypesDrives, SharingIsEnforcedBeforeAFileIsReplaced)
{
    uint32_t nError = 0;
    // This deny-write handle stays open to provoke the conflicts below until it is closed.
    const int fdHolder = FileOpenEx(QStringLiteral("C:\\data\\a.txt"), fmOpenRead | fmShareDenyWrite, nError);
    ASSERT_NE(fdHolder, INVALID_FILE_HANDLE);

    // Deny-write lets other readers in, but nobody who asks for exclusive use.
    int fd = FileOpenEx(QStringLiteral("C:\\data\\a.txt"), fmOpenRead | fmShareDenyWrite, nError);
    ASSERT_NE(fd, INVALID_FILE_HANDLE);
    ::close(fd);
    EXPECT_EQ(FileOpenEx(QStringLiteral("C:\\data\\a.txt"), fmOpenReadWrite | fmShareExclusive, nError),
              INVALID_FILE_HANDLE);
    EXPECT_EQ(nError, win::ERROR_SHARING_VIOLATION);

    // A refused replacement keeps the file's content.
    EXPECT_EQ(FileCreateReadWrite(QStringLiteral("C:\\data\\a.txt"), nError), INVALID_FILE_HANDLE);
    // The refusal comes before any truncation, so the file still holds orig.
    EXPECT_EQ(nError, win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(readFile(C("data/a.txt")), QByteArray("orig"));
    ::close(fdHolder);

    // With the holder closed, re-creating empties the file.
    fd = FileCreateReadWrite(QStringLiteral("C:\\data\\a.txt"), nError);
    ASSERT_NE(fd, INVALID_FILE_HANDLE);
    EXPECT_EQ(ReadAndClose(fd), QByteArray());
}

TEST_F(FileTypesDrives, SubstitutedDriveIsTriedFirst)
{
    // The E: entry points at an unmapped drive and matches none of these paths; c: matches C:
    // despite its case.
    UseTable({{QStringLiteral("E:=X:\\other")}, {QStringLiteral("c:=D:\\mirror")}});
    uint32_t nError = 99;

    struct Case { const char *path; bool subst; uint16_t mode; const char *content; };
    const Case cases[] = {
        {"C:\\data\\a.txt", true, fmOpenRead, "mirror"},
        {"\\\\?\\C:\\data\\a.txt", true, fmOpenRead, "mirror"},
        {"C:\\data\\a.txt", false, fmOpenRead, "orig"},
        {"C:\\data\\only.txt", true, fmOpenRead, "only"}, // not mirrored: the real file
    };
    for (const Case &c : cases) {
        // The last argument asks for the substitute first; when it is false, or the mirror lacks
        // the file, the real C: file is opened.
        const int fd = FileOpenEx(QLatin1String(c.path), c.mode, nError, c.subst);
        ASSERT_NE(fd, INVALID_FILE_HANDLE) << c.path;
        EXPECT_EQ(nError, 0u);
        EXPECT_EQ(ReadAndClose(fd), QByteArray(c.content)) << c.path << " " << c.subst;
    }

    // CREATE_ALWAYS never goes to the substitute.
    int fd = CreateFileLong(QStringLiteral("C:\\data\\a.txt"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                            win::FILE_ATTRIBUTE_NORMAL, nError, true);
    ASSERT_NE(fd, INVALID_FILE_HANDLE);
    ::close(fd);
    // The real C: file was truncated to empty while the mirror kept its content.
    EXPECT_EQ(readFile(C("data/a.txt")), QByteArray());
    EXPECT_EQ(readFile(f_D.path() + QStringLiteral("/mirror/data/a.txt")), QByteArray("mirror"));

    // With substitution off, the substitute flag has no effect and SubstituteDrivePath answers
    // empty.
    SetDriveSubstitutionEnabled(false);
    fd = FileOpenEx(QStringLiteral("C:\\data\\only.txt"), fmOpenRead, nError, true);
    EXPECT_EQ(ReadAndClose(fd), QByteArray("only"));
    EXPECT_EQ(SubstituteDrivePath(QStringLiteral("C:\\data\\a.txt")), QString());
}

TEST_F(FileTypesDrives, SubstitutedPathsAndLookup)
{
    // Entry 1 holds two lines for the same drive; the one written with a trailing delimiter wins
    // although it comes second.
    UseTable({{QStringLiteral("Q:=X:\\q")},
              {QStringLiteral("C:=D:\\plain"), QStringLiteral("c:\\=D:\\withdelim\\")},
              {QStringLiteral("E:=Y:")}});
    struct Case { const char *path; const char *expected; };
    // The long-path prefix and lower case are both handled; a target without delimiter such as Y:
    // still gets one before the rest; drives without an entry, UNC paths, relative and empty paths
    // all give an empty string.
    const Case cases[] = {
        {"C:\\data\\a.txt", "D:\\withdelim\\data\\a.txt"},
        {"\\\\?\\c:\\data", "D:\\withdelim\\data"},
        {"E:\\x", "Y:\\x"},
        {"F:\\x", ""},
        {"\\\\srv\\share\\x", ""},
        {"\\\\?\\UNC\\srv\\share\\x", ""},
        {"relative\\x", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SubstituteDrivePath(QLatin1String(c.path)), QLatin1String(c.expected)) << c.path;

    // On a hit the indices name the entry and the line within it, counting from 0; on a miss
    // nullptr comes back and both are set to -1.
    int32_t nEntry = 0, nLine = 0;
    EXPECT_NE(FindDriveSubstitution(QStringLiteral("C:"), nEntry, nLine), nullptr);
    EXPECT_EQ(nEntry, 1);
    EXPECT_EQ(nLine, 1) << "the name with the delimiter wins";
    EXPECT_EQ(FindDriveSubstitution(QStringLiteral("G:"), nEntry, nLine), nullptr);
    EXPECT_EQ(nEntry, -1);
    EXPECT_EQ(nLine, -1);
}

} // namespace

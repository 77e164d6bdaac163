/*
 * Tests TAbstractCustomSources through a provider subclass whose four top-level tags cover a
 * folder, a virtual folder with one child, a registry entry and a virtual file. The fixture builds
 * the tag tree with Initialize; the tests then read the tree nodes, convert between tag paths and
 * real paths, name or write registry files, and split tag text. The tag expansion is plain text
 * replacement, and the fixture sets QX_TEST_ROOT to the same root that expansion hard-codes, so
 * the expanded and environment forms agree. A derived fixture points the registry layer at a
 * temporary folder, fills a few keys, exports them to a .reg file and reads that file back as
 * UTF-16 text.
 */
#include "common/CvRegistry.h"
#include "model/AbstractCustomSources.h"
#include "model/SourcesClass.h"
#include "platform/PathMap.h"
#include "platform/PathUtils.h"
#include "platform/RegistryApi.h"
#include "services/AppSettings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A provider with a small fixed tag set:
//   <AppData>            folder      -> %QX_TEST_ROOT%\App
//   <VF>                 virtual folder
//     <Inner>            folder      -> D:\Inner
//   <Reg>                registry    -> "<temp>\Reg.reg"
//   <VFile>              virtual file -> C:\v.dat
class TTestProvider : public TAbstractCustomSources
{
public:
    // Initialize adds one "<Reg>|1" entry, so tests that count calls clear the list first.
    QStringList lstRegFileCalls; // "tag|nameOnly"
    // Returned by GetCustomSourcesType; setting it to cstNone makes GetSourceFileForTag hand tags
    // back unchanged.
    TCustomSourcesType Type = cstCustom;
    using TAbstractCustomSources::TempFolder;

    QString GetSourceTypeName() override { return QStringLiteral("test"); }
    // Must equal the size of GetSourceTags, which is where GetSourceTag reads from.
    int32_t GetSourceCount() override { return 4; }
    // QStringList::value returns an empty string for an index out of range.
    QString GetSourceTag(int32_t p_nIndex) override { return GetSourceTags().value(p_nIndex); }
    int32_t GetRegistryCount() override { return 1; }
    QString GetRegistryTag(int32_t) override { return QStringLiteral("<Reg>"); }
    bool IsRegistryFile(const QString &) override { return false; }
    TCustomSourcesType GetCustomSourcesType() override { return Type; }
    bool IntIsVirtualFolder(const QString &p_strTag) override { return p_strTag == QStringLiteral("<VF>"); }
    // endsWith rather than equality, so "<VF>\<VFile>" also counts as a virtual file; GetDrive
    // relies on this.
    bool IntIsVirtualFile(const QString &p_strTag) override { return p_strTag.endsWith(QStringLiteral("<VFile>")); }
    bool IntIsVirtualRootFolder(const QString &) override { return false; }
    // Tags not listed here pass through untouched, e.g. "<Other>\x" expands to itself. The flag
    // picks "E:\Root\App" or "%QX_TEST_ROOT%\App".
    QString IntExpandSourceTag(const QString &p_strTag, bool p_bExpandEnv) override
    {
        QString text = p_strTag;
        text.replace(QStringLiteral("<AppData>"), p_bExpandEnv ? QStringLiteral("E:\\Root\\App")
                                                              : QStringLiteral("%QX_TEST_ROOT%\\App"));
        // Only the full path "<VF>\<Inner>" is replaced; "<Inner>" on its own has no expansion.
        text.replace(QStringLiteral("<VF>\\<Inner>"), QStringLiteral("D:\\Inner"));
        text.replace(QStringLiteral("<VFile>"), QStringLiteral("C:\\v.dat"));
        return text;
    }
    QString GetSourceTypeId() override { return QStringLiteral("{test}"); }
    QString GetProdName() override { return QStringLiteral("Test"); }
    TSources *GetSources() override { return &Sources(); }
    // The returned path is the same whether or not only the name is wanted, so the named file and
    // the written file agree.
    QString CreateRegFilesForTag(const QString &p_strTag, const QString &p_strFolder, bool p_bNameOnly) override
    {
        lstRegFileCalls << p_strTag + QLatin1Char('|') + (p_bNameOnly ? QLatin1Char('1') : QLatin1Char('0'));
        return p_strFolder + QStringLiteral("\\Reg.reg");
    }
    bool TagHasChildNodes(const QString &p_strTag) override { return p_strTag == QStringLiteral("<VF>"); }
    // The empty second child checks that the tree skips blank tags.
    QStringList GetChildrenTags(const QString &p_strTag) override
    {
        if (p_strTag == QStringLiteral("<VF>"))
            return {QStringLiteral("<Inner>"), QString()};
        return {};
    }
    QStringList GetSourceTags() override
    {
        return {QStringLiteral("<AppData>"), QStringLiteral("<VF>"), QStringLiteral("<Reg>"),
                QStringLiteral("<VFile>")};
    }
};

class AbstractCustomSourcesTest : public ::testing::Test
{
protected:
    // The variable must exist before Initialize builds the tree. ASSERT ends the test if the build
    // fails.
    void SetUp() override
    {
        qputenv("QX_TEST_ROOT", "E:\\Root");
        ASSERT_TRUE(m_Provider.Initialize());
    }
    // Removed so no later test sees a leftover value.
    void TearDown() override { qunsetenv("QX_TEST_ROOT"); }

    TTestProvider m_Provider;
};

TEST_F(AbstractCustomSourcesTest, TreeHoldsKindsPathsAndExpansions)
{
    const auto &top = m_Provider.CustomSrcTree().RootNode()->Childrens();
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0]->SrcType(), srcFolder);
    // Folder nodes keep a trailing backslash in FullPath; the registry node at index 2 has none.
    EXPECT_EQ(top[0]->FullPath(), QStringLiteral("<AppData>\\"));
    EXPECT_EQ(top[0]->ExpEnvTag(), QStringLiteral("%QX_TEST_ROOT%\\App"));
    EXPECT_EQ(top[0]->ExpandedTag(), QStringLiteral("E:\\Root\\App"));
    EXPECT_EQ(top[1]->SrcType(), srcVirtualFolder);
    ASSERT_EQ(top[1]->Childrens().size(), 1u); // the empty tag is skipped
    const TCustomSourceNode *inner = top[1]->Childrens()[0].get();
    EXPECT_EQ(inner->FullPath(), QStringLiteral("<VF>\\<Inner>\\"));
    EXPECT_EQ(inner->Parent(), top[1].get());
    EXPECT_EQ(top[2]->SrcType(), srcRegistry);
    EXPECT_EQ(top[2]->FullPath(), QStringLiteral("<Reg>"));
    // The registry node's environment text is the file path that CreateRegFilesForTag returned for
    // the provider's temp folder.
    EXPECT_TRUE(top[2]->ExpEnvTag().endsWith(QStringLiteral("\\Reg.reg")));
    EXPECT_EQ(top[3]->SrcType(), srcVirtualFile);
    // One call during the build, with the name-only flag set, so building the tree writes no
    // registry file.
    EXPECT_EQ(m_Provider.lstRegFileCalls, QStringList({"<Reg>|1"}));

    // Building again replaces the tree.
    m_Provider.Initialize();
    // Still 4 rather than 8: the second Initialize drops the old children.
    EXPECT_EQ(m_Provider.CustomSrcTree().RootNode()->Childrens().size(), 4u);
}

TEST_F(AbstractCustomSourcesTest, NodeSearchByTagPathStopsAtFolders)
{
    const TCustomSourcesTree &tree = m_Provider.CustomSrcTree();
    // A lower-case tag still finds the node, and the extra path below a folder resolves to that
    // folder.
    const TCustomSourceNode *appData = tree.GetSrcNode(QStringLiteral("<appdata>\\Profiles\\x"), nullptr);
    ASSERT_NE(appData, nullptr);
    EXPECT_EQ(appData->Name(), QStringLiteral("<AppData>"));
    EXPECT_EQ(tree.GetSrcNode(QStringLiteral("<VF>\\<Inner>\\deep"), nullptr)->Name(), QStringLiteral("<Inner>"));
    // A missing child under a virtual folder gives null, not the virtual folder itself.
    EXPECT_EQ(tree.GetSrcNode(QStringLiteral("<VF>\\<Missing>"), nullptr), nullptr);
    // The registry node is no folder, so a path below it finds nothing.
    EXPECT_EQ(tree.GetSrcNode(QStringLiteral("<Reg>\\below"), nullptr), nullptr);

    // Expanded-path lookup ignores case: "e:\root\app\f.txt" finds the <AppData> node.
    EXPECT_EQ(tree.GetSrcNodeByExpPath(QStringLiteral("e:\\root\\app\\f.txt"), nullptr, false), appData);
    EXPECT_EQ(tree.GetSrcNodeByExpPath(QStringLiteral("D:\\Inner\\x"), nullptr, false)->Name(),
              QStringLiteral("<Inner>"));
    // "Apps" starts with "App" but is a different folder, so there is no match.
    EXPECT_EQ(tree.GetSrcNodeByExpPath(QStringLiteral("E:\\Root\\Apps"), nullptr, false), nullptr);
}

TEST_F(AbstractCustomSourcesTest, TagPathsAndRealPathsConvertBothWays)
{
    EXPECT_EQ(m_Provider.ExpandSourceTag(QStringLiteral("<AppData>\\Profiles"), true, false),
              QStringLiteral("E:\\Root\\App\\Profiles"));
    EXPECT_EQ(m_Provider.ExpandSourceTag(QStringLiteral("<AppData>\\Profiles"), false, false),
              QStringLiteral("%QX_TEST_ROOT%\\App\\Profiles"));
    // A default value wins over the tree.
    m_Provider.DefaultTagValues().Add(QStringLiteral("<AppData>=F:\\Saved"));
    // The third argument turns on the default values: "<AppData>" becomes "F:\Saved", and
    // "\Profiles" is appended.
    EXPECT_EQ(m_Provider.ExpandSourceTag(QStringLiteral("<AppData>\\Profiles"), true, true),
              QStringLiteral("F:\\Saved\\Profiles"));
    // Unknown to the tree: the provider expands it.
    EXPECT_EQ(m_Provider.ExpandSourceTag(QStringLiteral("<Other>\\x"), true, false), QStringLiteral("<Other>\\x"));
    // Empty input gives empty output.
    EXPECT_EQ(m_Provider.ExpandSourceTag(QString(), true, false), QString());

    // Reverse lookup: the expanded prefix "E:\Root\App" is replaced by its tag.
    EXPECT_EQ(m_Provider.GetTagForSource(QStringLiteral("E:\\Root\\App\\Profiles"), false),
              QStringLiteral("<AppData>\\Profiles"));
    // With no matching node the path comes back as given, as does an input that is already a tag.
    EXPECT_EQ(m_Provider.GetTagForSource(QStringLiteral("G:\\Elsewhere"), false), QStringLiteral("G:\\Elsewhere"));
    EXPECT_EQ(m_Provider.GetTagForSource(QStringLiteral("<AppData>"), false), QStringLiteral("<AppData>"));
}

TEST_F(AbstractCustomSourcesTest, SourceFileForRegistryTagNamesOrWritesTheFile)
{
    m_Provider.lstRegFileCalls.clear();
    // The third argument asks only for the name; the comment below shows CreateRegFilesForTag is
    // not called then.
    const QString named = m_Provider.GetSourceFileForTag(QStringLiteral("<Reg>"), true, true, false);
    EXPECT_TRUE(named.endsWith(QStringLiteral("\\Reg.reg")));
    EXPECT_TRUE(m_Provider.lstRegFileCalls.isEmpty()); // the node's name, no file written
    m_Provider.GetSourceFileForTag(QStringLiteral("<Reg>"), true, false, false);
    // Without the name-only flag the provider is called once, with flag 0.
    EXPECT_EQ(m_Provider.lstRegFileCalls, QStringList({"<Reg>|0"}));

    // The C++ literal yields the value "\\srv\\share". The last argument of the call below gives
    // "\\srv\share\x": the UNC pair is kept and the inner double backslash becomes one.
    m_Provider.DefaultTagValues().Add(QStringLiteral("<AppData>=\\\\srv\\\\share"));
    EXPECT_EQ(m_Provider.GetSourceFileForTag(QStringLiteral("<AppData>\\x"), true, false, true),
              QStringLiteral("\\\\srv\\share\\x"));
    // A path with no tag passes through unchanged.
    EXPECT_EQ(m_Provider.GetSourceFileForTag(QStringLiteral("C:\\plain"), true, false, false),
              QStringLiteral("C:\\plain"));
    m_Provider.Type = cstNone;
    // With cstNone the tag is returned unexpanded.
    EXPECT_EQ(m_Provider.GetSourceFileForTag(QStringLiteral("<AppData>"), true, false, false),
              QStringLiteral("<AppData>"));
}

TEST_F(AbstractCustomSourcesTest, KindsTagTextsAndDrives)
{
    EXPECT_TRUE(m_Provider.IsRegistryTag(QStringLiteral("<Reg>")));
    // A lower-case "<reg>" after an unknown tag still counts as a registry tag.
    EXPECT_TRUE(m_Provider.IntIsRegistryTag(QStringLiteral("<Other>\\<reg>")));
    EXPECT_TRUE(m_Provider.IsVirtualFolder(QStringLiteral("<VF>"), false));
    // An empty tag is no virtual folder.
    EXPECT_FALSE(m_Provider.IsVirtualFolder(QString(), false));
    EXPECT_TRUE(m_Provider.IsVirtualFile(QStringLiteral("<VFile>"), true));
    EXPECT_FALSE(m_Provider.IsVirtualRootFolder(QStringLiteral("<AppData>")));

    // For each path: the text up to and including the last tag, the last tag, and the leading tag.
    // The rows cover two tags, no tag, a stray '>' and an unclosed '<'.
    struct Case {
        const char *path;
        const char *all;
        const char *relevant;
        const char *first;
    };
    const Case cases[] = {
        {"<A>\\x\\<B>\\y", "<A>\\x\\<B>", "<B>", "<A>"},
        {"C:\\x", "", "C", ""},
        {"a>b", "a>", "a>b", ""},
        {"<A", "", "<A", ""},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromLatin1(c.path);
        EXPECT_EQ(TAbstractCustomSources::ExtractAllTagsFromSource(path), QLatin1String(c.all)) << c.path;
        EXPECT_EQ(TAbstractCustomSources::ExtractRelevantTagFromSource(path), QLatin1String(c.relevant)) << c.path;
        EXPECT_EQ(TAbstractCustomSources::ExtractTagFromSource(path), QLatin1String(c.first)) << c.path;
    }

    // A virtual-folder prefix stays in front of the drive. Registry and virtual-file tags map to
    // fixed group names, and a virtual file under a virtual folder gives that folder with a
    // trailing backslash.
    EXPECT_EQ(m_Provider.GetDrive(QStringLiteral("<VF>\\C:\\Data")), QStringLiteral("<VF>\\C:"));
    EXPECT_EQ(m_Provider.GetDrive(QStringLiteral("C:\\Data")), QStringLiteral("C:"));
    EXPECT_EQ(m_Provider.GetDrive(QStringLiteral("<Reg>")), QStringLiteral("<Registries>"));
    EXPECT_EQ(m_Provider.GetDrive(QStringLiteral("<VFile>")), QStringLiteral("<Virtual Files>"));
    EXPECT_EQ(m_Provider.GetDrive(QStringLiteral("<VF>\\<VFile>")), QStringLiteral("<VF>\\"));
}

TEST_F(AbstractCustomSourcesTest, OldTagsForRestoreUseDefaultValues)
{
    // Only "G:\New" is expected to replace "<Old>"; the text after the second '=' plays no part.
    m_Provider.DefaultTagValues().Add(QStringLiteral("<Old>=G:\\New=ignored"));
    EXPECT_EQ(m_Provider.ExpandOldSourceTagForRestore(QStringLiteral("<Old>\\sub\\f.txt")),
              QStringLiteral("G:\\New\\sub\\f.txt"));
    // A path without a tag is returned as it is.
    EXPECT_EQ(m_Provider.ExpandOldSourceTagForRestore(QStringLiteral("C:\\x")), QStringLiteral("C:\\x"));
}

TEST(CustomSourcesTempFolder, TempExpandsToTheApplicationTempFolder)
{
    // On this system nothing defines %TEMP% until start-up does.
    testsupport::TempDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The current values are saved so the test can restore them at the end, whether TEMP was set
    // or not.
    const QByteArray savedTmpDir = qgetenv("TMPDIR");
    const QByteArray savedTemp = qgetenv("TEMP");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qunsetenv("TEMP");
    // Start-up runs after TMPDIR points into the temp dir and TEMP is unset, so it has to define
    // TEMP itself.
    TempEnvironmentStartup();
    const QString strFolder = TTestProvider::TempFolder();
    // TempFolder may lack the trailing delimiter, so one is added before comparing with the
    // application temp folder.
    EXPECT_EQ(win::IncludeTrailingPathDelimiter(strFolder), GetAppTempFolder());
    EXPECT_FALSE(strFolder.contains(QLatin1Char('%')));
    // Start-up is expected to create a per-user folder under TMPDIR, named with the effective user
    // id.
    EXPECT_TRUE(QFileInfo(tmp.path() + QStringLiteral("/quorvex-") + QString::number(::geteuid())).isDir());
    qputenv("TMPDIR", savedTmpDir);
    if (savedTemp.isNull())
        qunsetenv("TEMP");
    else
        qputenv("TEMP", savedTemp);
}

// --- registry files --------------------------------------------------------------

class CustomSourcesRegistryTest : public AbstractCustomSourcesTest
{
protected:
    void SetUp() override
    {
        // Base SetUp runs first, so the provider tree exists before the registry is redirected.
        AbstractCustomSourcesTest::SetUp();
        ASSERT_TRUE(m_Dir.isValid());
        // The copied prefix must be in place before SetRegistryFolder points the registry layer at
        // this folder.
        ASSERT_TRUE(testsupport::copyRegistryPrefix(m_Dir.path()));
        reg::SetRegistryFolder(m_Dir.path());
        // Two values sit on Software\QxTest, one each on Sub1 and Sub3 (there is no Sub2), and one
        // value on an HKCU key.
        SetValue(win::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\QxTest"), QStringLiteral("Kept"));
        SetValue(win::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\QxTest"), QStringLiteral("Other"));
        SetValue(win::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\QxTest\\Sub1"), QStringLiteral("S1"));
        SetValue(win::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\QxTest\\Sub3"), QStringLiteral("S3"));
        SetValue(win::HKEY_CURRENT_USER, QStringLiteral("Software\\QxUser"), QStringLiteral("U"));
    }
    void TearDown() override
    {
        // Reset to an empty folder so later tests do not write into the deleted temp dir.
        reg::SetRegistryFolder(QString());
        AbstractCustomSourcesTest::TearDown();
    }

    static void SetValue(win::HKEY p_hRoot, const QString &p_strKey, const QString &p_strName)
    {
        win::HKEY key = 0;
        // Zero is the success code for both create and set.
        ASSERT_EQ(win::RegCreateKeyEx(p_hRoot, p_strKey, 0, win::KEY_ALL_ACCESS, &key), 0u);
        const QString data = p_strName + QStringLiteral("-data");
        // REG_SZ data as raw UTF-16 code units, two bytes per character, followed by a two-byte
        // zero terminator.
        QByteArray bytes(reinterpret_cast<const char *>(data.utf16()), data.size() * 2);
        bytes.append(2, '\0');
        ASSERT_EQ(win::RegSetValueEx(key, p_strName, win::REG_SZ, bytes), 0u);
        win::RegCloseKey(key);
    }

    // Removing the old output first means a missing file shows that nothing was written.
    // CreateRegFile gets the Windows form of the path, and its return value goes to v_strResult.
    QString Export(const QStringList &p_Keys, QString &v_strResult)
    {
        const QString native = m_Dir.filePath(QStringLiteral("out.reg"));
        QFile::remove(native);
        v_strResult = m_Provider.CreateRegFile(p_Keys, INVALID_ROOT_KEY, win::NativeToWindowsPath(native), false);
        if (!QFile::exists(native))
            return QString();
        const QByteArray bytes = testsupport::readFile(native);
        // Files too short for the two-byte header give empty text.
        if (bytes.size() < 2)
            return QString();
        // Skips the two header bytes and reads the rest as UTF-16 code units; an odd trailing byte
        // is dropped by the division.
        return QString(reinterpret_cast<const QChar *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    }

    testsupport::TempDir m_Dir;
};

TEST_F(CustomSourcesRegistryTest, KeyLinesChooseRootLevelsValuesAndSubKeys)
{
    QString result;
    // Non-recursive export: the key's own values are written. Sub1 is named after "|", and its
    // value is expected to be absent.
    QString text = Export({QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\QxTest=...Nerecursiv|Sub1,Sub2")}, result);
    EXPECT_FALSE(result.isEmpty());
    EXPECT_TRUE(text.contains(QStringLiteral("\"Kept\"=\"Kept-data\"")));
    EXPECT_FALSE(text.contains(QStringLiteral("S1-data")));
    EXPECT_FALSE(text.contains(QStringLiteral("S3-data"))); // one level only

    // Recursive with Sub1 after "|": Sub1's value is left out while Sub3's is written. The
    // lower-case root name is also accepted.
    text = Export({QStringLiteral("hkey_local_machine\\Software\\QxTest=...Recursiv|Sub1")}, result);
    EXPECT_FALSE(text.contains(QStringLiteral("S1-data")));
    EXPECT_TRUE(text.contains(QStringLiteral("S3-data")));

    // Named values, with a sub-key list after them: the last value name is
    // still a value name.
    text = Export({QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\QxTest=Other,Kept|Sub1")}, result);
    EXPECT_TRUE(text.contains(QStringLiteral("Other-data")));
    EXPECT_TRUE(text.contains(QStringLiteral("Kept-data")));

    // Short root names name the same roots; an unknown one is refused
    // before anything is written, rather than read from another root.
    text = Export({QStringLiteral("HKLM\\Software\\QxTest=Kept"), QStringLiteral("hkcu\\Software\\QxUser")}, result);
    EXPECT_TRUE(text.contains(QStringLiteral("Kept-data")));
    EXPECT_TRUE(text.contains(QStringLiteral("U-data")));
    // The file from the previous export is removed so the next check can see whether the refused
    // call wrote anything.
    QFile::remove(m_Dir.filePath(QStringLiteral("out.reg")));
    EXPECT_THROW(Export({QStringLiteral("HKLM\\Software\\QxTest"), QStringLiteral("HKXX\\Software\\QxUser")}, result),
                 ERegistryRootError);
    EXPECT_FALSE(QFile::exists(m_Dir.filePath(QStringLiteral("out.reg"))));

    // Keys that do not open are skipped; none exported gives no name.
    Export({QStringLiteral("HKEY_USERS\\No\\Such\\Key")}, result);
    EXPECT_TRUE(result.isEmpty());
    // The missing HKEY_USERS key is skipped, and the two keys that exist are still exported into
    // the same file.
    text = Export({QStringLiteral("HKEY_USERS\\No\\Such\\Key"), QStringLiteral("HKEY_CURRENT_USER\\Software\\QxUser"),
                   QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\QxTest=Kept")},
                  result);
    EXPECT_TRUE(text.contains(QStringLiteral("U-data")));
    EXPECT_TRUE(text.contains(QStringLiteral("Kept-data")));

    // The written file imports back; a missing one is refused quietly.
    EXPECT_TRUE(m_Provider.ImportRegFiles(win::NativeToWindowsPath(m_Dir.filePath(QStringLiteral("out.reg")))));
    EXPECT_FALSE(m_Provider.ImportRegFiles(win::NativeToWindowsPath(m_Dir.filePath(QStringLiteral("none.reg")))));
}

} // namespace

/*
 * Tests how TXMLCustomSrc reads and writes plugin files, together with the TSourceTree that orders
 * its sources. The fixture gives each test a temporary folder, a model and a tree. Load adds the
 * root node before reading, and LoadError turns a failed load into its message. Writing is checked
 * against golden files byte for byte and through Describe, which compares models by the JSON that
 * ExpectedContent builds. Reading is checked for its tolerance rules, for the list of things a
 * save would not write back, and for its limits on hostile input.
 */
#include "PluginSamples.h"
#include "support/TestSupport.h"

#include "platform/Exception.h"
#include "plugin/XMLObjs.h"
#include "plugin/XMLReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets gtest print a not-kept entry as its line and description when a list comparison fails.
inline void PrintTo(const TXMLNotKept &p_Note, std::ostream *p_Out)
{
    *p_Out << "line " << p_Note.nLine << ": " << p_Note.strWhat.toStdString();
}

using namespace pluginsamples;
using testsupport::fixture;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class XMLObjsTest : public ::testing::Test
{
protected:
    QString Path(const QString &p_strName) const { return dir.filePath(p_strName); }

    // Loads a file into a fresh model and a tree holding only the root node.
    void Load(const QString &p_strFile)
    {
        // Every load in these tests starts from a tree holding only the root node; the sources
        // read are placed below it.
        AddRoot(tree);
        model.LoadFromXMLFile(p_strFile, tree);
    }

    // Loads bytes and gives the exception's message, or "" when it loads.
    QString LoadError(const QByteArray &p_Bytes)
    {
        // Each call overwrites in.xml in the test folder.
        writeFile(Path("in.xml"), p_Bytes);
        try {
            Load(Path("in.xml"));
        } catch (const Exception &e) {
            // Only Exception is caught here, so any other exception still ends the test.
            return e.Message();
        }
        return {};
    }

    // Fresh for every test; cases that loop build their own model and tree instead.
    testsupport::TempDir dir;
    TXMLCustomSrc model;
    TSourceTree tree;
};

QString Describe(const TXMLCustomSrc &p_Model, const TSourceTree &p_Tree)
{
    // Comparing the JSON text makes a failure show every field that differs, not just false.
    return QString::fromUtf8(QJsonDocument(ExpectedContent(p_Model, p_Tree)).toJson());
}

// -------------------------------------------------------------- writing

TEST_F(XMLObjsTest, WritesTheExactBytesOfGoldenFiles)
{
    struct Case {
        const char *golden;
        void (*build)(TXMLCustomSrc &, TSourceTree &);
    };
    // new.xml is the smallest plugin file; full.xml covers every element kind, escape and nesting
    // that BuildFull sets up.
    for (const Case &c : {Case{"plugin/new.xml", BuildNew}, Case{"plugin/full.xml", BuildFull}}) {
        SCOPED_TRACE(c.golden);
        TXMLCustomSrc m;
        TSourceTree t;
        c.build(m, t);
        // A successful save returns true; the failures tested below raise Exception instead.
        ASSERT_TRUE(m.SaveToXMLFile(Path("out.xml"), t));
        // Compared byte for byte, so line ends, indentation and escapes must match exactly.
        EXPECT_EQ(readFile(Path("out.xml")), readFile(fixture(c.golden)));
    }
}

TEST_F(XMLObjsTest, LoadThenSaveGivesTheSameBytesAndTheSameModel)
{
    TXMLCustomSrc original;
    TSourceTree originalTree;
    BuildFull(original, originalTree);

    // full.xml is what BuildFull writes, so reading it back must give the same description.
    Load(fixture("plugin/full.xml"));
    EXPECT_EQ(Describe(model, tree), Describe(original, originalTree));
    // Only the sources that had nodes are read, in document order.
    ASSERT_EQ(model.Sources().size(), 6);
    EXPECT_EQ(model.Sources().at(0)->Name(), "Registry");
    EXPECT_EQ(model.Sources().at(5)->Name(), original.Sources().at(0)->Name());
    // Variables of type 2 are not marked in the file and read back as 0.
    EXPECT_EQ(model.Vars().at(2)->nType, 0);
    EXPECT_EQ(model.Vars().at(2)->strName, original.Vars().at(2)->strName);

    // Saving what was read gives the golden bytes again, so a load followed by a save loses
    // nothing.
    model.SaveToXMLFile(Path("again.xml"), tree);
    EXPECT_EQ(readFile(Path("again.xml")), readFile(fixture("plugin/full.xml")));
}

TEST_F(XMLObjsTest, TreeNodesCarryIndexNameAndContainerFlag)
{
    Load(fixture("plugin/full.xml"));
    const TSourceTreeNode *root = tree.GetFirst();
    // Registry, Root group and Group sit directly under the root.
    ASSERT_EQ(root->ChildCount(), 3);
    // Registry, Root group > Inner > Deep, Group > Documents
    const TSourceTreeNode *rootGroup = root->Child(1);
    EXPECT_EQ(rootGroup->Data.strName, "Root group");
    // Indexes are positions in the source list as read: Registry 0, Root group 1, Inner 2, Deep 3.
    EXPECT_EQ(rootGroup->Data.nSrcIndex, 1);
    EXPECT_TRUE(rootGroup->Data.bIsContainer);
    const TSourceTreeNode *deep = rootGroup->Child(0)->Child(0);
    EXPECT_EQ(deep->Data.strName, "Deep");
    EXPECT_EQ(deep->Data.nSrcIndex, 3);
    EXPECT_FALSE(deep->Data.bIsContainer);
    // Reading does not fill a node's strPath.
    EXPECT_TRUE(deep->Data.strPath.isEmpty());
    // The root plus six sources make seven nodes.
    EXPECT_EQ(tree.TotalCount(), 7);
}

TEST_F(XMLObjsTest, FailedSaveLeavesTheOldFileAsItWas)
{
    // Content that is no plugin at all, to show whether the file is touched.
    const QByteArray old = "old contents\r\n";
    writeFile(Path("plugin.xml"), old);

    BuildNew(model, tree);
    // A control character in the web address makes the save fail.
    model.SetAuthWeb(QStringLiteral("bad\x01"));
    EXPECT_THROW(model.SaveToXMLFile(Path("plugin.xml"), tree), Exception);
    EXPECT_EQ(readFile(Path("plugin.xml")), old);

    // A target that cannot be created (a folder) raises and leaves no file.
    QDir(dir.path()).mkdir("folder.xml");
    // The bad character is cleared, so only the folder standing at the target can make this save
    // fail.
    model.SetAuthWeb(QString());
    EXPECT_THROW(model.SaveToXMLFile(Path("folder.xml"), tree), Exception);
    EXPECT_TRUE(QFileInfo(Path("folder.xml")).isDir());
    // No temporary or partial file is left beside either target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"plugin.xml"});

    // A good save replaces the file.
    model.SaveToXMLFile(Path("plugin.xml"), tree);
    EXPECT_EQ(readFile(Path("plugin.xml")), readFile(fixture("plugin/new.xml")));
}

TEST_F(XMLObjsTest, CharactersXmlCannotHoldAreRefusedNamingTheField)
{
    struct Case {
        const char *label;
        void (*spoil)(TXMLCustomSrc &);
        const char *message;
    };
    // Each case spoils one field of a BuildFull model. The message names the field and the
    // character's code point as U+ followed by four hex digits. For a variable's value or a
    // source's entries, it also names the variable or source. Indexes follow BuildFull's list
    // order: source 0 is Documents, source 3 is Registry, and variable 1 is Reg<Key>.
    const Case cases[] = {
        {"plugin name", [](TXMLCustomSrc &m) { m.SetSrcName(QStringLiteral("a\x01")); }, "the plugin name holds the character U+0001"},
        {"lone high surrogate", [](TXMLCustomSrc &m) { m.SetMaxVer(QString(QChar(0xD800))); }, "the maximum version holds the character U+D800"},
        {"lone low surrogate", [](TXMLCustomSrc &m) { m.SetExePath(QString(QChar(0xDC00)) + "x"); }, "the executable path holds the character U+DC00"},
        {"variable name", [](TXMLCustomSrc &m) { m.Vars().at(0)->strName = QStringLiteral("v\x1F"); }, "the name of a variable holds the character U+001F"},
        {"variable value", [](TXMLCustomSrc &m) { m.Vars().at(1)->strValue = QString(QChar(0xFFFE)); }, "the value of variable \"Reg<Key>\" holds the character U+FFFE"},
        {"source name", [](TXMLCustomSrc &m) { m.Sources().at(3)->SetName(QString(QChar(0xFFFF))); }, "the name of a source holds the character U+FFFF"},
        {"registry path", [](TXMLCustomSrc &m) { m.Sources().at(3)->Folders().at(0)->strPath = QStringLiteral("\x0B"); }, "the registry path of source \"Registry\" holds the character U+000B"},
        {"folder path", [](TXMLCustomSrc &m) { m.Sources().at(0)->Folders().at(0)->strPath = QStringLiteral("\x7\x7"); }, "the folder path of source \"Documents & \"Stuff\" <'x'>\" holds the character U+0007"},
        {"exclude mask", [](TXMLCustomSrc &m) { m.Sources().at(0)->ExcludeFlts().at(1)->strMask = QString(QChar(0)); }, "the exclude mask of source \"Documents & \"Stuff\" <'x'>\" holds the character U+0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TXMLCustomSrc m;
        TSourceTree t;
        BuildFull(m, t);
        c.spoil(m);
        try {
            m.SaveToXMLFile(Path("bad.xml"), t);
            // Reached only when the save did not raise.
            ADD_FAILURE() << "saved";
        } catch (const Exception &e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.message))) << e.Message().toStdString();
        }
        // A refused save leaves no file at the target.
        EXPECT_FALSE(QFile::exists(Path("bad.xml")));
    }
}

TEST_F(XMLObjsTest, SourcesWithoutANodeAreNotCheckedOrWritten)
{
    // A removed source may hold anything; it is not part of the file.
    BuildFull(model, tree);
    // Index 1 is Removed, whose node BuildFull deleted; only sources reached from the tree are
    // checked.
    model.Sources().at(1)->SetName(QStringLiteral("\x01"));
    EXPECT_NO_THROW(model.SaveToXMLFile(Path("out.xml"), tree));
    // The file matches the golden bytes, so the removed source is not written either.
    EXPECT_EQ(readFile(Path("out.xml")), readFile(fixture("plugin/full.xml")));
}

TEST_F(XMLObjsTest, NodeWithoutASourceRaisesInsteadOfWriting)
{
    BuildNew(model, tree);
    // Index 5 points past the empty source list of a new model.
    tree.AddChild(tree.GetFirst(), {QStringLiteral("Dangling"), QString(), 5, false});
    EXPECT_THROW(model.SaveToXMLFile(Path("out.xml"), tree), Exception);
    // The save raises before it creates anything.
    EXPECT_FALSE(QFile::exists(Path("out.xml")));
}

// -------------------------------------------------------------- replacing

TEST_F(XMLObjsTest, SavedFileKeepsTheModeOfTheFileItReplaces)
{
    BuildNew(model, tree);
    const QByteArray native = QFile::encodeName(Path("plugin.xml"));
    // Each mode is set on an existing file before the save, and the file afterwards must carry
    // that mode rather than the one a fresh file would get.
    for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        writeFile(Path("plugin.xml"), "old");
        ASSERT_EQ(::chmod(native.constData(), mode), 0);
        model.SaveToXMLFile(Path("plugin.xml"), tree);
        struct stat after {};
        ASSERT_EQ(::stat(native.constData(), &after), 0);
        // Permission bits only; the file type bits are masked off.
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(readFile(Path("plugin.xml")), readFile(fixture("plugin/new.xml")));
    }

    // Through a link the file it names is replaced, and keeps its mode; the
    // link stays a link.
    writeFile(Path("target.xml"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(Path("target.xml")).constData(), 0640), 0);
    // link.xml becomes a symbolic link to target.xml.
    ASSERT_TRUE(QFile::link(Path("target.xml"), Path("link.xml")));
    model.SaveToXMLFile(Path("link.xml"), tree);
    EXPECT_TRUE(QFileInfo(Path("link.xml")).isSymLink());
    struct stat target {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("target.xml")).constData(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, mode_t(0640));
    EXPECT_EQ(readFile(Path("target.xml")), readFile(fixture("plugin/new.xml")));
}

TEST_F(XMLObjsTest, SavedFileKeepsTheOwnerAndGroupOfTheFileItReplaces)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    const passwd *nobody = ::getpwnam("nobody");
    const group *nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup)
        GTEST_SKIP() << "no user nobody or group nogroup here";
    // The folder must let nobody reach the file for the check below.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QByteArray native = QFile::encodeName(Path("plugin.xml"));
    writeFile(Path("plugin.xml"), "old");
    // The old file belongs to nobody:nogroup, so a file newly created by root would differ in both
    // owner and group.
    ASSERT_EQ(::chown(native.constData(), nobody->pw_uid, nogroup->gr_gid), 0);
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);

    BuildNew(model, tree);
    model.SaveToXMLFile(Path("plugin.xml"), tree);
    struct stat after {};
    ASSERT_EQ(::stat(native.constData(), &after), 0);
    EXPECT_EQ(after.st_uid, nobody->pw_uid);
    EXPECT_EQ(after.st_gid, nogroup->gr_gid);
    // The mode is kept as well as the owner and group.
    EXPECT_EQ(after.st_mode & 07777, mode_t(0640));
}

TEST_F(XMLObjsTest, NewFileThatCannotBeMadeBesideTheTargetNamesItsFolder)
{
    BuildNew(model, tree);
    struct Case {
        const char *what;
        QString target;
        QString folder;
        bool bRootOnly; // root may write anywhere: the row means nothing then
    };
    QDir(dir.path()).mkdir("locked");
    ::chmod(QFile::encodeName(Path("locked")).constData(), 0555);
    writeFile(Path("file.txt"), "a file, not a folder");
    // Each target's folder is unusable in a different way. The message must start with the file's
    // name and go on to name the folder.
    const QList<Case> cases = {
        {"missing folder", Path("gone/plugin.xml"), Path("gone"), false},
        {"a file where the folder should be", Path("file.txt/plugin.xml"), Path("file.txt"), false},
        {"folder without write access", Path("locked/plugin.xml"), Path("locked"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Root ignores the 0555 mode, so for root the locked case would simply save.
        if (c.bRootOnly && ::geteuid() == 0)
            continue;
        try {
            model.SaveToXMLFile(c.target, tree);
            ADD_FAILURE() << "saved";
        } catch (const Exception &e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot create file \"%1\".").arg(c.target)))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("folder \"%1\"").arg(c.folder)))
                << e.Message().toStdString();
        }
    }
    ::chmod(QFile::encodeName(Path("locked")).constData(), 0755);
    // Nothing was created anywhere: the test folder holds only file.txt, and locked holds no
    // files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"file.txt"});
    EXPECT_TRUE(QDir(Path("locked")).entryList(QDir::Files).isEmpty());
}

// -------------------------------------------------------------- reading

TEST_F(XMLObjsTest, ReaderErrorsNameTheFirstMissingElementAndKeepWhatWasRead)
{
    // The smallest file that loads: every required element once, in order, with path type 2.
    const QByteArray minimal =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<qzbsource version=\"1.0\"><id>G</id><name>N</name><exepath type=\"2\">E</exepath>"
        "<minversion>1</minversion><maxversion>2</maxversion><author><name>A</name></author></qzbsource>";
    struct Case {
        const char *from;
        const char *to;
        const char *message; // empty: loads
        const char *filled;  // id|name|exepath|type|min|max|authname
    };
    // Each case edits minimal by replacing from with to; an empty from leaves the file unchanged.
    // It gives the expected message, or an empty one when the file loads, and the fields filled
    // before reading stopped, joined with a bar. Reading goes in document order and stops at the
    // first missing required element, keeping what it had already read. Element names must match
    // exactly, so ID is not id. exepath is optional: without it, the path and type stay empty.
    const Case cases[] = {
        {"", "", "", "G|N|E|2|1|2|A"},
        {"qzbsource", "other", "Invalid XML file. No \"qzbsource\" element found", "||||||"},
        {"<id>G</id>", "", "Invalid XML file. No \"id\" element found", "||||||"},
        {"<id>G</id>", "<ID>G</ID>", "Invalid XML file. No \"id\" element found", "||||||"},
        {"<name>N</name><exepath", "<exepath", "Invalid XML file. No \"name\" element found", "G||||||"},
        {"<exepath type=\"2\">E</exepath>", "", "", "G|N|||1|2|A"},
        {"<minversion>1</minversion>", "", "Invalid XML file. No \"minversion\" element found", "G|N|E|2|||"},
        {"<maxversion>2</maxversion>", "", "Invalid XML file. No \"maxversion\" element found", "G|N|E|2|1||"},
        {"<author><name>A</name></author>", "", "Invalid XML file. No \"author\" element found", "G|N|E|2|1|2|"},
        {"<author><name>A</name></author>", "<author><email>e</email></author>",
         "Invalid XML file. No \"name\" element found for \"author\"", "G|N|E|2|1|2|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to[0] ? c.to : c.from);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        QByteArray bytes = minimal;
        if (c.from[0])
            bytes.replace(c.from, c.to);
        writeFile(Path("in.xml"), bytes);
        QString message;
        try {
            // LoadFromXMLFile returns true when the file loads.
            EXPECT_TRUE(m.LoadFromXMLFile(Path("in.xml"), t));
        } catch (const Exception &e) {
            message = e.Message();
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        const QStringList filled = {m.SrcGUID(), m.SrcName(), m.ExePath(),
                                    m.ExePathType() ? QString::number(m.ExePathType()) : QString(),
                                    m.MinVer(), m.MaxVer(), m.AuthName()};
        EXPECT_EQ(filled.join('|'), QString::fromUtf8(c.filled));
        // Whether loading succeeds or fails, no source nodes are added.
        EXPECT_EQ(t.TotalCount(), 1);
    }
}

TEST_F(XMLObjsTest, ReadingRulesTolerateCaseUnknownKindsAndStrayElements)
{
    // A hand-written file that touches every reading rule the model tolerates.
    Load(fixture("plugin/tolerance.xml"));
    EXPECT_EQ(model.SrcGUID(), "{11111111-2222-3333-4444-555555555555}");
    // Text content joins descendant text and CDATA, without comments or
    // processing instructions.
    EXPECT_EQ(model.SrcName(), "Tolerant bold & <raw>");
    EXPECT_EQ(model.ExePath(), "C:\\App\\app.exe");
    EXPECT_EQ(model.ExePathType(), 0);
    EXPECT_EQ(model.MinVer(), "");
    EXPECT_EQ(model.AuthName(), "Ann");
    EXPECT_EQ(model.AuthEmail(), "");

    QStringList vars;
    for (const TXMLVar *v : model.Vars())
        vars << v->strName + "=" + QString::number(v->nType);
    // Only Reg reads as type 1; every other variable, whatever its type attribute, reads as 0.
    EXPECT_EQ(vars, (QStringList{"Reg=1", "Upper=0", "Plain=0", "Custom=0"}));

    QStringList sources;
    // ForEachBelow skips the node it starts from, so the root, whose source index is -1, is never
    // looked up.
    TSourceTree::ForEachBelow(tree.GetFirst(), [&](const TSourceTreeNode *n, int depth) {
        const TXMLSource *s = model.Sources().at(n->Data.nSrcIndex);
        sources << QString(depth, '-') + s->Name() + ":" + SourceTypeToStr(s->SrcType()) +
                       (n->Data.bIsContainer ? "+" : "");
    });
    // Kind names are read without regard to case, and an unknown or missing kind reads as file. A
    // + marks nodes flagged as containers, which include virtual file.
    EXPECT_EQ(sources, (QStringList{"Upper kind:folder", "Unknown kind:file", "No kind:file",
                                    "Mixed case container:virtual folder+", "-Child of container:registry",
                                    "Virtual file:virtual file+", "Root group:virtual root folder+",
                                    "-Level 2:virtual folder+", "--Level 3:folder"}));
    // Nine sources, one for each node; the source elements the next test lists as not kept add
    // none.
    EXPECT_EQ(model.Sources().size(), 9);

    const TXMLSource *upper = model.Sources().at(0);
    QStringList entries;
    for (const TXMLFolder *f : upper->Folders())
        entries << QString("%1%2%3").arg(f->bIsReg ? "reg:" : "dir:", f->strPath, f->bIsRecursive ? "/r" : "");
    // Entries keep document order, with folder and registry entries mixed.
    EXPECT_EQ(entries, (QStringList{"dir:C:\\One", "reg:HKEY_CURRENT_USER\\A/r", "reg:HKEY_CURRENT_USER\\B",
                                    "reg:HKEY_CURRENT_USER\\C"}));
    ASSERT_EQ(upper->IncludeFlts().size(), 1);
    EXPECT_TRUE(upper->IncludeFlts().at(0)->bFullPath);
    ASSERT_EQ(upper->ExcludeFlts().size(), 1);
    EXPECT_FALSE(upper->ExcludeFlts().at(0)->bFullPath);
    // A container carries nothing but nested sources.
    EXPECT_TRUE(model.Sources().at(3)->Folders().isEmpty());
}

TEST_F(XMLObjsTest, WhatASaveWillNotWriteBackIsListedWithItsLine)
{
    // Read as before; each thing with no place in the model is named once,
    // what lies inside a dropped element included.
    Load(fixture("plugin/tolerance.xml"));
    // Each entry is a description and the line where the thing starts. Names are quoted, and a
    // comment longer than 40 characters is cut to 40 followed by three dots.
    const TXMLNotKeptList expected = {
        // A comment of the file's own goes; those the writer writes stay.
        {"comment \"Hand-written: every reading rule that to...\"", 2},
        {"element \"id\"", 5},
        {"element \"b\"", 6},
        {"comment \"not text\"", 6},
        {"attribute \"type\" of \"exepath\"", 7},
        {"attribute \"type\" of \"variable\"", 13},
        {"element \"variable\"", 15},
        {"element \"notavariable\"", 16},
        {"attribute \"type\" of \"variable\"", 17},
        {"element \"source\"", 19},
        {"attribute \"recursive\" of \"registry\"", 25},
        {"attribute \"type\" of \"exclude\"", 27},
        {"element \"unknown\"", 28},
        {"element \"source\"", 29},
        {"attribute \"type\" of \"source\"", 31},
        {"element \"folder\"", 34},
        {"element \"source\"", 38},
    };
    EXPECT_EQ(model.NotKept(), expected);
    // Below the bound, the count and the list size agree.
    EXPECT_EQ(model.NotKeptCount(), expected.size());
    EXPECT_EQ(model.Sources().size(), 9);

    // Files this model writes hold nothing of the kind, but for a path type
    // other than 0, which the wizard does not keep.
    const std::pair<const char *, TXMLNotKeptList> written[] = {
        {"plugin/new.xml", {}},
        {"plugin/full.xml", {{"attribute \"type\" of \"exepath\"", 2}}},
    };
    // Files written by BuildNew and BuildFull are read back: new.xml lists nothing, and full.xml
    // lists only the exepath type attribute, since BuildFull sets type 3.
    for (const auto &[file, notKept] : written) {
        SCOPED_TRACE(file);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        m.LoadFromXMLFile(fixture(file), t);
        EXPECT_EQ(m.NotKept(), notKept);
        EXPECT_EQ(m.NotKeptCount(), notKept.size());
    }
}

TEST_F(XMLObjsTest, NotKeptNamesAttributesTextAndStopsListingAtItsBound)
{
    const auto file = [](const QByteArray &p_Root, const QByteArray &p_Inside) -> QByteArray {
        return "<qzbsource" + p_Root + ">\n<id/><name/><exepath type=\"0\"/><minversion/><maxversion/>"
               "<author><name/></author>\n" + p_Inside + "</qzbsource>";
    };
    struct Case {
        const char *what;
        QByteArray bytes;
        TXMLNotKeptList notKept;
    };
    // The 45-character text below is listed as its first 40 characters and three dots.
    const QString forty(40, 'x');
    const QList<Case> cases = {
        {"another version", file(" version=\"2.0\"", ""), {{"attribute \"version\" of \"qzbsource\"", 1}}},
        {"attribute of its own", file("", "<sources><source name=\"a\" type=\"folder\" note=\"n\"/></sources>"),
         {{"attribute \"note\" of \"source\"", 3}}},
        {"text between sources", file("", "<sources>\n  stray  \n<source name=\"a\"/></sources>"),
         {{"text \"stray\"", 4}}},
        {"long text, shortened", file("", "<sources>" + QByteArray(45, 'x') + "</sources>"),
         {{"text \"" + forty + "...\"", 3}}},
        {"text of a registry key", file("", "<sources><source name=\"r\" type=\"registry\">\n<registry path=\"K\">k</registry></source></sources>"),
         {{"text \"k\"", 4}}},
        // The wizard saves 0: a path type of anything else is named.
        {"path type", "<qzbsource><id/><name/><exepath type=\"3\"/><minversion/><maxversion/><author><name/></author></qzbsource>",
         {{"attribute \"type\" of \"exepath\"", 1}}},
        {"layout only", file("", "  <sources>\n\t<source name=\"a\"/>\r\n</sources>\n"), {}},
        {"comments", file("", "<!-- mine -->\n<!--The backup sources--><sources/>"), {{"comment \"mine\"", 3}}},
        // Names in namespaces are read by their local part; the writer
        // declares none.
        {"namespace declarations", file(" xmlns=\"urn:a\" xmlns:q=\"urn:q\"", "<sources q:x=\"1\"/>"),
         {{"namespace declaration \"xmlns\" of \"qzbsource\"", 1},
          {"namespace declaration \"xmlns:q\" of \"qzbsource\"", 1},
          {"attribute \"q:x\" of \"sources\"", 3}}},
        {"inside what is dropped", file("", "<extra xmlns:e=\"urn:e\"><!-- gone with it --></extra>"),
         {{"element \"extra\"", 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        m.LoadFromXMLData(c.bytes, QStringLiteral("in.xml"), t);
        EXPECT_EQ(m.NotKept(), c.notKept);
    }

    // Counted beyond the bound, listed up to it.
    const int unknown = int(TXMLCustomSrc::kMaxNotKept) + 50;
    TXMLCustomSrc m;
    TSourceTree t;
    AddRoot(t);
    // Each empty extra element is one dropped element.
    m.LoadFromXMLData(file("", QByteArray("<extra/>").repeated(unknown)), QStringLiteral("in.xml"), t);
    EXPECT_EQ(m.NotKept().size(), TXMLCustomSrc::kMaxNotKept);
    EXPECT_EQ(m.NotKeptCount(), unknown);
}

TEST_F(XMLObjsTest, ExecutablePathTypeIsANumberOrZero)
{
    // Decimal, negative, 0x and $ forms are read as numbers. An empty, partly numeric, fractional
    // or out-of-range value reads as 0, while 0xFFFFFFFF, taken as 32 bits, gives -1.
    const struct {
        const char *attr;
        int32_t type;
    } cases[] = {
        {" type=\"7\"", 7},       {" type=\"-3\"", -3},   {" type=\"0x1F\"", 31}, {" type=\"$10\"", 16},
        {"", 0},                  {" type=\"\"", 0},      {" type=\"12abc\"", 0}, {" type=\"2147483647\"", 2147483647},
        {" type=\"2147483648\"", 0}, {" type=\"4.5\"", 0}, {" type=\"0xFFFFFFFF\"", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attr);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        writeFile(Path("in.xml"), QByteArray("<qzbsource><id/><name/><exepath") + c.attr +
                                     "/><minversion/><maxversion/><author><name/></author></qzbsource>");
        m.LoadFromXMLFile(Path("in.xml"), t);
        EXPECT_EQ(m.ExePathType(), c.type);
    }
}

TEST_F(XMLObjsTest, FileWithoutSourcesLoadsWithOnlyTheRootNode)
{
    // An empty sources element, no sources element at all, and one holding only an unknown child
    // all give no sources.
    for (const char *sources : {"<sources/>", "", "<sources><other/></sources>"}) {
        SCOPED_TRACE(sources);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        writeFile(Path("in.xml"), QByteArray("<qzbsource><id/><name/><minversion/><maxversion/><author><name/></author>") +
                                     sources + "</qzbsource>");
        m.LoadFromXMLFile(Path("in.xml"), t);
        EXPECT_TRUE(m.Sources().isEmpty());
        EXPECT_EQ(t.TotalCount(), 1);
    }
}

TEST_F(XMLObjsTest, MalformedAndHostileInputIsRefused)
{
    const QByteArray head("<?xml version=\"1.0\"?>");
    const QByteArray good("<qzbsource><id>x</id><name>n</name></qzbsource>");
    // Each message names the file and where in it the reading stopped.
    const struct {
        const char *label;
        QByteArray bytes;
        const char *message;
        // The line and column at which reading stopped, as the message prefix gives them.
        const char *where;
    } cases[] = {
        {"mismatched tags", head + "<qzbsource><id>x</name></qzbsource>", "Opening and ending tag mismatch.", "line 1, column 44"},
        {"trailing content", head + good + "<more/>", "Extra content at end of document.", "line 1, column 75"},
        {"undeclared entity", head + "<qzbsource><id>&nope;</id></qzbsource>", "Entity 'nope' not declared.", "line 1, column 42"},
        {"empty file", "", "Premature end of document.", "line 1, column 0"},
        {"external document type", head + "<!DOCTYPE qzbsource SYSTEM \"x.dtd\">" + good,
         "External document type definitions are not read", "line 1, column 56"},
        {"undeclared namespace prefix", head + "<q:qzbsource><id>x</id></q:qzbsource>", "Namespace prefix 'q' not declared",
         "line 1, column 34"},
        {"bare ampersand", head + "\n<qzbsource><id>x</id><name>Tom & Jerry</name></qzbsource>",
         "An \"&\" starts no character or entity reference", "line 2, column 33"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        writeFile(Path("in.xml"), c.bytes);
        try {
            m.LoadFromXMLFile(Path("in.xml"), t);
            ADD_FAILURE() << "loaded";
        } catch (const Exception &e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.message))) << e.Message().toStdString();
            // Every message starts with the file's path and the position, then the reader's text
            // after a colon.
            EXPECT_TRUE(e.Message().startsWith("Invalid XML file \"" + Path("in.xml") + "\" (" + c.where + "): "))
                << e.Message().toStdString();
        }
        // The id stays empty in every case, even where its text came before the error.
        EXPECT_TRUE(m.SrcGUID().isEmpty());
    }
}

TEST_F(XMLObjsTest, MissingFileRaises)
{
    AddRoot(tree);
    try {
        model.LoadFromXMLFile(Path("absent.xml"), tree);
        FAIL() << "loaded";
    } catch (const Exception &e) {
        // The message starts with Cannot open file and names the missing file.
        EXPECT_TRUE(e.Message().startsWith("Cannot open file")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("absent.xml"));
    }
}

TEST_F(XMLObjsTest, ExternalEntityIsNeverRead)
{
    writeFile(Path("secret.txt"), "TOP-SECRET");
    const QByteArray absolute = "<!ENTITY x SYSTEM \"file://" + Path("secret.txt").toUtf8() + "\">";
    // An absolute file URL, a relative system id and a parameter entity loaded from a file. Each
    // must fail, and the file's content must appear neither in the message nor in the id.
    for (const QByteArray &decl : {absolute,
                                   QByteArray("<!ENTITY x SYSTEM \"secret.txt\">"),
                                   QByteArray("<!ENTITY % p SYSTEM \"secret.txt\"> %p;")}) {
        SCOPED_TRACE(decl.constData());
        // The id uses &x;, so a resolved entity would land in SrcGUID.
        const QString error = LoadError("<?xml version=\"1.0\"?><!DOCTYPE qzbsource [" + decl +
                                        "]><qzbsource><id>&x;</id></qzbsource>");
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains("TOP-SECRET"));
        EXPECT_FALSE(model.SrcGUID().contains("TOP-SECRET"));
    }
}

TEST_F(XMLObjsTest, EntityBombsAndDeepNestingFailFast)
{
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE qzbsource [<!ENTITY l0 \"lol\">";
    // Each level holds ten references to the level before, so l9 would expand to 10^9 copies of
    // lol, which is 3,000,000,000 characters.
    for (int i = 1; i < 10; ++i) {
        const QByteArray prev = "&l" + QByteArray::number(i - 1) + ";";
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" + prev.repeated(10) + "\">";
    }
    laughs += "]><qzbsource><id>&l9;</id></qzbsource>";

    // 100,000 nested elements, far past the nesting bound.
    const QByteArray deep = QByteArray("<qzbsource>") + QByteArray("<x>").repeated(100000) +
                            QByteArray("</x>").repeated(100000) + "</qzbsource>";
    for (const QByteArray &bytes : {laughs, deep}) {
        QElapsedTimer timer;
        timer.start();
        const QString error = LoadError(bytes);
        EXPECT_FALSE(error.isEmpty());
        // Both inputs must be refused in under two seconds.
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

TEST_F(XMLObjsTest, NestingBoundCountsOnlyRealElements)
{
    const QByteArray head("<qzbsource><id/><name/><minversion/><maxversion/><author><name/></author>");
    const QByteArray tail("</qzbsource>");
    // Each level is a virtual folder source nested inside the one before, all within sources.
    auto nestedSources = [](int p_nLevels) -> QByteArray {
        return "<sources>" + QByteArray("<source name=\"v\" type=\"virtual folder\">").repeated(p_nLevels) +
               QByteArray("</source>").repeated(p_nLevels) + "</sources>";
    };
    const QByteArray deepMarkup = QByteArray("<x>").repeated(300);
    // Depth counts qzbsource and sources too, so 250 sources nest 252 deep and load, while 300
    // nest 302 deep and fail against the 256 bound. Siblings, and markup-looking text inside
    // comments, CDATA or processing instructions, add no depth. A > or /> inside an attribute
    // value neither ends nor closes a tag, so those 300 start tags do count.
    const struct {
        const char *label;
        QByteArray body;
        bool loads;
    } cases[] = {
        {"250 nested sources", nestedSources(250), true},
        {"300 nested sources", nestedSources(300), false},
        {"many empty siblings", QByteArray("<x/>").repeated(50000) + QByteArray("<y a='/'></y>").repeated(300), true},
        {"markup-like text in comment", "<!--" + deepMarkup + "-->", true},
        {"markup-like text in CDATA", "<x><![CDATA[" + deepMarkup + "]]></x>", true},
        {"markup-like text in a PI", "<?pi " + deepMarkup + "?>", true},
        {"'>' in attribute values", QByteArray("<x b=\"/>\" a='>'>").repeated(300) + QByteArray("</x>").repeated(300), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        writeFile(Path("in.xml"), head + c.body + tail);
        QString error;
        try {
            m.LoadFromXMLFile(Path("in.xml"), t);
        } catch (const Exception &e) {
            error = e.Message();
        }
        EXPECT_EQ(error.isEmpty(), c.loads) << error.toStdString();
        if (!c.loads) {
            EXPECT_TRUE(error.startsWith("Invalid XML file \"" + Path("in.xml") + "\" (line 1, column ")) << error.toStdString();
            EXPECT_TRUE(error.endsWith("): Elements are nested more than 256 levels deep")) << error.toStdString();
        }
    }

    // The same bound holds for a document in UTF-16.
    const QString deep = QString::fromLatin1(head + nestedSources(300) + tail);
    // FF FE marks the bytes that follow as UTF-16, little-endian.
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char *>(deep.utf16()), deep.size() * 2);
    EXPECT_TRUE(LoadError(utf16).endsWith("): Elements are nested more than 256 levels deep"));
}

TEST_F(XMLObjsTest, EscapedTextReadsBackUnchanged)
{
    // Texts that cover every escape, line-break form and a non-BMP
    // character, and texts made only of whitespace of each kind, survive a
    // save and a load in every field that holds user text.
    const QString texts[] = {QStringLiteral("a&b<c>d\"e'f"), QStringLiteral("cr\rlf\ncrlf\r\nend"),
                             QStringLiteral("\ttab  two blanks "), QStringLiteral("\U0001F600 \u00E9"),
                             QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("\r"), QStringLiteral("\n"),
                             QStringLiteral("\r\n"), QStringLiteral("\u00A0"), QStringLiteral("\u2028"),
                             QStringLiteral("\u3000"), QStringLiteral(" \t\r\n \u00A0")};
    // Every setter and every entry kind gets the same text, so any field that trims, changes line
    // breaks or drops whitespace shows up as a difference in Describe.
    for (const QString &text : texts) {
        // The trace starts with the first character's code in hex, since many of these texts print
        // as blanks.
        SCOPED_TRACE(QString::number(text.at(0).unicode(), 16).toStdString() + " " + text.toStdString());
        TXMLCustomSrc m;
        TSourceTree t;
        BuildNew(m, t);
        // Pointers to the model's setters, each applied to m with the same text.
        for (auto set : {&TXMLCustomSrc::SetSrcGUID, &TXMLCustomSrc::SetSrcName, &TXMLCustomSrc::SetExePath,
                         &TXMLCustomSrc::SetMinVer, &TXMLCustomSrc::SetMaxVer, &TXMLCustomSrc::SetAuthName,
                         &TXMLCustomSrc::SetAuthEmail, &TXMLCustomSrc::SetAuthWeb})
            (m.*set)(text);
        AddVar(m, text, text, 1);
        AddVar(m, text, text, 0);
        // Placed below the root so that it is written; a source without a node would not be.
        TXMLSource *src = AddSource(m, t, t.GetFirst(), text, srcRegistry);
        AddFolder(src, text, true, true);
        AddFolder(src, text);
        AddMask(src->IncludeFlts(), text);
        AddMask(src->ExcludeFlts(), text, true);
        m.SaveToXMLFile(Path("rt.xml"), t);

        TXMLCustomSrc back;
        TSourceTree backTree;
        AddRoot(backTree);
        back.LoadFromXMLFile(Path("rt.xml"), backTree);
        EXPECT_EQ(Describe(back, backTree), Describe(m, t));
    }
}

TEST_F(XMLObjsTest, TextIsAllCharacterDataInsideTheElement)
{
    // Text is every piece of character data inside the element, in order and at any depth.
    // Comments and processing instructions add nothing, while CDATA and character references
    // count. A literal CR LF reads as LF, but &#xD; gives CR.
    const struct {
        const char *content;
        QString text;
    } cases[] = {
        {" ", QStringLiteral(" ")},
        {"a<!--c--> ", QStringLiteral("a ")},
        {"&#xD;", QStringLiteral("\r")},
        {"\r\n\t", QStringLiteral("\n\t")},
        {"<![CDATA[ ]]><?pi x?>&#x3000;", QStringLiteral(" \u3000")},
        {"<b> </b>\xC2\xA0<i><u>&amp;</u></i>", QStringLiteral(" \u00A0&")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        writeFile(Path("in.xml"), QByteArray("<qzbsource><id/><name>") + c.content +
                                     "</name><minversion/><maxversion/><author><name/></author><sources>"
                                     "<source name=\"s\"><folder>" + c.content + "</folder></source></sources></qzbsource>");
        m.LoadFromXMLFile(Path("in.xml"), t);
        EXPECT_EQ(m.SrcName(), c.text);
        ASSERT_EQ(m.Sources().size(), 1);
        // A folder entry's text follows the same rules as the plugin name.
        EXPECT_EQ(m.Sources().at(0)->Folders().at(0)->strPath, c.text);
    }
}

TEST_F(XMLObjsTest, HostileFilesFailWithTheirOwnErrorBeforeAnythingIsRead)
{
    const QByteArray head = "<?xml version=\"1.0\"?>\n";
    const QByteArray x4000 = QByteArray("x").repeated(4000);
    const QByteArray entity = "<!DOCTYPE qzbsource [<!ENTITY e \"" + x4000 + "\">]>\n";
    const QByteArray refs = QByteArray("&e;").repeated(200000);
    const QByteArray levels = QByteArray("<x>").repeated(100000) + QByteArray("</x>").repeated(100000);
    // Latin-1 text re-encoded as UTF-16 code units behind a little-endian byte order mark.
    auto utf16 = [](const QByteArray &p_Latin1) -> QByteArray {
        const QString text = QString::fromLatin1(p_Latin1);
        return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    };
    // 200,000 references to a 4,000-character entity would expand to 800,000,000 characters.
    const QByteArray quadratic = head + entity + "<qzbsource><id>" + refs + "</id></qzbsource>";
    const QString tooDeep = QStringLiteral("Elements are nested more than 256 levels deep");
    const QString tooMuch = QStringLiteral("Entity references expand to more than %1 characters");
    const struct {
        const char *label;
        QByteArray bytes;
        QString description;
        int line;
    } cases[] = {
        // A quote inside a processing instruction of the internal subset
        // once hid the nesting from a scan ahead of the parser.
        {"apostrophe in a PI, 100,000 levels", head + "<!DOCTYPE qzbsource [<?pi don't ?>]>\n<qzbsource>" + levels + "</qzbsource>",
         tooDeep, 3},
        {"100,000 levels inside an entity", head + "<!DOCTYPE qzbsource [<!ENTITY d \"" + QByteArray("<x>").repeated(300) +
                                                QByteArray("</x>").repeated(300) + "\">]>\n<qzbsource>&d;</qzbsource>",
         tooDeep, 3},
        // Refused where the document type ends: the references that follow
        // it in the same piece of the file are charged there.
        {"one entity referenced 200,000 times in text", quadratic, tooMuch, 2},
        {"the same in an attribute", head + entity + "<qzbsource><id a=\"" + refs + "\"/></qzbsource>", tooMuch, 2},
        {"the same in UTF-16", utf16(quadratic), tooMuch, 2},
        {"a parameter entity referenced 200,000 times",
         head + "<!DOCTYPE qzbsource [<!ENTITY % p \"<!--" + x4000 + "-->\">\n" + QByteArray("%p;").repeated(200000) +
             "]><qzbsource/>",
         tooMuch, 3},
        {"a long attribute default on 200,000 elements",
         head + "<!DOCTYPE qzbsource [<!ATTLIST x a CDATA \"" + x4000 + "\">]>\n<qzbsource>" +
             QByteArray("<x/>").repeated(200000) + "</qzbsource>",
         tooMuch, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TXMLCustomSrc m;
        TSourceTree t;
        AddRoot(t);
        writeFile(Path("in.xml"), c.bytes);
        QString error;
        try {
            m.LoadFromXMLFile(Path("in.xml"), t);
        } catch (const Exception &e) {
            error = e.Message();
        }
        // The expansion limit depends on the file's size; ExpansionBudget gives it for these
        // bytes, and the message quotes it.
        const QString description =
            c.description.contains(QLatin1String("%1")) ? c.description.arg(TXMLReader::ExpansionBudget(c.bytes.size()))
                                                        : c.description;
        const QString where = "Invalid XML file \"" + Path("in.xml") + "\" (line " + QString::number(c.line) + ", column ";
        EXPECT_TRUE(error.startsWith(where)) << error.toStdString();
        EXPECT_TRUE(error.endsWith("): " + description)) << error.toStdString();
        // Nothing is read from a refused file: the id stays empty and the tree keeps only the
        // root.
        EXPECT_TRUE(m.SrcGUID().isEmpty());
        EXPECT_EQ(t.TotalCount(), 1);
    }

    // The nesting error points at the start tag one level too deep.
    writeFile(Path("in.xml"), cases[0].bytes);
    try {
        Load(Path("in.xml"));
    } catch (const Exception &e) {
        // The 11 characters of <qzbsource> plus 256 tags of 3 characters each give column 779.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("(line 3, column %1)").arg(11 + 256 * 3))) << e.Message().toStdString();
    }
}

TEST_F(XMLObjsTest, EntitiesWithinTheBudgetExpand)
{
    // A thousand references to a 100-character entity, one nested in
    // another, in text and in an attribute.
    const QByteArray hundred = QByteArray("y").repeated(96);
    // h is 96 y characters plus &q;, and q holds four characters (&, U+3000, <, TAB), so each &h;
    // gives 100 characters and a thousand of them make a 100,000-character id.
    writeFile(Path("in.xml"), "<!DOCTYPE qzbsource [<!ENTITY h \"" + hundred + "&q;\"><!ENTITY q \"&amp;&#x3000;&lt;&#9;\">]>"
                              "<qzbsource><id>" + QByteArray("&h;").repeated(1000) + "</id><name>&q;</name>"
                              "<minversion/><maxversion/><author><name/></author><sources><source name=\"&h;\"/></sources></qzbsource>");
    Load(Path("in.xml"));
    const QString h = QString::fromLatin1(hundred) + QStringLiteral("&\u3000<\t");
    EXPECT_EQ(model.SrcGUID(), h.repeated(1000));
    EXPECT_EQ(model.SrcName(), QStringLiteral("&\u3000<\t"));
    ASSERT_EQ(model.Sources().size(), 1);
    // In an attribute value the TAB the entity holds is normalised to a
    // blank, as any literal TAB there would be.
    EXPECT_EQ(model.Sources().at(0)->Name(), QString(h).replace('\t', ' '));
}

} // namespace

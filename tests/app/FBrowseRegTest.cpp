// The registry value browser over the fixture registry: value texts, the
// default value's path, typed paths, and the selection rules of OK.

#include "AppTestSupport.h"

#include "app/FBrowseReg.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Scans the value list's top-level rows for one whose name column matches exactly. It returns null
// when none does, and setCurrentItem then clears the current row.
QTreeWidgetItem *RowNamed(TfrmRegBrowser &p_Form, const QString &p_strCaption)
{
    for (int i = 0; i < p_Form.lvRegistry->topLevelItemCount(); ++i) {
        if (p_Form.lvRegistry->topLevelItem(i)->text(0) == p_strCaption)
            return p_Form.lvRegistry->topLevelItem(i);
    }
    return nullptr;
}

} // namespace

// FormatRegistryValue returns the display text for raw value bytes and writes the type's name into
// its third argument. For an unknown type, such as 32, the name is the number itself.
TEST(RegBrowserTest, FormatsValuesByType)
{
    struct Case
    {
        uint32_t type;
        QByteArray data;
        QString typeName;
        QString text;
    };
    // Strings are UTF-16 little-endian: {'A',0,'B',0} reads as AB, and the odd trailing byte in
    // {'A',0,'B'} is dropped, leaving A. A DWORD is read little-endian, so {42,0,0,0} is
    // 0x0000002a (42). REG_MULTI_SZ turns each zero character into a space, so the characters a,
    // 0, b, 0, 0 give "a b  ". Binary, QWORD and REG_NONE data show as spaced hex bytes.
    const QList<Case> cases = {
        {1, apptest::Bytes({'A', 0, 'B', 0}), QStringLiteral("REG_SZ"), QStringLiteral("AB")},
        // Text stops at the first zero character and never reads past the
        // data, whatever its terminator.
        {2, apptest::Bytes({'A', 0, 0, 0, 'B', 0}), QStringLiteral("REG_EXPAND_SZ"), QStringLiteral("A")},
        {1, apptest::Bytes({'A', 0, 'B'}), QStringLiteral("REG_SZ"), QStringLiteral("A")},
        {4, apptest::Bytes({0xff, 0xff, 0xff, 0xff}), QStringLiteral("REG_DWORD"), QStringLiteral("0xffffffff (4294967295)")},
        {4, apptest::Bytes({42, 0, 0, 0}), QStringLiteral("REG_DWORD"), QStringLiteral("0x0000002a (42)")},
        // A short DWORD is widened from the bytes it has.
        {4, apptest::Bytes({0x2a}), QStringLiteral("REG_DWORD"), QStringLiteral("0x0000002a (42)")},
        {5, apptest::Bytes({1, 2, 0, 0}), QStringLiteral("REG_DWORD_BIG_ENDIAN"), QStringLiteral("0x00000201 (513)")},
        {6, apptest::Bytes({'A', 0}), QStringLiteral("REG_LINK"), QStringLiteral("ERROR - VALUE NOT READ")},
        {7, apptest::Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}), QStringLiteral("REG_MULTI_SZ"), QStringLiteral("a b  ")},
        {3, apptest::Bytes({0x0a, 0xff}), QStringLiteral("REG_BINARY"), QStringLiteral("0a ff")},
        {3, QByteArray(), QStringLiteral("REG_BINARY"), QStringLiteral("(zero-length binary value)")},
        {11, apptest::Bytes({1, 0, 0, 0, 0, 0, 0, 0}), QStringLiteral("REG_QWORD"), QStringLiteral("01 00 00 00 00 00 00 00")},
        {0, apptest::Bytes({7}), QStringLiteral("REG_NONE"), QStringLiteral("07")},
        {32, apptest::Bytes({1}), QStringLiteral("32"), QStringLiteral("ERROR - VALUE NOT READ")},
    };
    // A fresh typeName per case keeps a name left by the previous case from passing.
    for (const Case &c : cases) {
        QString typeName;
        EXPECT_EQ(TfrmRegBrowser::FormatRegistryValue(c.type, c.data, typeName), c.text) << c.type;
        EXPECT_EQ(typeName, c.typeName) << c.type;
    }
}

TEST(RegBrowserTest, ListsTheValuesOfTheChosenKey)
{
    // FixtureRegistry puts the test keys and values in place for the form to read.
    apptest::FixtureRegistry registry;
    TfrmRegBrowser form;
    // GoToPath selects the key, copies its path into the path edit and fills the value list.
    form.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
    EXPECT_EQ(form.edRegPath->text(), QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
    const QList<QStringList> rows = apptest::RowTexts(form.lvRegistry);
    ASSERT_FALSE(rows.isEmpty());
    // The (Default) row comes first, and the other values follow in name order.
    EXPECT_EQ(rows[0], (QStringList{"(Default)", "REG_SZ", "C:\\Default"}));
    // Markup shows its angle brackets as plain text. Link and Odd show the error text in place of
    // data.
    const QList<QStringList> expected = {
        {"AllBits", "REG_DWORD", "0xffffffff (4294967295)"},
        {"Answer", "REG_DWORD", "0x0000002a (42)"},
        {"Bin", "REG_BINARY", "0a ff"},
        {"Bounded", "REG_SZ", "AB"},
        {"Empty", "REG_BINARY", "(zero-length binary value)"},
        {"Link", "REG_LINK", "ERROR - VALUE NOT READ"},
        {"Markup", "REG_SZ", "<b>bold</b>"},
        {"Multi", "REG_MULTI_SZ", "a b  "},
        {"Name", "REG_SZ", "value text"},
        {"Nul", "REG_SZ", "A"},
        {"Odd", "32", "ERROR - VALUE NOT READ"},
        {"Q", "REG_QWORD", "ff ff ff ff ff ff ff ff"},
        {"Short", "REG_DWORD", "0x0000002a (42)"},
    };
    EXPECT_EQ(rows.mid(1), expected);

    // A key without a default value says so in the data column.
    form.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Sub"));
    EXPECT_EQ(apptest::RowTexts(form.lvRegistry),
              (QList<QStringList>{{"(Default)", "", "(value not set)"}, {"Inner", "REG_SZ", "in"}}));
}

TEST(RegBrowserTest, DefaultValueIsNamedByKeyPathWithBackslash)
{
    apptest::FixtureRegistry registry;
    TfrmRegBrowser form;
    ui::ModalScript script;
    // The script acts inside the running dialog. It selects the (Default) row, which fills the
    // name and data edits, and then clicks Select.
    script.Expect(QStringLiteral("TfrmRegBrowser"), [](QDialog &dlg) {
        auto &f = static_cast<TfrmRegBrowser &>(dlg);
        f.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
        f.lvRegistry->setCurrentItem(f.lvRegistry->topLevelItem(0));
        EXPECT_EQ(f.edValName->text(), QStringLiteral("(Default)"));
        EXPECT_EQ(f.edValData->text(), QStringLiteral("C:\\Default"));
        f.btnSelect->click();
        // Returning the dialog's own result passes the accept made by Select back to ExecModal.
        return f.result();
    });
    ASSERT_EQ(ui::ExecModal(form), QDialog::Accepted);
    // The default value has an empty name, so the selection is the key path with a trailing
    // backslash.
    EXPECT_EQ(form.GetSelectedValue(), QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\"));
}

TEST(RegBrowserTest, MovingToAnotherKeyDropsTheChosenValue)
{
    apptest::FixtureRegistry registry;
    TfrmRegBrowser form;
    form.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
    form.lvRegistry->setCurrentItem(RowNamed(form, QStringLiteral("Name")));
    // A named value is the key path, a backslash and the name; choosing one enables Select.
    EXPECT_EQ(form.GetSelectedValue(), QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Name"));
    EXPECT_TRUE(form.btnSelect->isEnabled());

    // Y is another key, so both the chosen value and the enabled Select are dropped.
    form.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\Y"));
    EXPECT_EQ(form.GetSelectedValue(), QString());
    EXPECT_FALSE(form.btnSelect->isEnabled());

    // A value that cannot be read cannot be chosen.
    form.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
    form.lvRegistry->setCurrentItem(RowNamed(form, QStringLiteral("Odd")));
    EXPECT_EQ(form.GetSelectedValue(), QString());
}

TEST(RegBrowserTest, TypedPaths)
{
    apptest::FixtureRegistry registry;
    TfrmRegBrowser form;
    // Surrounding spaces are trimmed, and software typed in lower case finds the key stored as
    // Software.
    form.GoToPath(QStringLiteral(" HKEY_LOCAL_MACHINE\\software\\Vendor "));
    ASSERT_NE(form.tvRegistry->currentItem(), nullptr);
    EXPECT_EQ(form.NodeKeyPath(form.tvRegistry->currentItem()), QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Vendor"));
    // The reached node is expanded and its sub-keys are loaded, with App first.
    EXPECT_TRUE(form.tvRegistry->currentItem()->isExpanded());
    EXPECT_EQ(form.tvRegistry->currentItem()->child(0)->text(0), QStringLiteral("App"));

    // Root names must be written whole and in their own case. The lower-case and HKLM forms, a
    // lone backslash and an empty path all leave the path edit at the key visited before.
    for (const QString &ignored : {QStringLiteral("hkey_local_machine\\Software"), QStringLiteral("HKLM\\Software"),
                                   QStringLiteral("\\"), QString()}) {
        form.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\Y"));
        form.GoToPath(ignored);
        EXPECT_EQ(form.edRegPath->text(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Y")) << ignored.toStdString();
    }

    QString boxText;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&boxText));
    // For a missing key a box says so, and the tree stops at the deepest key that exists, here the
    // root.
    form.GoToPath(QStringLiteral("HKEY_LOCAL_MACHINE\\NoSuchKey"));
    EXPECT_EQ(boxText, QStringLiteral("Registry key not found"));
    EXPECT_EQ(form.tvRegistry->currentItem()->text(0), QStringLiteral("HKEY_LOCAL_MACHINE"));
}

TEST(RegBrowserTest, EnterInPathEditOnlyGoesToThePath)
{
    apptest::FixtureRegistry registry;
    TfrmRegBrowser form;
    bool stillOpenAfterEnter = false;
    QString path;
    // WhenModalShown runs this once exec has shown the dialog, so keys and clicks reach the live
    // dialog.
    apptest::WhenModalShown([&](QDialog &dlg) {
        auto &f = static_cast<TfrmRegBrowser &>(dlg);
        f.edRegPath->setFocus();
        f.edRegPath->setText(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
        // Return in the path edit goes to the typed key. The visibility read right after it shows
        // that Return did not also close the dialog through the default button.
        QTest::keyClick(f.edRegPath, Qt::Key_Return);
        stillOpenAfterEnter = f.isVisible();
        path = f.tvRegistry->currentItem() ? f.NodeKeyPath(f.tvRegistry->currentItem()) : QString();
        f.lvRegistry->setCurrentItem(RowNamed(f, QStringLiteral("Name")));
        apptest::SaveShot(f, QStringLiteral("value-browser"));
        // Cancel ends exec with Rejected, which is checked below.
        f.btnCancel->click();
    });
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    EXPECT_TRUE(stillOpenAfterEnter);
    EXPECT_EQ(path, QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
}

TEST(RegBrowserTest, KeysMayBeChosenWhenAllowed)
{
    apptest::FixtureRegistry registry;
    TfrmRegBrowser form;
    // With keys allowed, the current key itself is the selection when no value row is chosen.
    form.SetAllowKeys(true);
    form.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\Y"));
    EXPECT_EQ(form.GetSelectedValue(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Y"));
    EXPECT_TRUE(form.btnSelect->isEnabled());
    // The top node lists the root keys that have sub-keys as expandable.
    QTreeWidgetItem *top = form.tvRegistry->topLevelItem(0);
    // My Registry has five root keys below it, with HKEY_CURRENT_CONFIG last.
    ASSERT_EQ(top->childCount(), 5);
    EXPECT_EQ(top->text(0), QStringLiteral("My Registry"));
    EXPECT_EQ(top->child(4)->text(0), QStringLiteral("HKEY_CURRENT_CONFIG"));
}

TEST(RegBrowserTest, RightButtonSelectsTheKeyUnderThePointer)
{
    apptest::FixtureRegistry registry;
    TfrmRegBrowser form;
    // The form is shown so the tree lays out its rows and visualItemRect gives a real point to
    // click.
    form.show();
    // The third root under My Registry.
    QTreeWidgetItem *machine = form.tvRegistry->topLevelItem(0)->child(2);
    ASSERT_EQ(machine->text(0), QStringLiteral("HKEY_LOCAL_MACHINE"));
    const QRect rect = form.tvRegistry->visualItemRect(machine);
    // A right click on the row must move the current item to it and put its path into the edit.
    QTest::mouseClick(form.tvRegistry->viewport(), Qt::RightButton, {}, rect.center());
    EXPECT_EQ(form.tvRegistry->currentItem(), machine);
    EXPECT_EQ(form.edRegPath->text(), QStringLiteral("HKEY_LOCAL_MACHINE"));
}

TEST(RegBrowserTest, OkStartsEnabledAndNamesAreShownWhole)
{
    apptest::FixtureRegistry registry;
    TfrmRegBrowser form;
    form.show();
    form.activateWindow();
    // The window must be active before focus is set, or setFocus would not deliver the focus event
    // under test.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The tree taking the focus is not a choice of the user.
    form.tvRegistry->setFocus();
    // Lets the focus change, and any handlers it starts, run before Select is checked.
    QApplication::processEvents();
    EXPECT_TRUE(form.btnSelect->isEnabled());

    // True when the column is at least as wide as the text plus the given indent.
    const auto fits = [](const QTreeWidget *p_List, const QString &p_strText, int p_nColumn, int p_nIndent) {
        return p_List->header()->sectionSize(p_nColumn) >= p_List->fontMetrics().horizontalAdvance(p_strText) + p_nIndent;
    };
    // Root keys beside their icons, indented under "My Registry".
    QTreeWidgetItem *top = form.tvRegistry->topLevelItem(0);
    // A root key sits one indentation step in from My Registry and is drawn after its icon, so
    // both widths are added to its text.
    const int indent = form.tvRegistry->indentation() + form.tvRegistry->iconSize().width();
    for (int i = 0; i < top->childCount(); ++i) {
        EXPECT_TRUE(fits(form.tvRegistry, top->child(i)->text(0), 0, indent)) << top->child(i)->text(0).toStdString();
        // Each row must also end inside the viewport, not past its right edge.
        EXPECT_GE(form.tvRegistry->viewport()->width(), form.tvRegistry->visualItemRect(top->child(i)).right());
    }
    form.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
    for (int i = 0; i < form.lvRegistry->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = form.lvRegistry->topLevelItem(i);
        EXPECT_TRUE(fits(form.lvRegistry, row->text(0), 0, 0)) << row->text(0).toStdString();
        if (row->text(2).isEmpty())
            continue; // the type column holds the data text of an unread value
        EXPECT_TRUE(fits(form.lvRegistry, row->text(1), 1, 0)) << row->text(1).toStdString();
    }
}

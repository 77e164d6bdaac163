// The registry key browser over the fixture registry: the lazily loaded
// tree with its texts, what a selection puts into the path, and the search.

#include "AppTestSupport.h"

#include "app/FBrowseRegistry.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

// Opens the nodes along a path of names and answers the last one.
QModelIndex Open(TfrmBrowseRegistry &p_Form, const QStringList &p_Names)
{
    // The model loads children on demand, so each level is fetched before its rows are counted.
    // Each name found is expanded and becomes the next parent. An invalid index comes back as soon
    // as a name is missing. The last node's children are fetched too, so callers can read them.
    QAbstractItemModel *model = p_Form.vstRegistry->model();
    QModelIndex parent;
    for (const QString &name : p_Names) {
        if (model->canFetchMore(parent))
            model->fetchMore(parent);
        QModelIndex found;
        for (int row = 0; row < model->rowCount(parent) && !found.isValid(); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (index.data().toString() == name)
                found = index;
        }
        if (!found.isValid())
            return {};
        p_Form.vstRegistry->expand(found);
        parent = found;
    }
    if (model->canFetchMore(parent))
        model->fetchMore(parent);
    return parent;
}

// One row per child, holding the name, type and value columns, the three the tree shows.
QList<QStringList> ChildTexts(TfrmBrowseRegistry &p_Form, const QModelIndex &p_Parent)
{
    QAbstractItemModel *model = p_Form.vstRegistry->model();
    QList<QStringList> rows;
    for (int row = 0; row < model->rowCount(p_Parent); ++row) {
        QStringList columns;
        for (int c = 0; c < 3; ++c)
            columns << model->index(row, c, p_Parent).data().toString();
        rows << columns;
    }
    return rows;
}

// Returns the first child of the parent whose name column equals the name, or an invalid index.
QModelIndex Child(TfrmBrowseRegistry &p_Form, const QModelIndex &p_Parent, const QString &p_strName)
{
    QAbstractItemModel *model = p_Form.vstRegistry->model();
    for (int row = 0; row < model->rowCount(p_Parent); ++row) {
        if (model->index(row, 0, p_Parent).data().toString() == p_strName)
            return model->index(row, 0, p_Parent);
    }
    return {};
}

} // namespace

// FormatEntryValue takes the data before the type. Numbers print in upper-case hex padded to at
// least eight digits, with the value read as signed and no space before the bracket, so an
// all-ones DWORD gives 0xFFFFFFFF(-1). A QWORD widens from the bytes it has, so 0,0,0,0,1 gives
// 0x100000000(4294967296). Binary data shows as hex bytes, each followed by a space. Empty data
// gives an empty string, and REG_LINK shows its bytes.
TEST(BrowseRegistryTest, FormatsValuesByType)
{
    struct Case
    {
        uint32_t type;
        QByteArray data;
        QString text;
    };
    const QList<Case> cases = {
        {1, apptest::Bytes({'A', 0, 0, 0, 'B', 0}), QStringLiteral("A")},
        {2, apptest::Bytes({'A', 0, 'B', 0, 'C'}), QStringLiteral("AB")},
        {4, apptest::Bytes({42, 0, 0, 0}), QStringLiteral("0x0000002A(42)")},
        {4, apptest::Bytes({0xff, 0xff, 0xff, 0xff}), QStringLiteral("0xFFFFFFFF(-1)")},
        // Short numbers are widened from the bytes they have.
        {4, apptest::Bytes({0x2a}), QStringLiteral("0x0000002A(42)")},
        {11, apptest::Bytes({0x2a, 0, 0, 0, 0, 0, 0, 0}), QStringLiteral("0x0000002A(42)")},
        {11, apptest::Bytes({0, 0, 0, 0, 1}), QStringLiteral("0x100000000(4294967296)")},
        {11, apptest::Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), QStringLiteral("0xFFFFFFFFFFFFFFFF(-1)")},
        {7, apptest::Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}), QStringLiteral("a b  ")},
        {3, apptest::Bytes({0x0a, 0xff}), QStringLiteral("0a ff ")},
        {3, QByteArray(), QString()},
        {6, apptest::Bytes({'A', 0}), QStringLiteral("41 00 ")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TfrmBrowseRegistry::FormatEntryValue(c.data, c.type), c.text) << c.type;
    // Unknown type numbers are named by the number itself.
    EXPECT_EQ(TfrmBrowseRegistry::RegValueTypeName(11), QStringLiteral("REG_QWORD"));
    EXPECT_EQ(TfrmBrowseRegistry::RegValueTypeName(12), QStringLiteral("12"));
}

TEST(BrowseRegistryTest, TreeShowsKeysThenValues)
{
    apptest::FixtureRegistry registry;
    TfrmBrowseRegistry form;
    QAbstractItemModel *model = form.vstRegistry->model();
    // There are five root keys at the top level, from HKEY_CLASSES_ROOT first to
    // HKEY_CURRENT_CONFIG last.
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("HKEY_CLASSES_ROOT"));
    EXPECT_EQ(model->index(4, 0).data().toString(), QStringLiteral("HKEY_CURRENT_CONFIG"));
    // Column 2 holds the value data under the header Value.
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Value"));

    const QModelIndex x = Open(form, {"HKEY_CURRENT_USER", "Software", "X"});
    ASSERT_TRUE(x.isValid());
    const QList<QStringList> rows = ChildTexts(form, x);
    // X has one sub-key and fourteen values. The key Sub comes first with empty type and value
    // columns, then (Default), then the values in name order.
    ASSERT_EQ(rows.size(), 15);
    EXPECT_EQ(rows[0], (QStringList{"Sub", "", ""}));
    EXPECT_EQ(rows[1], (QStringList{"(Default)", "REG_SZ", "C:\\Default"}));
    EXPECT_EQ(rows[2], (QStringList{"AllBits", "REG_DWORD", "0xFFFFFFFF(-1)"}));
    EXPECT_EQ(rows[9], (QStringList{"Multi", "REG_MULTI_SZ", "a b  "}));
    EXPECT_EQ(rows[13], (QStringList{"Q", "REG_QWORD", "0xFFFFFFFFFFFFFFFF(-1)"}));
    EXPECT_EQ(rows[14], (QStringList{"Short", "REG_DWORD", "0x0000002A(42)"}));

    // Keys offer to open even when empty; values never do.
    const QModelIndex deep = Open(form, {"HKEY_CURRENT_USER", "Software", "X", "Sub", "Deep"});
    ASSERT_TRUE(deep.isValid());
    // Deep exists but has nothing in it.
    EXPECT_EQ(model->rowCount(deep), 0);
    EXPECT_FALSE(model->hasChildren(Child(form, x, QStringLiteral("Name"))));
    EXPECT_TRUE(model->hasChildren(Child(form, x, QStringLiteral("Sub"))));
}

TEST(BrowseRegistryTest, SelectionFillsPathByAllowKeys)
{
    apptest::FixtureRegistry registry;
    // The same steps run with keys refused and then allowed, each time on a new form.
    for (bool allowKeys : {false, true}) {
        TfrmBrowseRegistry form;
        form.SetAllowKeys(allowKeys);
        const QModelIndex x = Open(form, {"HKEY_CURRENT_USER", "Software", "X"});
        form.vstRegistry->setCurrentIndex(Child(form, x, QStringLiteral("Sub")));
        // Choosing a key fills the path only when keys are allowed, while choosing a value always
        // does.
        EXPECT_EQ(form.SelectedValue(), allowKeys ? QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Sub") : QString());
        EXPECT_EQ(form.btnOk->isEnabled(), allowKeys);
        form.vstRegistry->setCurrentIndex(Child(form, x, QStringLiteral("Name")));
        EXPECT_EQ(form.SelectedValue(), QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Name"));
        EXPECT_TRUE(form.btnOk->isEnabled());
        // Clearing the path edit disables OK, so OK follows the edit's text and not only the
        // tree's selection.
        form.edPath->clear();
        EXPECT_FALSE(form.btnOk->isEnabled());
    }
}

TEST(BrowseRegistryTest, ClickingAKeyPutsItsPathAndFocusAloneDoesNot)
{
    apptest::FixtureRegistry registry;
    TfrmBrowseRegistry form;
    form.SetAllowKeys(true);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Taking the focus makes the first root current, unselected: no path.
    form.vstRegistry->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(form.SelectedValue(), QString());
    EXPECT_FALSE(form.btnOk->isEnabled());
    const QModelIndex x = Open(form, {"HKEY_CURRENT_USER", "Software", "X"});
    const QModelIndex sub = Child(form, x, QStringLiteral("Sub"));
    // scrollTo brings Sub into view, so its visual rect is a point on the viewport.
    form.vstRegistry->scrollTo(sub);
    QTest::mouseClick(form.vstRegistry->viewport(), Qt::LeftButton, {}, form.vstRegistry->visualRect(sub).center());
    EXPECT_EQ(form.SelectedValue(), QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Sub"));
    EXPECT_TRUE(form.btnOk->isEnabled());
}

TEST(BrowseRegistryTest, IncrementalSearchMatchesNameStart)
{
    apptest::FixtureRegistry registry;
    TfrmBrowseRegistry form;
    const QModelIndex x = Open(form, {"HKEY_CURRENT_USER", "Software", "X"});
    // The match is on the start of the name and ignores case, so mu finds Multi and ul does not.
    EXPECT_TRUE(form.vstRegistryIncrementalSearch(Child(form, x, QStringLiteral("Multi")), QStringLiteral("mu")));
    EXPECT_FALSE(form.vstRegistryIncrementalSearch(Child(form, x, QStringLiteral("Multi")), QStringLiteral("ul")));
    // The default value has an empty name, not "(Default)".
    EXPECT_FALSE(form.vstRegistryIncrementalSearch(Child(form, x, QStringLiteral("(Default)")), QStringLiteral("(")));

    // keyboardSearch starts from X and lands on the first following row that starts with ma, which
    // is Markup.
    form.vstRegistry->setCurrentIndex(x);
    form.vstRegistry->keyboardSearch(QStringLiteral("ma"));
    EXPECT_EQ(form.vstRegistry->currentIndex().data().toString(), QStringLiteral("Markup"));
}

TEST(BrowseRegistryTest, RealExecReturnsPathAndRecursive)
{
    apptest::FixtureRegistry registry;
    TfrmBrowseRegistry form;
    form.SetAllowKeys(true);
    // The recursive box is both shown and checked before exec, and the dialog callback checks for
    // both.
    form.SetShowRecursive(true);
    form.SetRecursive(true);
    bool recursiveShown = false;
    apptest::WhenModalShown([&](QDialog &dlg) {
        auto &f = static_cast<TfrmBrowseRegistry &>(dlg);
        recursiveShown = f.cbRecursive->isVisible() && f.cbRecursive->isChecked();
        f.vstRegistry->setCurrentIndex(Open(f, {"HKEY_LOCAL_MACHINE", "Software", "Vendor"}));
        apptest::SaveShot(f, QStringLiteral("key-browser"));
        // Unchecking the box inside the dialog is what Recursive() reports after exec.
        f.cbRecursive->setChecked(false);
        f.btnOk->click();
    });
    ASSERT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_TRUE(recursiveShown);
    EXPECT_EQ(form.SelectedValue(), QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Vendor"));
    EXPECT_FALSE(form.Recursive());
}

TEST(BrowseRegistryTest, TypeNamesAreShownWhole)
{
    apptest::FixtureRegistry registry;
    TfrmBrowseRegistry form;
    form.show();
    const QModelIndex x = Open(form, {"HKEY_CURRENT_USER", "Software", "X"});
    ASSERT_TRUE(x.isValid());
    // Lets the shown tree lay out and size its columns before the widths are read.
    QApplication::processEvents();
    const QFontMetrics metrics = form.vstRegistry->fontMetrics();
    // Column 1 is the type column, and each type name must fit its width.
    for (const char *type : {"REG_MULTI_SZ", "REG_BINARY", "REG_DWORD"})
        EXPECT_GE(form.vstRegistry->columnWidth(1), metrics.horizontalAdvance(QLatin1String(type))) << type;
}

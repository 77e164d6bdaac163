/*
 * Builds each of the program's windows in a state ready to check, and measures how visibly its
 * inputs stand out in a picture of it. AllForms yields named entries whose make callback returns a
 * TShownForm. ShowForm shows the window and drains pending events so layout is settled before
 * anything is read. Inputs picks the controls to judge, and MeasureInput samples a grabbed picture
 * around and inside each one's InputArea through CommonestColour and Contrast. ReadsAsInput judges
 * the resulting TInputLook against kFillDiffers and kFrameContrast, and Describe formats it for a
 * failure message.
 */
#pragma once
// Every window of the program, shown and filled as a user meets it, for the
// tests of the rules all windows follow (tab order, size, readability,
// titles) and for the screenshots. Each entry builds its window on the
// fixture registry and, for the wizard, on a copy of the fixture plugin.

#include "AppTestSupport.h"

#include "app/DEditField.h"
#include "app/FBrowseReg.h"
#include "app/FBrowseRegistry.h"
#include "app/FEditSrc.h"
#include "app/FSrcFilters.h"
#include "app/FVariables.h"
#include "app/FWizard.h"
#include "plugin/XMLObjs.h"
#include "ui/ShellTools.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QComboBox>
#include <QHeaderView>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace apptest {

// The commonest colour of the pixels of p_Area (in the picture's pixels)
// that p_Take accepts.
inline QRgb CommonestColour(const QImage &p_Shot, const QRect &p_Area, const std::function<bool(int, int)> &p_Take)
{
    // Counts are keyed by colour with the alpha byte forced to opaque, so the same colour read
    // with different alpha counts once.
    QHash<QRgb, int> counts;
    // Clipping keeps pixel() inside the picture; an area wholly outside leaves no pixels to count
    // and the result is 0.
    const QRect area = p_Area.intersected(p_Shot.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (p_Take(x, y))
                ++counts[p_Shot.pixel(x, y) | 0xFF000000u];
    // most starts at -1 so the first counted colour always wins once. Ties go to whichever colour
    // QHash iterates first, which is not a fixed order.
    QRgb commonest = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    return commonest;
}

// How an input stands out from the page around it.
struct TInputLook
{
    QRgb page = 0;  // commonest colour of a ring just outside it
    QRgb fill = 0;  // commonest colour well inside it
    // Contrast between page and fill, as Contrast computes it; stays 1.0 only if never measured.
    double fillContrast = 1.0;
    // Starts at 1.0 and only ever grows through std::max, so it is never below 1.0.
    double frameContrast = 1.0; // its edge's most contrasting pixel against the page
};

// The controls a user types into, picks from or ticks: line edits, combo
// boxes, lists and trees (not a combo box's own edit, nor a view's header),
// check boxes and radio buttons.
inline QList<QWidget *> Inputs(QWidget *p_Window)
{
    QList<QWidget *> inputs;
    for (QWidget *w : p_Window->findChildren<QWidget *>()) {
        const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)
                           || qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w)
                           || (qobject_cast<QAbstractItemView *>(w) && !qobject_cast<QHeaderView *>(w));
        // Below 12 pixels a side, the 4-unit inset MeasureInput uses for the fill would leave
        // almost nothing to sample.
        if (!input || !w->isVisibleTo(p_Window) || w->width() < 12 || w->height() < 12)
            continue;
        // A combo box's own line edit is its child, so an editable combo is judged once, as the
        // combo.
        if (qobject_cast<QComboBox *>(w->parentWidget()))
            continue;
        inputs << w;
    }
    return inputs;
}

// The part of an input that shows where it is: a check box's or a radio
// button's box or circle, the whole of any other input.
inline QRect InputArea(const QWidget *p_Input)
{
    // Only the indicator is measured for check boxes and radio buttons; their caption text would
    // otherwise decide the fill and frame.
    const bool check = qobject_cast<const QCheckBox *>(p_Input);
    if (!check && !qobject_cast<const QRadioButton *>(p_Input))
        return p_Input->rect();
    // The style computes the indicator rectangle from the option, so the option is filled as the
    // button itself would be painted.
    QStyleOptionButton option;
    option.initFrom(p_Input);
    option.text = static_cast<const QAbstractButton *>(p_Input)->text();
    return p_Input->style()->subElementRect(check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                                            &option, p_Input);
}

// Measures an input on a picture of its window: p_Origin is where the
// window's client area starts in the picture, in the window's own units.
inline TInputLook MeasureInput(const QImage &p_Shot, const QWidget *p_Input, const QWidget *p_Window,
                               const QPoint &p_Origin = {})
{
    // Window units become picture pixels. At ratio 2, an input 100x20 at (10,5) gives box
    // (20,10,200,40), gap 4 and ring 6.
    const double scale = p_Shot.devicePixelRatio();
    const auto device = [scale](int p_n) { return int(std::lround(p_n * scale)); };
    const QRect area = InputArea(p_Input);
    const QPoint at = p_Input->mapTo(p_Window, area.topLeft()) + p_Origin;
    const QRect box(device(at.x()), device(at.y()), device(area.width()), device(area.height()));
    const int gap = device(2);
    const int ring = device(3);
    // With those numbers, outer reaches 10 pixels beyond the box and near 4. The page is therefore
    // the commonest colour of a 6-pixel ring that stays 4 pixels clear of the input.
    const QRect outer = box.adjusted(-gap - ring, -gap - ring, gap + ring, gap + ring);
    const QRect near = box.adjusted(-gap, -gap, gap, gap);
    TInputLook look;
    look.page = CommonestColour(p_Shot, outer, [&](int x, int y) { return !near.contains(x, y); });
    // Inset by 4 units to skip the frame and any focus ring, so fill is the input's interior
    // colour.
    const QRect inner = box.adjusted(device(4), device(4), -device(4), -device(4));
    look.fill = CommonestColour(p_Shot, inner, [](int, int) { return true; });
    look.fillContrast = Contrast(look.page, look.fill);
    // The edge band is the outer 3 units of the box. frameContrast is its single pixel that
    // contrasts most with the page.
    const QRect edgeInside = box.adjusted(device(3), device(3), -device(3), -device(3));
    const QRect edge = box.intersected(p_Shot.rect());
    for (int y = edge.top(); y <= edge.bottom(); ++y)
        for (int x = edge.left(); x <= edge.right(); ++x)
            if (!edgeInside.contains(x, y))
                look.frameContrast = std::max(look.frameContrast, Contrast(look.page, p_Shot.pixel(x, y)));
    return look;
}

// An input reads as one when its fill differs from the page, or when its
// frame stands out at the usual 3:1 for what is not text.
inline constexpr double kFillDiffers = 1.2;
inline constexpr double kFrameContrast = 3.0;

// Either test is enough. A fill at 1.1:1 with a frame at 3.2:1 reads as an input; 1.1:1 with 2.5:1
// does not.
inline bool ReadsAsInput(const TInputLook &p_Look)
{
    return p_Look.fillContrast >= kFillDiffers || p_Look.frameContrast >= kFrameContrast;
}

// The class and object name fill %1 and %2 together. Colours lose their alpha byte and are
// zero-padded to six hex digits, and ratios are shown with two decimals.
inline std::string Describe(const QWidget *p_Input, const TInputLook &p_Look)
{
    return QStringLiteral("%1 %2: page #%3, fill #%4 (%5:1), frame %6:1")
        .arg(QLatin1String(p_Input->metaObject()->className()), p_Input->objectName())
        .arg(p_Look.page & 0xFFFFFF, 6, 16, QLatin1Char('0'))
        .arg(p_Look.fill & 0xFFFFFF, 6, 16, QLatin1Char('0'))
        .arg(p_Look.fillContrast, 0, 'f', 2)
        .arg(p_Look.frameContrast, 0, 'f', 2)
        .toStdString();
}

// A shown window and what it edits; the window goes first.
struct TShownForm
{
    // Members are destroyed in reverse order of declaration, so the window is gone before the data
    // it points into. shared_ptr<void> still runs the right deleter for whatever type it holds.
    std::shared_ptr<void> data;
    std::unique_ptr<QWidget> window;
};

struct TFormEntry
{
    QString name;
    // The window's title as the program gives it.
    QString title;
    // Receives the folder where the wizard's plugin copy is written; the other entries ignore it.
    std::function<TShownForm(const QString &p_strFolder)> make;
};

// Takes the form by value and hands it back, passing ownership through. processEvents lets the
// show and layout events run before the caller grabs or measures.
inline TShownForm ShowForm(TShownForm p_Form)
{
    p_Form.window->show();
    QApplication::processEvents();
    return p_Form;
}

inline TShownForm WizardOnPage(const QString &p_strFolder, int p_nPage)
{
    auto wizard = std::make_unique<TfrmWizard>();
    wizard->show();
    // Past the start page, an existing plugin is opened. The comparisons assume pgStart <
    // pgProgramInfo < pgSources.
    if (p_nPage > TfrmWizard::pgStart) {
        const QString file = QDir(p_strFolder).filePath(QStringLiteral("plugin.xml"));
        // QFile::copy does not overwrite an existing file, so the old copy is removed first to
        // start every time from the fixture.
        QFile::remove(file);
        QFile::copy(testsupport::fixture(QStringLiteral("wizard/plugin.xml")), file);
        QFile(file).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The script answers the file dialog the button opens by selecting the fresh copy and
        // accepting. It stays in scope across the click that runs that dialog.
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), [file](QDialog &p_Dialog) {
            static_cast<QFileDialog &>(p_Dialog).selectFile(file);
            return static_cast<int>(QDialog::Accepted);
        });
        wizard->btnEditExistingPlugin->click();
        wizard->vstSources->expandAll();
    }
    // Next moves from program information on to the sources page.
    if (p_nPage > TfrmWizard::pgProgramInfo)
        wizard->btnNext->click();
    QApplication::processEvents();
    // The wizard holds its own state, so there is no data to keep alive.
    return {nullptr, std::move(wizard)};
}

inline TShownForm EditSourceForm(bool p_bRegistries)
{
    // The plugin is returned as the form's data so the source and the variables the form is given
    // outlive it.
    auto plugin = std::make_shared<TXMLCustomSrc>();
    auto *var = new TXMLVar;
    var->strName = QStringLiteral("app");
    // The folder path below refers to this variable as #app#.
    var->strValue = QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Name");
    var->nType = 1;
    plugin->Vars().append(var);
    auto *source = new TXMLSource;
    source->SetName(p_bRegistries ? QStringLiteral("Registry") : QStringLiteral("Pictures"));
    source->SetSrcType(p_bRegistries ? srcRegistry : srcFolder);
    auto *folder = new TXMLFolder;
    folder->strPath = p_bRegistries ? QStringLiteral("HKEY_CURRENT_USER\\Software\\X")
                                    : QStringLiteral("%HOME%\\Pictures\\#app#");
    // In the registry case the folder is a key and recursive; in the folder case it is neither.
    folder->bIsReg = p_bRegistries;
    folder->bIsRecursive = p_bRegistries;
    source->Folders().append(folder);
    auto *mask = new TXMLFilter;
    mask->strMask = QStringLiteral("*.jpg");
    source->IncludeFlts().append(mask);
    plugin->Sources().append(source);
    auto form = std::make_unique<TfrmEditSrc>();
    form->SetSource(source);
    form->SetVariables(&plugin->Vars());
    form->SetNewSource(false);
    form->SetRegistries(p_bRegistries);
    return ShowForm({plugin, std::move(form)});
}

inline QList<TFormEntry> AllForms()
{
    QList<TFormEntry> forms;
    // All three wizard entries share this title, since it is the same window on different pages.
    const QString wizardTitle = QStringLiteral("Corvessa Quorvex");
    forms << TFormEntry{QStringLiteral("wizard-start"), wizardTitle,
                        [](const QString &f) { return WizardOnPage(f, TfrmWizard::pgStart); }};
    forms << TFormEntry{QStringLiteral("wizard-program-information"), wizardTitle,
                        [](const QString &f) { return WizardOnPage(f, TfrmWizard::pgProgramInfo); }};
    forms << TFormEntry{QStringLiteral("wizard-sources"), wizardTitle,
                        [](const QString &f) { return WizardOnPage(f, TfrmWizard::pgSources); }};
    forms << TFormEntry{QStringLiteral("edit-source-folder"), QStringLiteral("Edit source"),
                        [](const QString &) { return EditSourceForm(false); }};
    forms << TFormEntry{QStringLiteral("edit-source-registry"), QStringLiteral("Edit source"),
                        [](const QString &) { return EditSourceForm(true); }};
    forms << TFormEntry{QStringLiteral("variables"), QStringLiteral("Variables"), [](const QString &) {
                            // The form keeps only a raw pointer to rec, so rec is returned as the
                            // data to outlive it.
                            auto rec = std::make_shared<TVarTreeNodeData>(
                                TVarTreeNodeData{QStringLiteral("app"), QStringLiteral("C:\\Apps"), 0});
                            auto form = std::make_unique<TfrmVariables>();
                            form->SetData(rec.get());
                            return ShowForm({rec, std::move(form)});
                        }};
    forms << TFormEntry{QStringLiteral("filter"), QStringLiteral("Filter"), [](const QString &) {
                            auto form = std::make_unique<TfrmSrcFilter>();
                            form->edName->setText(QStringLiteral("*.tmp"));
                            return ShowForm({nullptr, std::move(form)});
                        }};
    forms << TFormEntry{QStringLiteral("virtual-folder"), QStringLiteral("Virtual folder"), [](const QString &) {
                            auto form = std::make_unique<TFrmEditField>();
                            // The title is set here, so this entry's expected title is whatever
                            // this line sets.
                            form->setWindowTitle(QStringLiteral("Virtual folder"));
                            form->lblExplanation->setText(QStringLiteral("Name"));
                            form->edUserInput->setText(QStringLiteral("Virtual folder"));
                            return ShowForm({nullptr, std::move(form)});
                        }};
    forms << TFormEntry{QStringLiteral("key-browser"), QStringLiteral("Browse Registry"), [](const QString &) {
                            auto form = std::make_unique<TfrmBrowseRegistry>();
                            form->SetAllowKeys(true);
                            form->SetShowRecursive(true);
                            TShownForm shown = ShowForm({nullptr, std::move(form)});
                            auto *browser = static_cast<TfrmBrowseRegistry *>(shown.window.get());
                            QModelIndex node;
                            // Walks the path one name at a time, expanding each key found and
                            // letting events run before searching among its children.
                            for (const char *name : {"HKEY_CURRENT_USER", "Software", "X"}) {
                                const QAbstractItemModel *model = browser->vstRegistry->model();
                                QModelIndex found;
                                // The search stops at the first row with the name; column 0 holds
                                // key names.
                                for (int row = 0; row < model->rowCount(node) && !found.isValid(); ++row)
                                    if (model->index(row, 0, node).data().toString() == QLatin1String(name))
                                        found = model->index(row, 0, node);
                                // On a missing name the walk stops, and the deepest key found
                                // becomes current. If even the first is missing, node stays
                                // invalid.
                                if (!found.isValid())
                                    break;
                                node = found;
                                browser->vstRegistry->expand(node);
                                QApplication::processEvents();
                            }
                            browser->vstRegistry->setCurrentIndex(node);
                            QApplication::processEvents();
                            return shown;
                        }};
    forms << TFormEntry{QStringLiteral("value-browser"), QStringLiteral("Browse registry values"),
                        [](const QString &) {
                            auto form = std::make_unique<TfrmRegBrowser>();
                            TShownForm shown = ShowForm({nullptr, std::move(form)});
                            auto *browser = static_cast<TfrmRegBrowser *>(shown.window.get());
                            // The browser is shown first and then sent to the key, with events
                            // drained again afterwards.
                            browser->GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
                            QApplication::processEvents();
                            return shown;
                        }};
    forms << TFormEntry{QStringLiteral("folder-picker"), QStringLiteral("Browse"), [](const QString &) {
                            return ShowForm(
                                {nullptr, std::make_unique<TFolderPickerDialog>(nullptr, QString(), true)});
                        }};
    return forms;
}

} // namespace apptest

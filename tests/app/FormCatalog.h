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

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>

namespace apptest {

// A shown window and what it edits; the window goes first.
struct TShownForm
{
    std::shared_ptr<void> data;
    std::unique_ptr<QWidget> window;
};

struct TFormEntry
{
    QString name;
    // The window's title as the program gives it.
    QString title;
    std::function<TShownForm(const QString &p_strFolder)> make;
};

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
    if (p_nPage > TfrmWizard::pgStart) {
        const QString file = QDir(p_strFolder).filePath(QStringLiteral("plugin.xml"));
        QFile::remove(file);
        QFile::copy(testsupport::fixture(QStringLiteral("wizard/plugin.xml")), file);
        QFile(file).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), [file](QDialog &p_Dialog) {
            static_cast<QFileDialog &>(p_Dialog).selectFile(file);
            return static_cast<int>(QDialog::Accepted);
        });
        wizard->btnEditExistingPlugin->click();
        wizard->vstSources->expandAll();
    }
    if (p_nPage > TfrmWizard::pgProgramInfo)
        wizard->btnNext->click();
    QApplication::processEvents();
    return {nullptr, std::move(wizard)};
}

inline TShownForm EditSourceForm(bool p_bRegistries)
{
    auto plugin = std::make_shared<TXMLCustomSrc>();
    auto *var = new TXMLVar;
    var->strName = QStringLiteral("app");
    var->strValue = QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Name");
    var->nType = 1;
    plugin->Vars().append(var);
    auto *source = new TXMLSource;
    source->SetName(p_bRegistries ? QStringLiteral("Registry") : QStringLiteral("Pictures"));
    source->SetSrcType(p_bRegistries ? srcRegistry : srcFolder);
    auto *folder = new TXMLFolder;
    folder->strPath = p_bRegistries ? QStringLiteral("HKEY_CURRENT_USER\\Software\\X")
                                    : QStringLiteral("%HOME%\\Pictures\\#app#");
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
                            for (const char *name : {"HKEY_CURRENT_USER", "Software", "X"}) {
                                const QAbstractItemModel *model = browser->vstRegistry->model();
                                QModelIndex found;
                                for (int row = 0; row < model->rowCount(node) && !found.isValid(); ++row)
                                    if (model->index(row, 0, node).data().toString() == QLatin1String(name))
                                        found = model->index(row, 0, node);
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

#pragma once
// Helpers shared by the dialog tests: a private copy of the fixture
// registry, and small actions for scripted modal dialogs.

#include "support/TestSupport.h"

#include "platform/RegistryApi.h"
#include "ui/ModalSeams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace apptest {

// Serves the hives of tests/fixtures/app/prefix (copied to a temporary
// folder) while it lives.
class FixtureRegistry
{
public:
    FixtureRegistry()
    {
        const QDir source(testsupport::fixture(QStringLiteral("app/prefix")));
        for (const QString &name : source.entryList(QDir::Files))
            QFile::copy(source.filePath(name), f_dir.filePath(name));
        reg::SetRegistryFolder(f_dir.path());
    }
    ~FixtureRegistry() { reg::SetRegistryFolder(QString()); }
    FixtureRegistry(const FixtureRegistry &) = delete;
    FixtureRegistry &operator=(const FixtureRegistry &) = delete;

private:
    QTemporaryDir f_dir;
};

// A scripted message box: records its texts and presses OK.
inline ui::ModalScript::Action RecordBox(QString *v_strText, QString *v_strInfo = nullptr)
{
    return [v_strText, v_strInfo](QDialog &dlg) {
        auto *box = qobject_cast<QMessageBox *>(&dlg);
        if (box) {
            if (v_strText)
                *v_strText = box->text();
            if (v_strInfo)
                *v_strInfo = box->informativeText();
        }
        return static_cast<int>(QMessageBox::Ok);
    };
}

// Raw value data from byte values.
inline QByteArray Bytes(std::initializer_list<int> p_Bytes)
{
    QByteArray data;
    for (int b : p_Bytes)
        data.append(static_cast<char>(b));
    return data;
}

// Texts of the top-level rows of a list, one list of columns per row.
inline QList<QStringList> RowTexts(const QTreeWidget *p_List)
{
    QList<QStringList> rows;
    for (int i = 0; i < p_List->topLevelItemCount(); ++i) {
        QStringList columns;
        for (int c = 0; c < p_List->columnCount(); ++c)
            columns << p_List->topLevelItem(i)->text(c);
        rows << columns;
    }
    return rows;
}

// Saves a picture of a shown dialog when QUORVEX_SCREENSHOT_DIR names a
// folder (run under xvfb-run with QT_QPA_PLATFORM=xcb for real pixels).
inline void SaveShot(QWidget &p_Widget, const QString &p_strName)
{
    const QString folder = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QApplication::processEvents();
    p_Widget.grab().save(QDir(folder).filePath(p_strName + QStringLiteral(".png")));
}

// Acts on the active modal dialog once the real exec() has shown it.
inline void WhenModalShown(const std::function<void(QDialog &)> &p_Action)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, p_Action] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        p_Action(*dialog);
    });
    timer->start();
}

} // namespace apptest

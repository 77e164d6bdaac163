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
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    testsupport::TempDir f_dir;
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

// Relative luminance and contrast ratio of two colours, as the usual
// contrast rules define them.
inline double Luminance(QRgb p_Rgb)
{
    const auto channel = [](int p_n) {
        const double v = p_n / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(p_Rgb)) + 0.7152 * channel(qGreen(p_Rgb)) + 0.0722 * channel(qBlue(p_Rgb));
}

inline double Contrast(QRgb p_A, QRgb p_B)
{
    const double a = Luminance(p_A);
    const double b = Luminance(p_B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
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

// Runs one test of this executable again on a fresh X server (xvfb-run)
// with the xcb platform and the given extra environment; the child's
// output, merged, is returned with whether it finished and passed.
struct TXvfbRun
{
    bool finished = false;
    bool passed = false;
    QString log;
};

inline TXvfbRun RunSelfUnderXvfb(const QString &p_strXvfbRun, const QString &p_strTest, const QString &p_strScreen,
                                 const QProcessEnvironment &p_Extra, int p_nTimeoutMs)
{
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(p_Extra);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The server listens on the abstract socket only: its socket folder
    // would otherwise stay behind in /tmp.
    run.start(p_strXvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"),
                             QStringLiteral("-screen 0 ") + p_strScreen + QStringLiteral(" -nolisten unix"),
                             QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + p_strTest});
    TXvfbRun result;
    // The time limit covers the start too: a busy machine may be slow to
    // start the run, and one that cannot start does not finish.
    result.finished = run.waitForFinished(p_nTimeoutMs);
    if (!result.finished)
        run.kill();
    result.log = QString::fromLocal8Bit(run.readAll());
    result.passed = result.finished && run.exitCode() == 0
                    && result.log.contains(QStringLiteral("[  PASSED  ] 1 test"));
    return result;
}

} // namespace apptest

#include "app/Program.h"

#include "archive/ZipReader.h"
#include "common/FileNameUtilities.h"
#include "platform/PathMap.h"
#include "services/Log.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace msgbox;
using uitest::BoxSnapshot;

// What the program's start-up connects for the engine and the debug output,
// and what its shutdown takes back.
TEST(Program, StartupConnectsTheEnginesPromptsAndTheDebugOutput)
{
    win::SetDriveTable({{QLatin1Char('F'), QFile::encodeName(testsupport::fixture(QStringLiteral("services/log")))},
                        {QLatin1Char('Z'), "/"}});
    program::ComponentsStartup();

    // A spanned set's next-disk prompt is a message box, under the arrow
    // cursor; OK keeps the name, Cancel empties it.
    TZipReader zip;
    zip.SetMultiMode(mmSpan);
    BoxSnapshot first, second;
    std::optional<Qt::CursorShape> cursor;
    ui::ModalScript script;
    script
        .Expect(QStringLiteral("QMessageBox"),
                [&](QDialog &d) {
                    if (const QCursor *c = QApplication::overrideCursor())
                        cursor = c->shape();
                    return uitest::answerBox(&first, IDOK)(d);
                })
        .Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&second, IDCANCEL));
    QString name = QStringLiteral("A:\\set.zip");
    zip.DefaultGetNextDisk(nullptr, 2, name);
    EXPECT_EQ(name, QStringLiteral("A:\\set.zip"));
    zip.DefaultGetNextDisk(nullptr, 3, name);
    EXPECT_EQ(name, QString());
    EXPECT_EQ(first.text, QStringLiteral("Please insert disk 2 of the multi-disk set."));
    EXPECT_EQ(first.ids, (QList<int>{IDOK, IDCANCEL}));
    EXPECT_EQ(second.text, QStringLiteral("Please insert disk 3 of the multi-disk set."));
    EXPECT_EQ(cursor, std::optional<Qt::CursorShape>(Qt::ArrowCursor));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(script.AllUsed());

    // "Exceptions.ini" switches the debug output on: each text becomes a
    // line on standard error with the program's name and the thread's id.
    LoadDebugLogSettingsFrom(QStringLiteral("F:\\Exceptions.ini"));
    ASSERT_TRUE(DebugOutputSwitch());
    {
        testsupport::CapturedStderr captured;
        DebugOutputStr(QStringLiteral("Connect \"\\\\srv\\n\" network mapped drive."));
        SetDebugOutputSwitch(false);
        DebugOutputStr(QStringLiteral("switched off"));
        WriteDebugOutput(QStringLiteral("switched off too"));
        EXPECT_EQ(captured.Take(), QCoreApplication::applicationName().toUtf8() + " (thread "
                                       + QByteArray::number(::gettid())
                                       + "): Connect \"\\\\srv\\n\" network mapped drive.\n");
    }

    program::ComponentsShutdown();

    // Afterwards the engine asks nobody and the debug output goes nowhere.
    name = QStringLiteral("A:\\set.zip");
    zip.DefaultGetNextDisk(nullptr, 2, name);
    EXPECT_EQ(name, QString());
    EXPECT_EQ(script.Seen().size(), 2);
    {
        testsupport::CapturedStderr captured;
        SetDebugOutputSwitch(true);
        DebugOutputStr(QStringLiteral("nobody listens"));
        SetDebugOutputSwitch(false);
        EXPECT_EQ(captured.Take(), QByteArray());
    }
    win::ResetDriveTable();
}

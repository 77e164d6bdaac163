// Pictures of every window of the program on a real X server: at scale 1 on
// a 1024x768 screen and at scale 2 on a 1600x1000 one, in every style, and
// every window right to left. The test starts itself again under xvfb-run
// for each scale; the run checks that each window lies on the screen's
// available area and saves its picture in $QUORVEX_SCREENSHOT_DIR (a
// temporary folder otherwise) for a person to look at, that every input
// (check boxes and radio buttons included) stands out from its page, and
// that under a right-to-left language every window is mirrored. When
// $QUORVEX_SCREENSHOT_WM names a window manager, it runs in the X server
// too, so the pictures show the windows' frames.

#include "FormCatalog.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QStandardPaths>

#include <iostream>

namespace {

constexpr char kChildFlag[] = "QUORVEX_SHOTS_CHILD";

// A picture of a window, and where its client area starts in it.
struct TPicture
{
    QPixmap pixmap;
    QPoint origin;
};

// Whether the picture shows one colour only: a window not painted yet.
bool Blank(const QImage &p_Image)
{
    for (int y = 0; y < p_Image.height(); y += 4)
        for (int x = 0; x < p_Image.width(); x += 4)
            if (p_Image.pixel(x, y) != p_Image.pixel(0, 0))
                return false;
    return true;
}

TPicture Picture(QWidget *p_Window)
{
    TPicture picture;
    // A window manager maps and frames a window in its own time: the
    // screen may show nothing of it at first.
    for (int attempt = 0; attempt < 40; ++attempt) {
        QApplication::processEvents();
        QTest::qWait(30);
        // The frame too, when a window manager drew one.
        const QRect frame = p_Window->frameGeometry();
        picture = {p_Window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()),
                   p_Window->geometry().topLeft() - frame.topLeft()};
        if (!picture.pixmap.isNull() && !Blank(picture.pixmap.toImage()))
            return picture;
    }
    if (picture.pixmap.isNull())
        picture = {p_Window->grab(), QPoint()};
    return picture;
}

void TakePictures()
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QProcess manager;
    const QString wm = qEnvironmentVariable("QUORVEX_SCREENSHOT_WM");
    if (!wm.isEmpty()) {
        // The manager is at work once it frames a window, however long it
        // takes to start on a busy machine; the bound only catches one that
        // never does.
        manager.start(wm, {});
        QWidget probe;
        probe.resize(120, 80);
        probe.show();
        QElapsedTimer waited;
        waited.start();
        while (probe.windowHandle()->frameMargins().isNull() && manager.state() != QProcess::NotRunning
               && waited.elapsed() < 120000)
            QTest::qWait(50);
        ASSERT_FALSE(probe.windowHandle()->frameMargins().isNull()) << "the window manager framed no window";
    }
    apptest::FixtureRegistry registry;
    testsupport::TempDir work;
    const QDir out(qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR"));
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    std::cout << "scale " << scale.toStdString() << ", available " << available.width() << "x"
              << available.height() << std::endl;

    const auto shoot = [&](const QString &p_strSub) {
        out.mkpath(p_strSub);
        for (const apptest::TFormEntry &entry : apptest::AllForms()) {
            SCOPED_TRACE(QString(p_strSub + QLatin1Char('/') + entry.name).toStdString());
            apptest::TShownForm form = entry.make(work.path());
            QWidget *window = form.window.get();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            EXPECT_TRUE(available.contains(window->frameGeometry()))
                << window->frameGeometry().width() << "x" << window->frameGeometry().height() << "+"
                << window->frameGeometry().x() << "+" << window->frameGeometry().y();
            // Under a right-to-left language every window is mirrored.
            if (p_strSub.endsWith(QLatin1String("right-to-left"))) {
                EXPECT_EQ(window->layoutDirection(), Qt::RightToLeft);
            }
            const TPicture picture = Picture(window);
            EXPECT_TRUE(picture.pixmap.save(QDir(out.filePath(p_strSub)).filePath(entry.name + QStringLiteral(".png"))));
            // Inputs show where they are on the real screen too.
            const QImage image = picture.pixmap.toImage();
            for (QWidget *input : apptest::Inputs(window)) {
                if (!input->isEnabled())
                    continue;
                const apptest::TInputLook look = apptest::MeasureInput(image, input, window, picture.origin);
                EXPECT_TRUE(apptest::ReadsAsInput(look)) << apptest::Describe(input, look);
            }
        }
    };
    const QString before = wizstyles::ActiveStyleName();
    for (const QString &style : wizstyles::StyleNames()) {
        wizstyles::TrySetStyle(style);
        shoot(QStringLiteral("scale%1/%2").arg(scale, QString(style).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }
    // Right to left in the look the program starts with.
    wizstyles::TrySetStyle(QString::fromLatin1(wizstyles::kDefaultStyle));
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::Hebrew, QLocale::Israel));
    shoot(QStringLiteral("scale%1/right-to-left").arg(scale));
    QLocale::setDefault(locale);
    wizstyles::TrySetStyle(before);
    if (manager.state() != QProcess::NotRunning) {
        manager.terminate();
        manager.waitForFinished(3000);
    }
}

} // namespace

TEST(Screenshots, EveryWindowAtOneAndTwiceTheScaleInEveryStyle)
{
    if (!qEnvironmentVariableIsEmpty(kChildFlag))
        return TakePictures();
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    testsupport::TempDir temp;
    QString shots = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    if (shots.isEmpty())
        shots = temp.filePath(QStringLiteral("shots"));
    struct Run
    {
        const char *scale;
        const char *screen;
    };
    for (const Run &r : {Run{"1", "1024x768x24"}, Run{"2", "1600x1000x24"}}) {
        SCOPED_TRACE(r.scale);
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
        env.insert(QStringLiteral("QUORVEX_SCREENSHOT_DIR"), shots);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(r.scale));
        const apptest::TXvfbRun run = apptest::RunSelfUnderXvfb(
            xvfbRun, QStringLiteral("Screenshots.EveryWindowAtOneAndTwiceTheScaleInEveryStyle"),
            QString::fromLatin1(r.screen), env, 150000);
        ASSERT_TRUE(run.finished) << run.log.toStdString();
        EXPECT_TRUE(run.passed) << run.log.toStdString();
    }
    const QImage start(QDir(shots).filePath(QStringLiteral("scale2/Windows10-Dark/wizard-start.png")));
    EXPECT_FALSE(start.isNull());
    std::cout << "screenshots: " << shots.toStdString() << std::endl;
}

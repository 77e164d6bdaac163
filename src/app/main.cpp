// Program entry: start-up, the main window and the message loop.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvessa Quorvex"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvessa Quorvex"));
    window.resize(640, 480);
    window.show();
    return app.exec();
}

// Program entry. The program takes no command-line arguments.

#include "app/Program.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvex"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvex"));
    return program::Run(app);
}

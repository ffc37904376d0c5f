// The reference for start-up: a window of the tool's size, in the tool's font, that shows one
// Chinese label and nothing else. Whatever the tool needs beyond this is its own start-up cost.

#include "ui/layout.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setFont(ui::windowFont());
    const QString caption = QStringLiteral("QX39M06智能湿度控制器工具软件");
    QWidget window;
    window.setWindowTitle(caption);
    window.setFixedSize(ui::twips(ui::kClientWidthTwips), ui::twips(ui::kClientHeightTwips));
    QLabel label(caption, &window);
    label.move(16, 16);
    window.show();
    return QApplication::exec();
}

// Writes the window icon, as the program draws it, to the PNG file named on the command line.

#include "ui/indicator.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: qx39m06-make-icon FILE.png\n", stderr);
        return 2;
    }
    if (!ui::windowIcon().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "qx39m06-make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

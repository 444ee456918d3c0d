// nimbra-icons: the program's icon for the desktop's menus, drawn at build
// time with the console's own logo picture, at each size given, as
// FOLDER/<N>x<N>/apps/nimbra.png (the layout of the hicolor icon theme).
// Usage: nimbra-icons FOLDER SIZE...
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "Pictures.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: nimbra-icons FOLDER SIZE...\n", stderr);
        return 2;
    }
    // Drawn in memory: a build has no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int side = QString::fromLocal8Bit(argv[i]).toInt();
        if (side <= 0) {
            std::fprintf(stderr, "nimbra-icons: \"%s\" is not a size\n", argv[i]);
            return 2;
        }
        const QString folder = QString("%1/%2x%2/apps").arg(root).arg(side);
        const QString file = folder + "/nimbra.png";
        if (!QDir().mkpath(folder) || !nimbra::console::logoPicture(side).save(file, "PNG")) {
            std::fprintf(stderr, "nimbra-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

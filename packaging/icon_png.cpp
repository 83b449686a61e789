// Draws the program's icon as a PNG of the given size: the red disc of the tray icon,
// radius 12/32 of the side with a one-pixel soft edge, on a transparent ground. At 32
// pixels it is the tray's picture exactly; the other sizes scale the disc, not the edge.
//   vastrel_icon_png SIZE FILE
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vastrel_icon_png SIZE FILE\n", stderr);
        return 2;
    }
    const int size = std::stoi(argv[1]);
    const double centre = size / 2.0;
    const double radius = 12.0 * size / 32.0;
    QImage image(size, size, QImage::Format_ARGB32);
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const double d = std::hypot(j + 0.5 - centre, i + 0.5 - centre);
            const int alpha = static_cast<int>(std::clamp(radius + 0.5 - d, 0.0, 1.0) * 255);
            image.setPixel(j, i, qRgba(224, 40, 40, alpha));
        }
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "vastrel_icon_png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

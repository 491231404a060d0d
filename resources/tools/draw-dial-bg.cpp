// Draws the dial's face texture: a pale, slightly warm grey that darkens a little towards the
// bottom, with a faint horizontal grain like brushed metal. The texture is anchored at the
// dial's top-left corner and is larger than any dial face, so it never tiles visibly. Built on
// request only:
//     cmake --build build/dev --target vna_draw_dial_bg
//     QT_QPA_PLATFORM=offscreen build/dev/resources/vna_draw_dial_bg ext/halvorngui/dial-bg.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdint>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const int size = 512;
    QImage image(size, size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient shade(0, 0, 0, size);
    shade.setColorAt(0.0, QColor(0xf4, 0xf3, 0xef));
    shade.setColorAt(0.6, QColor(0xe6, 0xe5, 0xe0));
    shade.setColorAt(1.0, QColor(0xd6, 0xd5, 0xd0));
    p.fillRect(image.rect(), shade);

    // Grain: each row gets a small brightness offset of its own, and short runs along the row
    // vary around it, from a fixed-seed generator so that the picture is the same every time.
    uint32_t state = 0x2545f491u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return int((state >> 24) & 0xff);
    };
    for (int y = 0; y < size; ++y) {
        const int row = (next() % 7) - 3;
        for (int x = 0; x < size;) {
            const int run = 6 + next() % 20;
            const int offset = row + (next() % 3) - 1;
            const QColor tint = offset >= 0 ? QColor(255, 255, 255, offset * 5)
                                            : QColor(0, 0, 0, -offset * 4);
            p.fillRect(x, y, run, 1, tint);
            x += run;
        }
    }
    p.end();
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        fprintf(stderr, "%s: could not write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}

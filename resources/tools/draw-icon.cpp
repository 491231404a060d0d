// Draws the application icon: a wave that is compressed on the left and stretched on the right,
// under a speed-dial arc, on a rounded tile. Built on request only:
//     cmake --build build/dev --target vna_draw_icon
//     QT_QPA_PLATFORM=offscreen build/dev/resources/vna_draw_icon
//     resources/app-icon/vna-icon-other-256.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const int size = 256;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient tile(0, 0, size, size);
    tile.setColorAt(0, QColor(0x1f, 0x6f, 0x8b));
    tile.setColorAt(1, QColor(0x2b, 0x2d, 0x6e));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, size - 16, size - 16), 48, 48);

    // Speed-dial arc with a pointer.
    QPen arc(QColor(0xf4, 0xc4, 0x30), 14, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    const QRectF dial(48, 40, 160, 160);
    p.drawArc(dial, -30 * 16, 240 * 16);
    const QPointF centre = dial.center();
    const double angle = 50.0 * M_PI / 180.0;
    p.drawLine(centre, centre + QPointF(std::cos(angle) * 62, -std::sin(angle) * 62));
    p.setBrush(QColor(0xf4, 0xc4, 0x30));
    p.drawEllipse(centre, 10, 10);

    // The wave: its period grows from left to right, as a recording does when slowed down.
    QPainterPath wave;
    const double left = 28, right = size - 28, mid = 196, height = 26;
    double phase = 0;
    for (double x = left; x <= right; x += 0.5) {
        const double t = (x - left) / (right - left);
        const double period = 10 + 34 * t * t;
        phase += 2 * M_PI * 0.5 / period;
        const double y = mid - height * std::sin(phase) * std::sin(M_PI * t);
        if (x == left) {
            wave.moveTo(x, y);
        } else {
            wave.lineTo(x, y);
        }
    }
    p.setPen(QPen(QColor(0xf2, 0xf5, 0xf7), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}

// Draws the images that the style sheets and the dark themes use: check-box faces, spin-box
// arrows in three colours, and the textured faces of the dark themes. Built on request only:
//     cmake --build build/dev --target vna_draw_theme_images
//     QT_QPA_PLATFORM=offscreen build/dev/resources/vna_draw_theme_images resources/icons
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

QString g_folder;

bool save(const QImage &image, const char *name)
{
    const QString path = g_folder + "/" + name;
    if (!image.save(path)) {
        fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage tick(const QColor &colour)
{
    QImage image = blank(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(3.2, 8.4);
    path.lineTo(6.6, 11.8);
    path.lineTo(12.8, 4.2);
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    return image;
}

QImage arrow(const QColor &colour, bool up)
{
    QImage image = blank(10, 6);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (up) {
        path.moveTo(0.5, 5.5);
        path.lineTo(5, 0.5);
        path.lineTo(9.5, 5.5);
    } else {
        path.moveTo(0.5, 0.5);
        path.lineTo(5, 5.5);
        path.lineTo(9.5, 0.5);
    }
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path);
    return image;
}

// A brushed face: a vertical gradient from top to bottom, a soft highlight towards the top
// left, and fine horizontal grain from a fixed-seed generator.
QImage face(const QColor &top, const QColor &bottom, int grain, uint32_t seed, int width = 256,
            int height = 256)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillRect(image.rect(), gradient);
    QRadialGradient light(width * 0.3, height * 0.2, std::max(width, height) * 0.8);
    light.setColorAt(0, QColor(255, 255, 255, 40));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), light);
    p.end();
    uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        // One grain value per short run of pixels along the row, for a brushed look.
        int value = 0;
        for (int x = 0; x < width; ++x) {
            if (x % 7 == 0) {
                state = state * 1664525u + 1013904223u;
                value = int((state >> 24) % unsigned(2 * grain + 1)) - grain;
            }
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            image.setPixel(x, y,
                           qRgb(qBound(0, c.red() + value, 255), qBound(0, c.green() + value, 255),
                                qBound(0, c.blue() + value, 255)));
        }
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);

    const QColor light(0xd8, 0xd8, 0xd8);
    bool ok = save(blank(16, 16), "empty-16.png");
    ok = save(tick(Qt::black), "tick-black-16.png") && ok;
    ok = save(tick(Qt::white), "tick-white-16.png") && ok;
    ok = save(arrow(Qt::black, true), "spin-up-black.png") && ok;
    ok = save(arrow(Qt::black, false), "spin-down-black.png") && ok;
    ok = save(arrow(light, true), "spin-up.png") && ok;
    ok = save(arrow(light, false), "spin-down.png") && ok;
    ok = save(arrow(Qt::white, true), "spin-up-white.png") && ok;
    ok = save(arrow(Qt::white, false), "spin-down-white.png") && ok;

    // Light grey, for the night dials whose text is black; the same face upside down and tall
    // enough for the logotype strip of any window height, so that it never repeats there.
    const QColor top(0xc8, 0xc8, 0xc8), bottom(0x98, 0x98, 0x98);
    ok = save(face(top, bottom, 6, 17), "gloomy-dial-bg.png") && ok;
    ok = save(face(top, bottom, 6, 17, 128, 2048).mirrored(false, true), "gloomy-dial-bg-flup.png")
            && ok;
    // Deep blue, for the evening dials whose text is light.
    ok = save(face(QColor(0x24, 0x4c, 0x78), QColor(0x12, 0x2a, 0x46), 5, 29), "gloomy-bg.png")
            && ok;
    return ok ? 0 : 1;
}

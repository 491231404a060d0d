// Times what the logotype strip costs: building its painter (the parse of about 4,700
// characters of path data) and one paint at the strip's size (334 by 55) and at four times that,
// each beside the same work done on a QPainterPath built directly from the commands, already in
// numbers. Prints the median of several runs in microseconds of the thread's CPU time, and the
// ratios.
#include "halvorngui/LogotypePath.h"
#include "halvorngui/NaiveSvgPainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using Halvorn::NaiveSvgPainter;
using Halvorn::SvgPathElement;

namespace {

// Thread CPU time as one number, so two readings can be subtracted: 2 s and 500,000 ns give
// 2,000,500.
double cpuMicroseconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Every call of f is a sample of its own. For an even number of runs the result is the upper of
// the two middle samples; runs must be at least 1, or there is no element to return.
template<typename F>
double medianUs(int runs, F &&f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = cpuMicroseconds();
        f();
        times.push_back(cpuMicroseconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The logotype's commands as numbers: the baseline skips all text handling.
struct Command
{
    // M and L use only the first pair of v, C uses all three, and Z carries the start of its
    // subpath there.
    char op; // 'M', 'L', 'C' or 'Z', absolute
    float v[6];
};

// Walks the tokens with a current point and a subpath start, turning relative pairs into absolute
// ones. It expects tokens parted by spaces, each a single command letter or an "x,y" pair.
std::vector<Command> commandsOf(const QString &data)
{
    std::vector<Command> out;
    const QStringList tokens = data.split(' ', Qt::SkipEmptyParts);
    float cx = 0, cy = 0, sx = 0, sy = 0;
    char op = 0;
    bool relative = false;
    int pending = 0;
    float v[6];
    for (const QString &t : tokens) {
        if (t.size() == 1 && t[0].isLetter()) {
            op = char(t[0].toUpper().toLatin1());
            relative = t[0].isLower();
            // Closing moves the current point back to the subpath's start, so a relative command
            // that follows counts from there.
            if (op == 'Z') {
                out.push_back({'Z', {sx, sy, 0, 0, 0, 0}});
                cx = sx;
                cy = sy;
            }
            pending = 0;
            continue;
        }
        const QStringList xy = t.split(',');
        float x = xy[0].toFloat(), y = xy[1].toFloat();
        // For a curve the current point moves only after the third pair, so all three are offsets
        // from the curve's start: at 10,5 the pairs 1,1 2,2 3,0 become 11,6 12,7 13,5.
        if (relative) {
            x += cx;
            y += cy;
        }
        v[pending * 2] = x;
        v[pending * 2 + 1] = y;
        ++pending;
        // The relative flag stays as it was, so the pairs after a lower-case m become relative
        // lines.
        if (op == 'M') {
            out.push_back({'M', {x, y, 0, 0, 0, 0}});
            cx = sx = x;
            cy = sy = y;
            op = 'L'; // later pairs are lines
            pending = 0;
        } else if (op == 'L') {
            out.push_back({'L', {x, y, 0, 0, 0, 0}});
            cx = x;
            cy = y;
            pending = 0;
        } else if (op == 'C' && pending == 3) {
            out.push_back({'C', {v[0], v[1], v[2], v[3], v[4], v[5]}});
            cx = v[4];
            cy = v[5];
            pending = 0;
        }
    }
    return out;
}

QPainterPath directPath(const std::vector<Command> &commands)
{
    QPainterPath path;
    // In Qt a moveTo straight after another replaces it, so this adds no element when the commands
    // begin with M.
    path.moveTo(0, 0);
    for (const Command &c : commands) {
        switch (c.op) {
        case 'M':
            path.moveTo(c.v[0], c.v[1]);
            break;
        case 'C':
            path.cubicTo(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]);
            break;
        // L and Z both land here; Z draws a line to the start point stored with it.
        default:
            path.lineTo(c.v[0], c.v[1]);
            break;
        }
    }
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is built, so this must come first;
    // it lets the run do without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName("Varnule Bench");

    const QString data = QString::fromLatin1(Halvorn::logotypePathData);
    const QRectF viewBox(0, 0, 310, 47);
    const QList<SvgPathElement> elements{SvgPathElement(data, Qt::white, Qt::black, 1.75f)};
    const std::vector<Command> commands = commandsOf(data);

    NaiveSvgPainter painter(elements, viewBox);
    const QPainterPath direct = directPath(commands);
    // The ratios mean something only if both routes build the same shape, so a differing element
    // count ends the run.
    if (painter.getPaths().at(0).elementCount() != direct.elementCount()) {
        fprintf(stderr, "the two paths differ: %d and %d elements\n",
                painter.getPaths().at(0).elementCount(), direct.elementCount());
        return 1;
    }

    const int runs = 201;
    const double parseUs = medianUs(runs, [&] { NaiveSvgPainter p(elements, viewBox); });
    // The commands were parsed beforehand, so this times path building alone. Both lambdas also
    // destroy what they build within the timing.
    const double directUs = medianUs(runs, [&] { QPainterPath p = directPath(commands); });
    printf("logotype: %d characters, %d path elements\n", int(data.size()), direct.elementCount());
    printf("build    painter (parse) %9.1f us   direct path %9.1f us   ratio %.2f\n", parseUs,
           directUs, parseUs / directUs);

    for (int scale : {1, 4}) {
        // The strip paints the logotype turned upright into 310 by 47 scaled pixels, in a
        // widget of 55 by 334 at a 15-pixel font.
        const QSize widget(55 * scale, 334 * scale);
        const QSize size(310 * scale, 47 * scale);
        QImage image(widget, QImage::Format_ARGB32_Premultiplied);
        // Translating before rotating keeps the offset in widget pixels. At scale 1 the origin
        // lands at 5.6,314, and the 310-pixel length runs upwards from there to y = 4.
        const auto place = [&](QPainter &p) {
            p.translate(4 * scale * 1.4, widget.height() - 20 * scale);
            p.rotate(-90);
        };
        // Clearing the image and setting up the QPainter are timed in both routes, so they weigh
        // on both sides of the ratio.
        const double paintUs = medianUs(runs, [&] {
            image.fill(Qt::transparent);
            QPainter p(&image);
            place(p);
            painter.paint(p, size, false, false);
        });
        const double directPaintUs = medianUs(runs, [&] {
            image.fill(Qt::transparent);
            QPainter p(&image);
            place(p);
            p.setRenderHint(QPainter::Antialiasing, true);
            // The smaller factor keeps the proportions; here both are equal, 1 and then 4.
            const double k
                    = std::min(size.width() / viewBox.width(), size.height() / viewBox.height());
            p.scale(k, k);
            p.setBrush(QBrush(Qt::white));
            // The pen's width grows with the painter's scale: 1.75 becomes 7 pixels at scale 4.
            p.setPen(QPen(QBrush(Qt::black), 1.75, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            p.drawPath(direct);
        });
        printf("paint %3dx%-4d painter %9.1f us   direct path %9.1f us   ratio %.2f\n",
               widget.width(), widget.height(), paintUs, directPaintUs, paintUs / directPaintUs);
    }
    return 0;
}

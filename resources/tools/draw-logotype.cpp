// Writes the logotype's outline as path data for the logotype strip: the product name set in
// DejaVu Sans Bold, fitted into the strip's view box (0, 0, 310, 47), as blank-separated tokens
// that the widgets' SVG path painter reads (one absolute "M", then relative "m", "l", "c" and
// "z"). Built on request only:
//     cmake --build build/dev --target vna_draw_logotype
//     QT_QPA_PLATFORM=offscreen build/dev/resources/vna_draw_logotype
//             ext/halvorngui/LogotypePath.cpp [FONT.ttf]
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainterPath>
#include <QStringList>
#include <QTextStream>
#include <QTransform>

#include <cmath>
#include <cstdio>

namespace {

const char *const productName = "Varnule Audio";
const double viewWidth = 310, viewHeight = 47;
const double margin = 2.5; // room for the outline's stroke inside the view box

// Coordinates are written in hundredths; relative steps are taken between the rounded absolute
// points, so that rounding never accumulates along a contour.
struct Writer
{
    QStringList tokens;
    long curX = 0, curY = 0;     // current point, hundredths
    long startX = 0, startY = 0; // start of the current contour
    bool first = true;

    static long round(double v) { return std::lround(v * 100.0); }

    static QString number(long v)
    {
        const QString sign = v < 0 ? "-" : "";
        const long a = std::labs(v);
        QString s = QString("%1%2").arg(sign).arg(a / 100);
        if (a % 100 != 0) {
            s += QString(".%1").arg(a % 100, 2, 10, QChar('0'));
            while (s.endsWith('0')) {
                s.chop(1);
            }
        }
        return s;
    }

    QString pair(long x, long y) { return number(x) + "," + number(y); }

    // A pair relative to the current point, which becomes (x, y).
    QString step(long x, long y) { return pair(x - curX, y - curY); }

    void moveTo(double fx, double fy)
    {
        const long x = round(fx), y = round(fy);
        if (!first) {
            tokens << "z";
            curX = startX;
            curY = startY;
        }
        if (first) {
            tokens << "M" << pair(x, y);
            first = false;
        } else {
            tokens << "m" << step(x, y);
        }
        curX = startX = x;
        curY = startY = y;
    }

    void lineTo(double fx, double fy)
    {
        const long x = round(fx), y = round(fy);
        if (x == curX && y == curY) {
            return;
        }
        tokens << "l" << step(x, y);
        curX = x;
        curY = y;
    }

    void cubicTo(double ax, double ay, double bx, double by, double fx, double fy)
    {
        const long x = round(fx), y = round(fy);
        tokens << "c" << step(round(ax), round(ay)) << step(round(bx), round(by)) << step(x, y);
        curX = x;
        curY = y;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s OUTPUT.cpp [FONT.ttf]\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString fontFile = argc == 3
            ? QString::fromLocal8Bit(argv[2])
            : QString("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    const int id = QFontDatabase::addApplicationFont(fontFile);
    if (id < 0) {
        fprintf(stderr, "%s: cannot load the font %s\n", argv[0], fontFile.toLocal8Bit().data());
        return 1;
    }
    QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
    font.setPixelSize(100);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::PercentageSpacing, 104);

    QPainterPath text;
    text.addText(0, 0, font, QString::fromLatin1(productName));

    // Fit the text into the view box inside the margin, centred.
    const QRectF bounds = text.boundingRect();
    const double k = std::min((viewWidth - 2 * margin) / bounds.width(),
                              (viewHeight - 2 * margin) / bounds.height());
    QTransform fit;
    fit.translate(viewWidth / 2, viewHeight / 2);
    fit.scale(k, k);
    fit.translate(-bounds.center().x(), -bounds.center().y());
    const QPainterPath fitted = fit.map(text);

    Writer w;
    for (int i = 0; i < fitted.elementCount(); ++i) {
        const QPainterPath::Element e = fitted.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            w.moveTo(e.x, e.y);
            break;
        case QPainterPath::LineToElement:
            w.lineTo(e.x, e.y);
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element b = fitted.elementAt(i + 1);
            const QPainterPath::Element end = fitted.elementAt(i + 2);
            w.cubicTo(e.x, e.y, b.x, b.y, end.x, end.y);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    w.tokens << "z";
    const QString data = w.tokens.join(' ');

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    QTextStream s(&out);
    s << "// Written by resources/tools/draw-logotype.cpp: \"" << productName << "\" in "
      << QFontInfo(font).family() << (QFontInfo(font).bold() ? " Bold" : "") << ".\n"
      << "#include \"LogotypePath.h\"\n\nnamespace Halvorn {\n\n"
      << "// clang-format off\nconst char logotypePathData[] =\n";
    // Split the literal into lines of at most 96 characters, at blanks.
    QString lineText;
    for (const QString &token : w.tokens) {
        if (lineText.size() + token.size() + 1 > 90) {
            s << "    \"" << lineText << "\"\n";
            lineText.clear();
        }
        lineText += token + " ";
    }
    lineText.chop(1);
    s << "    \"" << lineText << "\";\n// clang-format on\n\n} // namespace Halvorn\n";
    fprintf(stderr, "%d characters of path data\n", int(data.size()));
    return 0;
}

// The path parser against the painter paths it should build and the debug-log lines it should
// write; painting checked on the pixels it produces; SvgMatrix; scaled sizes.
#include "GuiTestSupport.h"
#include "QtLeakSuppressions.h"

#include "base/Debug.h"
#include "halvorngui/LogotypePath.h"
#include "halvorngui/NaiveSvgPainter.h"
#include "halvorngui/ScaledSize.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

using namespace Halvorn;

// QTest::addColumn and QFETCH pass values through Qt's meta-type system, and parsing_data() has a
// QPainterPath column. The macro must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QPainterPath)

namespace {

// The path built for one element of path data, with fill black and no stroke.
QPainterPath parsed(const QString &data)
{
    NaiveSvgPainter painter({SvgPathElement(data, Qt::black, Qt::transparent, 1.f)},
                            QRectF(0, 0, 10, 10));
    // value(0) returns an empty path when the list is empty, so a missing path ends in a failed
    // comparison and not in an index error. No paint size is known yet, so the coordinates are
    // those of the data: 13,5 stays 13,5 although the view box is 10 wide.
    return painter.getPaths().value(0);
}

// Text for failure messages. QPainterPath stores a cubic as three elements, so it prints as a C
// with the first control point and two d entries, the second control point and the end.
QString describe(const QPainterPath &p)
{
    QStringList parts;
    for (int i = 0; i < p.elementCount(); ++i) {
        const QPainterPath::Element e = p.elementAt(i);
        const char *kind = e.isMoveTo() ? "M" : e.isLineTo() ? "L" : e.isCurveTo() ? "C" : "d";
        parts << QString("%1(%2,%3)").arg(kind).arg(e.x).arg(e.y);
    }
    return parts.join(' ');
}

// Compares the stored elements, not the shape: a closing line back to the start counts as an
// element of its own. The tolerance is absolute, per coordinate, and leaves room for the rounding
// when text becomes numbers. The count has to be checked first because one index serves both
// paths.
bool samePath(const QPainterPath &a, const QPainterPath &b, double tolerance = 1e-3)
{
    if (a.elementCount() != b.elementCount()) {
        return false;
    }
    for (int i = 0; i < a.elementCount(); ++i) {
        const QPainterPath::Element x = a.elementAt(i), y = b.elementAt(i);
        if (x.type != y.type || std::fabs(x.x - y.x) > tolerance
            || std::fabs(x.y - y.y) > tolerance) {
            return false;
        }
    }
    return true;
}

// The painted points of a path's curves and lines (not its moves), sampled densely.
QList<QPointF> drawnPoints(const QPainterPath &p)
{
    QList<QPointF> points;
    for (int i = 0; i <= 400; ++i) {
        points << p.pointAtPercent(i / 400.0);
    }
    return points;
}

QImage paintedImage(NaiveSvgPainter &painter, QSize imageSize, QSize paintSize, bool disabled,
                    bool inverted)
{
    QImage image(imageSize, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    painter.paint(p, paintSize, disabled, inverted);
    return image;
}

} // namespace

// Qt Test runs the private slots in order of declaration and takes the table of a test from the
// slot with the same name plus _data. The tests share m_log and rely on newLines() giving back
// what was logged since the last call, so a test that causes log lines has to read them, or they
// turn up in a later comparison.
class SvgPainterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("Varnule GUI Tests");
        getDebug() << "painter tests start" << Qt::endl;
        m_log.newLines();
    }

    // The log columns also tell how the parser recovers. A supported command that cannot use its
    // arguments reports why and leaves them unread; parsing goes on, and the leftover tokens are
    // reported one by one as places where a command was expected. An unsupported command takes its
    // arguments with it and costs a single line.
    void parsing_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QPainterPath>("expected");
        QTest::addColumn<QStringList>("logLines");

        QPainterPath triangle;
        triangle.moveTo(3, 5);
        triangle.lineTo(13, 5);
        triangle.lineTo(8, 10);
        triangle.lineTo(3, 5);
        QTest::newRow("absolute pairs after M are lines; z returns to the start")
                << "M 3,5 13,5 8,10 z" << triangle << QStringList();
        QTest::newRow("runs of blanks")
                << "   M  3,5    13,5 8,10   z   " << triangle << QStringList();

        QPainterPath rectangle;
        rectangle.moveTo(1.632, 7.895);
        rectangle.lineTo(1.632 + 11.69205, 7.895);
        rectangle.lineTo(1.632 + 11.69205, 7.895 + 4.686);
        rectangle.lineTo(1.632, 7.895 + 4.686);
        rectangle.lineTo(1.632, 7.895);
        QTest::newRow("relative pairs after m")
                << "m 1.632,7.895 11.69205,0 0,4.686 -11.69205,0 z" << rectangle << QStringList();

        QPainterPath twoSubpaths;
        twoSubpaths.moveTo(1, 1);
        twoSubpaths.lineTo(3, 1);
        twoSubpaths.lineTo(1, 1);
        // After z the current point is (1,1) again, so the relative m 1,1 lands on (2,2). Counted
        // from (3,1), where the line ended, it would land on (4,2).
        twoSubpaths.moveTo(2, 2);
        twoSubpaths.lineTo(3, 2);
        QTest::newRow("z makes the subpath start current")
                << "m 1,1 l 2,0 z m 1,1 l 1,0" << twoSubpaths << QStringList();

        QPainterPath cubic;
        cubic.moveTo(1, 1);
        // The three pairs of a segment count from the point where it starts. From (1,1) the
        // offsets 1,0 2,1 2,2 give (2,1), (3,2) and (3,3); the next three count from (3,3) and
        // give (4,4), (5,4) and (6,3). Chained from pair to pair, the second point would be (4,2).
        cubic.cubicTo(2, 1, 3, 2, 3, 3);
        cubic.cubicTo(4, 4, 5, 4, 6, 3);
        QTest::newRow("relative cubics, offsets from the segment's start")
                << "M 1,1 c 1,0 2,1 2,2 1,1 2,1 3,0" << cubic << QStringList();

        QPainterPath toFive;
        toFive.moveTo(0, 0);
        toFive.lineTo(5, 5);
        QTest::newRow("unsupported command and its arguments skipped")
                << "Q 1,1 2,2 L 5,5" << toFive
                << QStringList{"NaiveSvgPainter: Unsupported command \"Q\" in path "
                               "\"Q 1,1 2,2 L 5,5\""};
        QTest::newRow("a non-ASCII letter is a command")
                << QString::fromUtf8("\xce\xa9 1,1 L 5,5") << toFive
                << QStringList{QString::fromUtf8("NaiveSvgPainter: Unsupported command "
                                                 "\"\xce\xa9\" in path \"\xce\xa9 1,1 L 5,5\"")};

        QPainterPath origin;
        // One move and nothing drawn. That is one element, so for samePath() it differs from a
        // default-constructed path, which has none.
        origin.moveTo(0, 0);
        QTest::newRow("three numbers in a pair")
                << "L 1,2,3" << origin
                << QStringList{"NaiveSvgPainter: failed to split \"1,2,3\" in two at comma",
                               "NaiveSvgPainter: Expected a command at \"1,2,3\" in path "
                               "\"L 1,2,3\""};
        // The blank ends a token, so the text gives "1," and "2". The first has nothing behind its
        // comma, hence the empty string that fails to convert; then both tokens are left over.
        QTest::newRow("a blank after the comma")
                << "L 1, 2" << origin
                << QStringList{"NaiveSvgPainter: failed to convert \"\" to number",
                               "NaiveSvgPainter: Expected a command at \"1,\" in path "
                               "\"L 1, 2\"",
                               "NaiveSvgPainter: Expected a command at \"2\" in path "
                               "\"L 1, 2\""};
        QTest::newRow("a pair that is no number")
                << "L x,1" << origin
                << QStringList{"NaiveSvgPainter: failed to convert \"x\" to number",
                               "NaiveSvgPainter: Expected a command at \"x,1\" in path "
                               "\"L x,1\""};
        QTest::newRow("cubic with two pairs at the end")
                << "C 1,1 2,2" << origin
                << QStringList{"NaiveSvgPainter: not enough coordinate pairs for cubic",
                               "NaiveSvgPainter: Expected a command at \"1,1\" in path "
                               "\"C 1,1 2,2\"",
                               "NaiveSvgPainter: Expected a command at \"2,2\" in path "
                               "\"C 1,1 2,2\""};
        // With the radii written as one pair, an arc takes five tokens: radii, rotation, two flags
        // and the end point. The end point is absent here, and the four tokens present are
        // reported separately, even the two equal zeros.
        QTest::newRow("arc short of arguments")
                << "A 1,1 0 0 1" << origin
                << QStringList{"NaiveSvgPainter: not enough arguments for arc",
                               "NaiveSvgPainter: Expected a command at \"1,1\" in path "
                               "\"A 1,1 0 0 1\"",
                               "NaiveSvgPainter: Expected a command at \"0\" in path "
                               "\"A 1,1 0 0 1\"",
                               "NaiveSvgPainter: Expected a command at \"0\" in path "
                               "\"A 1,1 0 0 1\"",
                               "NaiveSvgPainter: Expected a command at \"1\" in path "
                               "\"A 1,1 0 0 1\""};
        QTest::newRow("M without a pair") << "M L 5,5" << toFive << QStringList();
        QPainterPath zeroRadius;
        zeroRadius.moveTo(0, 0);
        zeroRadius.lineTo(4, 0);
        QTest::newRow("arc with a zero radius is a line")
                << "A 0,3 0 0 1 4,0" << zeroRadius << QStringList();
    }

    void parsing()
    {
        QFETCH(QString, data);
        QFETCH(QPainterPath, expected);
        QFETCH(QStringList, logLines);
        const QPainterPath path = parsed(data);
        QVERIFY2(samePath(path, expected), qPrintable(describe(path)));
        QCOMPARE(m_log.newLines(), logLines);
    }

    void arcScaledUpToReachItsEnd()
    {
        // The end lies 4 away, but a circle of radius 1 spans 2 at most. The radii are scaled up
        // until the chord is a diameter: 4 / 2 = 2, the r in the log line.
        const QPainterPath path = parsed("A 1,1 0 0 1 4,0");
        QCOMPARE(m_log.newLines(),
                 QStringList{"NaiveSvgPainter: note: scaling up unit circle to r = 2"});
        // The clockwise half circle of radius 2 about (2, 0), over the top through (2, -2).
        const QPainterPath::Element last = path.elementAt(path.elementCount() - 1);
        // The arc is followed by a move to the exact end point given in the data, so that a next
        // command starts there and not at the rounded end of the last curve.
        QVERIFY(last.isMoveTo());
        QCOMPARE(QPointF(last), QPointF(4, 0));
        const QRectF bounds = path.boundingRect();
        QVERIFY2(std::fabs(bounds.top() + 2) < 1e-3 && std::fabs(bounds.bottom()) < 1e-3,
                 qPrintable(describe(path)));
        for (const QPointF &p : drawnPoints(path)) {
            QVERIFY(std::fabs(std::hypot(p.x() - 2, p.y()) - 2) < 2e-3);
        }
        QVERIFY(std::fabs(path.pointAtPercent(0.5).x() - 2) < 1e-2);
        QVERIFY(std::fabs(path.pointAtPercent(0.5).y() + 2) < 1e-2);
    }

    void arcRadiiAsOnePairOrTwoTokens()
    {
        const QPainterPath pair = parsed("M 0,0 A 3,3 0 0 0 4,0");
        const QPainterPath two = parsed("M 0,0 A 3 3 0 0 0 4,0");
        // Two parses that failed in the same way would compare equal, so this first makes sure
        // that there are curves to compare. No scaling line is logged, as half the distance, 2, is
        // below the radius 3.
        QVERIFY(pair.elementCount() > 3);
        QVERIFY(samePath(pair, two, 1e-6));
        QCOMPARE(m_log.newLines(), QStringList());
    }

    void arcLargeClockwise()
    {
        // The loop icon's arc: all but a small gap at the top of a circle of radius 178.57143.
        const double r = 178.57143;
        const QPointF a(477.13042, 309.34744), b(314.71814, 303.2922);
        const QPainterPath path
                = parsed("M 477.13042,309.34744 A 178.57143,178.57143 0 1 1 314.71814,303.2922");
        QCOMPARE(m_log.newLines(), QStringList());
        const double chord = std::hypot(a.x() - b.x(), a.y() - b.y());
        // The chord is about 162.5 long and subtends 2 * asin(81.26 / 178.57) = 0.945 radians. The
        // large arc is the rest of the circle, 5.338 radians or about 953 units; the small one
        // would be about 169, so the length tells which was taken.
        const double expectedLength = r * (2 * M_PI - 2 * std::asin(chord / 2 / r));
        QVERIFY2(std::fabs(path.length() - expectedLength) < 1e-3 * expectedLength,
                 qPrintable(QString::number(path.length())));
        const QPainterPath::Element last = path.elementAt(path.elementCount() - 1);
        QVERIFY(last.isMoveTo());
        QVERIFY(std::fabs(last.x - b.x()) < 1e-3 && std::fabs(last.y - b.y()) < 1e-3);
        // The centre lies below the gap; clockwise from the right-hand point runs down the
        // right side first.
        const QPointF mid((a.x() + b.x()) / 2, (a.y() + b.y()) / 2);
        const double h = std::sqrt(r * r - chord * chord / 4);
        // Goes from the middle of the chord by h, about 159, along the chord's direction turned by
        // a quarter: (dx, dy) becomes (-dy, dx). As a lies to the right of b, that points down the
        // screen, and the centre comes out near (390, 465).
        const QPointF centre(mid.x() - h * (a.y() - b.y()) / chord,
                             mid.y() + h * (a.x() - b.x()) / chord);
        for (const QPointF &p : drawnPoints(path)) {
            QVERIFY(std::fabs(std::hypot(p.x() - centre.x(), p.y() - centre.y()) - r) < 0.05);
        }
        QVERIFY(path.pointAtPercent(0.2).x() > centre.x());
        QVERIFY(path.pointAtPercent(0.5).y() > centre.y() + 0.9 * r);
    }

    // rx and ry are the radii along the screen's x and y, not those written in the data. For the
    // end (1, -0.8660254) on radii 2 and 1 the parametric angle is 60 degrees but the polar angle
    // about 41, so mixing them up would miss the end.
    void arcOnEllipse_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("rx");
        QTest::addColumn<double>("ry");
        QTest::addColumn<QPointF>("end");
        // The end point lies off the ellipse's axes, where the parametric and the polar angle
        // differ.
        QTest::newRow("unrotated") << "M 2,0 A 2,1 0 0 0 1,-0.8660254" << QPointF(0, 0) << 2.0
                                   << 1.0 << QPointF(1, -0.8660254);
        // A quarter turn puts the long radius 2 along y, so the columns give 1 and 2. The distance
        // from (0,0) to (0,4) equals the long axis, so the arc is exactly half the ellipse and
        // needs no scaling up.
        QTest::newRow("rotated by 90 degrees")
                << "M 0,0 A 2,1 90 0 1 0,4" << QPointF(0, 2) << 1.0 << 2.0 << QPointF(0, 4);
    }

    void arcOnEllipse()
    {
        QFETCH(QString, data);
        QFETCH(QPointF, centre);
        QFETCH(double, rx);
        QFETCH(double, ry);
        QFETCH(QPointF, end);
        const QPainterPath path = parsed(data);
        QCOMPARE(m_log.newLines(), QStringList());
        // The arc itself ends at the end point (no joining line at either end), and every
        // point lies on the ellipse, given in screen axes.
        const QPainterPath::Element arcEnd = path.elementAt(path.elementCount() - 2);
        // arcEnd is the element before the last one. The last is the move to the end point, which
        // would agree whatever the curves did.
        QVERIFY2(std::hypot(arcEnd.x - end.x(), arcEnd.y - end.y()) < 1e-3,
                 qPrintable(describe(path)));
        for (const QPointF &p : drawnPoints(path)) {
            const double u = (p.x() - centre.x()) / rx, v = (p.y() - centre.y()) / ry;
            QVERIFY2(std::fabs(std::hypot(u, v) - 1) < 2e-3, qPrintable(describe(path)));
        }
    }

    void extremeNumbersNeitherHangNorCrash_data()
    {
        QTest::addColumn<QString>("data");
        // At 1e30, taking away 360 changes nothing in a double, so bringing the angle into range
        // by repeated subtraction would go on for ever.
        QTest::newRow("huge rotation") << "M 0,0 A 3,2 1e30 0 1 4,1";
        QTest::newRow("infinite rotation") << "M 0,0 A 3,2 inf 0 1 4,1";
        QTest::newRow("not-a-number radius") << "M 0,0 A nan,2 0 0 1 4,1";
        QTest::newRow("infinite end point") << "M 0,0 A 3,2 0 0 1 inf,1 L 1,1";
        QTest::newRow("huge pairs") << "M 3e38,-3e38 l 3e38,3e38 C 1,1 3e38,3e38 -3e38,0 z";
    }

    void extremeNumbersNeitherHangNorCrash()
    {
        QFETCH(QString, data);
        NaiveSvgPainter painter({SvgPathElement(data, Qt::black, Qt::black, 1.f)},
                                QRectF(0, 0, 10, 10));
        QCOMPARE(painter.getPaths().size(), 1);
        // The picture is not looked at; getting past this line is the check. The log lines are
        // read and dropped next so that they do not reach a later test.
        paintedImage(painter, QSize(10, 10), QSize(10, 10), false, false);
        m_log.newLines();
    }

    void logotypeParsesCleanly()
    {
        const QPainterPath path = parsed(QString::fromLatin1(logotypePathData));
        QCOMPARE(m_log.newLines(), QStringList());
        const QRectF bounds = path.boundingRect();
        QVERIFY(bounds.left() >= 0 && bounds.top() >= 0);
        QVERIFY(bounds.right() <= 310 && bounds.bottom() <= 47);
        QVERIFY(bounds.width() > 290);
    }

    void colourMaps_data()
    {
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<QColor>("painted");
        const QColor black(Qt::black), white(Qt::white), red(Qt::red);
        QTest::newRow("black plain") << black << false << false << black;
        QTest::newRow("black disabled") << black << true << false << QColor(Qt::gray);
        QTest::newRow("black inverted") << black << false << true << QColor("#f0f0f0");
        QTest::newRow("disabled wins") << black << true << true << QColor(Qt::gray);
        QTest::newRow("white disabled") << white << true << false << QColor(Qt::lightGray);
        QTest::newRow("white inverted") << white << false << true << black;
        // Pure red is already at full brightness, so lighter(150) takes saturation away instead
        // and gives a pink near (255,127,127). Inverting, by contrast, leaves red as it is.
        QTest::newRow("red disabled") << red << true << false << red.lighter(150);
        QTest::newRow("red inverted") << red << false << true << red;
    }

    void colourMaps()
    {
        QFETCH(QColor, fill);
        QFETCH(bool, disabled);
        QFETCH(bool, inverted);
        QFETCH(QColor, painted);
        // A filled square with a wide white border: the border shows the stroke's mapping.
        NaiveSvgPainter painter({SvgPathElement("M 2,2 8,2 8,8 2,8 z", fill, Qt::white, 2.f)},
                                QRectF(0, 0, 10, 10));
        QImage image(20, 20, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QPainter p(&image);
        painter.paint(p, QSize(20, 20), disabled, inverted);
        p.end();
        // The view box is painted at twice its size: the square covers 4 to 16 and its border 2 to
        // 6, so (10,10) is fill and (4,10) stroke. rgba() compares 8 bits per channel; QColor
        // keeps 16, and a computed colour such as red.lighter(150) need not come back from the
        // image exactly.
        QCOMPARE(image.pixelColor(10, 10).rgba(), painted.rgba());
        QColor stroke = Qt::white;
        if (disabled) {
            stroke = Qt::lightGray;
        } else if (inverted) {
            stroke = Qt::black;
        }
        QCOMPARE(image.pixelColor(4, 10), stroke);
    }

    void transparentFillStaysUnfilled()
    {
        NaiveSvgPainter painter(
                {SvgPathElement("M 2,2 8,2 8,8 2,8 z", Qt::transparent, Qt::black, 1.f)},
                QRectF(0, 0, 10, 10));
        for (bool disabled : {false, true}) {
            // The first round is inverted, the second disabled. Qt::transparent is black with
            // alpha 0, so a colour map that looked at the colour channels alone would fill the
            // square.
            const QImage image
                    = paintedImage(painter, QSize(20, 20), QSize(20, 20), disabled, !disabled);
            QCOMPARE(image.pixelColor(10, 10), QColor(Qt::white));
            QVERIFY(image.pixelColor(4, 10) != QColor(Qt::white));
        }
    }

    void scaledIntoSizeAnchoredTopLeft()
    {
        // A view box of 24 by 90 into 26 by 92 scales by min(26/24, 92/90) = 1.0222 both ways.
        NaiveSvgPainter painter(
                {SvgPathElement("M 1,1 25,1 25,91 1,91 z", Qt::black, Qt::transparent, 0.f)},
                QRectF(1, 1, 24, 90));
        QImage image(40, 100, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        // Off for the caller, while the half-covered column below needs it on during painting. So
        // paint() has to switch it on and put it back, along with the transform.
        p.setRenderHint(QPainter::Antialiasing, false);
        const QTransform before = p.worldTransform();
        painter.paint(p, QSize(26, 92), false, false);
        QCOMPARE(p.worldTransform(), before);
        QVERIFY(!p.testRenderHint(QPainter::Antialiasing));
        p.end();
        // Width 24 * 1.0222 = 24.53: column 23 is covered, column 24 about half, 25 not.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
        QCOMPARE(image.pixelColor(23, 50), QColor(Qt::black));
        // Column 24 is covered to 0.53, so black over white leaves about 0.47 * 255 = 119.
        const int partial = image.pixelColor(24, 50).red();
        QVERIFY2(partial > 90 && partial < 160, qPrintable(QString::number(partial)));
        QCOMPARE(image.pixelColor(25, 50), QColor(Qt::white));
        QCOMPARE(image.pixelColor(12, 91), QColor(Qt::black));
        QCOMPARE(image.pixelColor(12, 92), QColor(Qt::white));
    }

    void elementTransformApplies()
    {
        SvgPathElement square("M 0,0 10,0 10,10 0,10 z", Qt::black, Qt::transparent, 0.f);
        square.m_transform = SvgMatrix("0.5,0,0,0.5,10,0").getTransform();
        NaiveSvgPainter painter({square}, QRectF(0, 0, 20, 20));
        const QImage image = paintedImage(painter, QSize(20, 20), QSize(20, 20), false, false);
        // The matrix halves the square and moves it right by 10, onto x 10 to 15 and y 0 to 5.
        // (2,2) would be black without the transform, and (12,8) with the shift alone.
        QCOMPARE(image.pixelColor(12, 2), QColor(Qt::black));
        QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
        QCOMPARE(image.pixelColor(12, 8), QColor(Qt::white));
    }

    void emptyViewBoxPaintsNothing()
    {
        NaiveSvgPainter painter({SvgPathElement("M 0,0 10,0 10,10 z", Qt::black, Qt::black, 1.f)},
                                QRectF(0, 0, 0, 10));
        const QImage image = paintedImage(painter, QSize(10, 10), QSize(10, 10), false, false);
        QCOMPARE(image.pixelColor(5, 2), QColor(Qt::white));
    }

    void svgMatrix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QTransform>("expected");
        QTest::addColumn<QStringList>("logLines");
        QTest::newRow("six values")
                << "0.2,0,0,0.2,6.913,5" << QTransform(0.2, 0, 0, 0.2, 6.913, 5) << QStringList();
        QTest::newRow("three values")
                << "1,2,3" << QTransform()
                << QStringList{"SvgMatrix::SvgMatrix: expected 6 comma-separated values "
                               "(got \"1,2,3\")"};
        QTest::newRow("seven values use the first six")
                << "1,0,0,2,3,4,5" << QTransform(1, 0, 0, 2, 3, 4)
                << QStringList{"SvgMatrix::SvgMatrix: expected 6 comma-separated values "
                               "(got \"1,0,0,2,3,4,5\")"};
        QTest::newRow("second value not a number")
                << "1,x,0,1,0,0" << QTransform()
                << QStringList{"SvgMatrix::SvgMatrix: not a float?: \"x\""};
    }

    void svgMatrix()
    {
        QFETCH(QString, text);
        QFETCH(QTransform, expected);
        QFETCH(QStringList, logLines);
        const QTransform t = SvgMatrix(text).getTransform();
        // Compared value by value because QTransform's == is exact, and 0.2 as a float is already
        // about 3e-9 off the double. The first pair names its type, and the list takes it for the
        // others.
        for (const auto &[actual, wanted] : {std::pair{t.m11(), expected.m11()},
                                             {t.m12(), expected.m12()},
                                             {t.m21(), expected.m21()},
                                             {t.m22(), expected.m22()},
                                             {t.dx(), expected.dx()},
                                             {t.dy(), expected.dy()}}) {
            QVERIFY2(std::fabs(actual - wanted) < 1e-5, qPrintable(QString::number(actual)));
        }
        QCOMPARE(m_log.newLines(), logLines);
    }

    void scalePixels_data()
    {
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<int>("lineHeight");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("scaled");
        // DejaVu Sans at pixel sizes 12, 15 and 3 has line heights 15, 18 and 4.
        QTest::newRow("15-pixel font, 6") << 12 << 15 << 6 << 6;
        QTest::newRow("18-pixel font, 6") << 15 << 18 << 6 << 7;
        QTest::newRow("18-pixel font, 310") << 15 << 18 << 310 << 372;
        QTest::newRow("18-pixel font, 0") << 15 << 18 << 0 << 0;
        // 1 * 4 / 15 is about 0.27 and would vanish, so the result is raised to 1, while 0 stays
        // 0. In the rows above, 6 * 18 / 15 = 7.2 gives 7.
        QTest::newRow("4-pixel font, 1 is never 0") << 3 << 4 << 1 << 1;
        QTest::newRow("4-pixel font, 0") << 3 << 4 << 0 << 0;
    }

    void scalePixels()
    {
        QFETCH(int, fontPixels);
        QFETCH(int, lineHeight);
        QFETCH(int, n);
        QFETCH(int, scaled);
        const QFont saved = QGuiApplication::font();
        QFont font("DejaVu Sans");
        font.setPixelSize(fontPixels);
        QGuiApplication::setFont(font);
        const ScaledSize size;
        // The font is measured while size is constructed, so it can be put back right after that.
        // Restoring it ahead of the checks matters because a failing QCOMPARE leaves the function
        // at once, and the font would stay changed for later tests.
        QGuiApplication::setFont(saved);
        QCOMPARE(int(size.getMeasuredHeight()), lineHeight);
        QCOMPARE(size.scalePixels(n), scaled);
    }

private:
    GuiTest::DebugLogReader m_log;
};

QTEST_MAIN(SvgPainterTest)
#include "SvgPainterTest.moc"

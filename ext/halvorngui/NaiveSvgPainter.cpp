/*
 * Parses a small subset of SVG path syntax into Qt paths once, at construction, and then draws
 * them at whatever size is asked for. parse() walks the blank-separated tokens and hands the
 * arguments of a command to line(), cubic() or arc(), which return the index where parsing goes
 * on. They share the current point, which relative coordinates are added to, so each must update
 * it after every segment. Malformed input is reported to the debug stream and skipped, and
 * segments already read are kept. paint() relies on m_paths having the same order as m_elements.
 */
#include "NaiveSvgPainter.h"

#include "base/Debug.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace Halvorn {

namespace {

// Commands must stand alone between blanks: "M 0,0" is a command and a pair, while "M0,0" is one
// token and no command.
bool isCommand(const QString &token)
{
    return token.length() == 1 && token[0].isLetter();
}

// Brings an angle in radians into [0, 2 pi). (fmod rather than repeated steps of 2 pi, which
// would never end for a huge angle.)
double wrapAngle(double a)
{
    a = std::fmod(a, 2.0 * M_PI);
    // fmod() keeps the sign of its first argument, so -0.5 comes back as -0.5 and is lifted to
    // about 5.78.
    if (a < 0.0) {
        a += 2.0 * M_PI;
    }
    return a;
}

// Black and white need cases of their own: lighter() multiplies the brightness, which leaves black
// at zero, and white cannot get any brighter.
QColor disabledColour(const QColor &c)
{
    if (c == QColor(Qt::black)) {
        return QColor(Qt::gray);
    }
    if (c == QColor(Qt::white)) {
        return QColor(Qt::lightGray);
    }
    return c.lighter(150);
}

QColor invertedColour(const QColor &c)
{
    if (c == QColor(Qt::black)) {
        return QColor("#f0f0f0");
    }
    if (c == QColor(Qt::white)) {
        return QColor(Qt::black);
    }
    // Other colours are kept, so coloured parts of an icon look the same in both modes.
    return c;
}

} // namespace

NaiveSvgPainter::NaiveSvgPainter(QList<SvgPathElement> elements, QRectF viewBox)
    : m_elements(std::move(elements))
    , m_viewBox(viewBox)
{
    // Needs m_elements filled, which the initialisers above have done.
    parse();
}

NaiveSvgPainter::~NaiveSvgPainter() = default;

void NaiveSvgPainter::parse()
{
    for (const SvgPathElement &element : m_elements) {
        const QString &data = element.m_pathData;
        QStringList tokens = data.split(QChar(' '), Qt::SkipEmptyParts);
        const int n = tokens.size();

        QPainterPath path;
        path.moveTo(0, 0);
        // Every element starts afresh at the origin, so a leading relative "m 10,10" means the
        // same as "M 10,10".
        m_currentX = m_currentY = m_startX = m_startY = 0.f;

        int i = 0;
        while (i < n) {
            const QString &token = tokens[i];
            if (!isCommand(token)) {
                getDebug() << "NaiveSvgPainter: Expected a command at \"" << token
                           << "\" in path \"" << data << "\"" << Qt::endl;
                // Skipping one token at a time also clears up what a helper left unread after an
                // error, until the next command.
                ++i;
                continue;
            }
            const QChar command = token[0];
            const bool relative = command.isLower();
            switch (command.unicode()) {
            case 'M':
            case 'm': {
                float x, y;
                if (i + 1 < n && !isCommand(tokens[i + 1])
                    && getCoords(tokens[i + 1], x, y, relative)) {
                    path.moveTo(x, y);
                    m_currentX = m_startX = x;
                    m_currentY = m_startY = y;
                    // Pairs after the first one are line ends: "m 10,10 5,0" moves to 10,10 and
                    // draws to 15,10. The start point stays at the first pair, for a later z.
                    i = line(path, tokens, i + 2, relative);
                } else {
                    ++i;
                }
                break;
            }
            case 'L':
            case 'l':
                i = line(path, tokens, i + 1, relative);
                break;
            case 'C':
            case 'c':
                i = cubic(path, tokens, i + 1, relative);
                break;
            case 'A':
            case 'a':
                i = arc(path, tokens, i + 1, relative);
                break;
            case 'Z':
            case 'z':
                path.lineTo(m_startX, m_startY);
                // A relative command after z counts from the start of the figure, not from the
                // last point drawn.
                m_currentX = m_startX;
                m_currentY = m_startY;
                ++i;
                break;
            default:
                getDebug() << "NaiveSvgPainter: Unsupported command \"" << token << "\" in path \""
                           << data << "\"" << Qt::endl;
                ++i;
                // The arguments of an unsupported command are passed over together, so they are
                // not reported one by one. The current point stays where it was.
                while (i < n && !isCommand(tokens[i])) {
                    ++i;
                }
                break;
            }
        }
        // Added even when the data was empty or faulty, because paint() matches paths to elements
        // by index.
        m_paths.push_back(path);
    }
}

// Reads one "x,y" token. When it returns false, x and y may be unset or half set, so callers must
// not use them.
bool NaiveSvgPainter::getCoords(QString token, float &x, float &y, bool relative)
{
    // Empty parts are kept so that "5," still splits in two and then fails as a number; "1,2,3" is
    // refused for having three parts.
    const QStringList parts = token.split(QChar(','), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        getDebug() << "NaiveSvgPainter: failed to split \"" << token << "\" in two at comma"
                   << Qt::endl;
        return false;
    }
    if (!getNumber(parts[0], x) || !getNumber(parts[1], y)) {
        return false;
    }
    if (relative) {
        x += m_currentX;
        y += m_currentY;
    }
    return true;
}

// Leaves n untouched on failure. toFloat() reads a decimal point whatever the user's locale is.
bool NaiveSvgPainter::getNumber(QString token, float &n)
{
    bool ok = false;
    const float value = token.toFloat(&ok);
    if (!ok) {
        getDebug() << "NaiveSvgPainter: failed to convert \"" << token << "\" to number"
                   << Qt::endl;
        return false;
    }
    n = value;
    return true;
}

int NaiveSvgPainter::line(QPainterPath &path, QStringList &tokens, int k, bool relative)
{
    while (k < tokens.size() && !isCommand(tokens[k])) {
        float x, y;
        if (!getCoords(tokens[k], x, y, relative)) {
            // The bad token is left for parse(), which skips on to the next command.
            return k;
        }
        path.lineTo(x, y);
        m_currentX = x;
        m_currentY = y;
        ++k;
    }
    return k;
}

// Draws one curve for every three pairs: two control points and the end point. On bad input it
// returns an index within the unfinished curve, and parse() skips the rest.
int NaiveSvgPainter::cubic(QPainterPath &path, QStringList &tokens, int k, bool relative)
{
    const int n = tokens.size();
    while (k < n && !isCommand(tokens[k])) {
        if (n - k < 3) {
            getDebug() << "NaiveSvgPainter: not enough coordinate pairs for cubic" << Qt::endl;
            return k;
        }
        float x1, y1, x2, y2, x, y;
        if (!getCoords(tokens[k], x1, y1, relative)) {
            return k + 1;
        }
        if (!getCoords(tokens[k + 1], x2, y2, relative)) {
            return k + 2;
        }
        if (!getCoords(tokens[k + 2], x, y, relative)) {
            return k + 2;
        }
        // The current point moves only after all three pairs are read, because relative control
        // points count from the start of the curve, not from each other.
        path.cubicTo(x1, y1, x2, y2, x, y);
        m_currentX = x;
        m_currentY = y;
        k += 3;
    }
    return k;
}

// Reads each arc in end-point form, finds the ellipse's centre and converts the piece to the start
// angle and sweep that QPainterPath::arcTo() takes. Angles here grow anticlockwise as in arcTo(),
// while y grows downwards, hence the reversed y differences.
int NaiveSvgPainter::arc(QPainterPath &path, QStringList &tokens, int k, bool relative)
{
    const int n = tokens.size();
    while (k < n && !isCommand(tokens[k])) {
        float rx, ry;
        int j;
        // The radii may come as one token "rx,ry" or as two. That makes five or six tokens for an
        // arc, and j is set to the rotation in both cases.
        if (tokens[k].contains(QChar(','))) {
            if (k + 4 >= n) {
                getDebug() << "NaiveSvgPainter: not enough arguments for arc" << Qt::endl;
                return k;
            }
            // Radii are lengths, so they are never offset by the current point, even for a
            // relative arc.
            if (!getCoords(tokens[k], rx, ry, false)) {
                return k + 1;
            }
            j = k + 1;
        } else {
            if (k + 5 >= n) {
                getDebug() << "NaiveSvgPainter: not enough arguments for arc" << Qt::endl;
                return k;
            }
            if (!getNumber(tokens[k], rx)) {
                return k + 1;
            }
            if (!getNumber(tokens[k + 1], ry)) {
                return k + 2;
            }
            j = k + 2;
        }

        float rotation, largeArc, sweep, x2, y2;
        if (!getNumber(tokens[j], rotation)) {
            return j + 1;
        }
        if (!getNumber(tokens[j + 1], largeArc)) {
            return j + 2;
        }
        if (!getNumber(tokens[j + 2], sweep)) {
            return j + 3;
        }
        if (!getCoords(tokens[j + 3], x2, y2, relative)) {
            return j + 3;
        }
        const double phi = wrapAngle(double(rotation) * M_PI / 180.0);
        const bool largeArcFlag = (largeArc != 0.f);
        const bool sweepFlag = (sweep != 0.f);

        double radiusX = std::fabs(double(rx));
        double radiusY = std::fabs(double(ry));
        // An ellipse without extent becomes a straight line, which also keeps the divisions by the
        // radii below from blowing up.
        if (radiusX < 1e-5 || radiusY < 1e-5) {
            path.lineTo(x2, y2);
            m_currentX = x2;
            m_currentY = y2;
            k = j + 4;
            continue;
        }

        // Work in a frame where the ellipse's axes are the coordinate axes: the end point turned
        // back by the rotation about the start point, then both points scaled onto a unit circle.
        const double x1 = m_currentX, y1 = m_currentY;
        const double c = std::cos(-phi), s = std::sin(-phi);
        const double x2r = x1 + (x2 - x1) * c - (y2 - y1) * s;
        const double y2r = y1 + (x2 - x1) * s + (y2 - y1) * c;
        const double p1x = x1 / radiusX, p1y = y1 / radiusY;
        const double p2x = x2r / radiusX, p2y = y2r / radiusY;
        const double mx = (p1x + p2x) / 2.0, my = (p1y + p2y) / 2.0;
        // Half the distance between the points on the unit circle; above 1 no unit circle can pass
        // through both. From 0,0 to 30,0 with radii 10, it is 1.5.
        const double d = std::hypot(p2x - p1x, p2y - p1y) / 2.0;

        double r = 1.0;
        if (d > 1.0) {
            // The radii cannot span the two points: grow the ellipse until they just do.
            getDebug() << "NaiveSvgPainter: note: scaling up unit circle to r = " << d << Qt::endl;
            r = d;
        }
        // The distance from the middle of the chord to the centre, by Pythagoras. Once the ellipse
        // has been grown, the chord is a diameter and its middle is the centre.
        const double h = (d > 1.0) ? 0.0 : std::sqrt(r * r - d * d);

        const double theta = wrapAngle(std::atan2(p1y - p2y, p2x - p1x));
        // Two circles fit the points, one centre on each side of the chord, and the flags choose
        // between them. From 0,0 to 10,0 with radii 10, large arc off and sweep on, psi is -90
        // degrees and the centre lies at 5, 8.66, below the chord.
        const double psi = (largeArcFlag != sweepFlag) ? theta - M_PI / 2.0 : theta + M_PI / 2.0;
        const double ox = (mx + h * std::cos(psi)) * radiusX;
        const double oy = (my - h * std::sin(psi)) * radiusY;
        // Grow the radii only after the centre is found, as mx and my are in units of the given
        // ones. In the 30-long example the centre is 1.5 * 10 = 15 and the radii become 15.
        radiusX *= r;
        radiusY *= r;

        // arcTo() takes the ellipse's parametric angles, so the angles are measured on the
        // ellipse scaled to a circle; for a circle they are the plain angles of the two points.
        const double a1 = std::atan2((oy - y1) / radiusY, (x1 - ox) / radiusX);
        double a2 = std::atan2((oy - y2r) / radiusY, (x2r - ox) / radiusX);
        // Sweep on means clockwise on screen, which is a negative angle for arcTo(); sweep off
        // means a positive one. In the example with its centre at 5, 8.66, a1 is 120 and a2 is 60
        // degrees, so sweep on turns by -60. With sweep off and the large arc on, a2 becomes 420
        // and the turn is 300.
        if (sweepFlag) {
            if (a2 > a1) {
                a2 -= 2.0 * M_PI;
            }
        } else if (a1 > a2) {
            a2 += 2.0 * M_PI;
        }

        const QRectF bounds(ox - radiusX, oy - radiusY, 2.0 * radiusX, 2.0 * radiusY);
        const double startDegrees = a1 * 180.0 / M_PI;
        const double sweepDegrees = (a2 - a1) * 180.0 / M_PI;
        if (phi == 0.0) {
            path.arcTo(bounds, startDegrees, sweepDegrees);
        } else {
            // Draw on the unrotated ellipse from the start point, then turn the piece about the
            // start point so that it lies on the rotated ellipse and joins the path there.
            QPainterPath piece;
            piece.moveTo(x1, y1);
            piece.arcTo(bounds, startDegrees, sweepDegrees);
            QTransform turn;
            // QTransform applies the last call first: the start point goes to the origin, the
            // piece is turned, and then it is moved back.
            turn.translate(x1, y1);
            turn.rotateRadians(phi);
            turn.translate(-x1, -y1);
            path.connectPath(turn.map(piece));
        }

        path.moveTo(x2, y2);
        // Keep the end point as given, not as computed, so that rounding in the arc does not carry
        // over into later relative coordinates.
        m_currentX = x2;
        m_currentY = y2;
        k = j + 4;
    }
    return k;
}

void NaiveSvgPainter::paint(QPainter &painter, QSize size, bool disabled, bool inverted)
{
    if (!(m_viewBox.width() > 0.0) || !(m_viewBox.height() > 0.0)) {
        return; // nothing to fit
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    // One factor for both directions keeps the proportions. A 20 by 10 view box in 40 by 30 allows
    // 2 and 3, takes 2 and fills the top 40 by 20; centring is up to the caller.
    const double k = std::min(size.width() / m_viewBox.width(), size.height() / m_viewBox.height());
    painter.scale(k, k);
    // Comes after the scaling, so the shift is in view box units and brings the box's top left
    // corner to the painter's origin.
    painter.translate(-m_viewBox.topLeft());

    for (int i = 0; i < m_elements.size() && i < m_paths.size(); ++i) {
        const SvgPathElement &element = m_elements[i];
        QColor fill = element.m_fillColour;
        QColor stroke = element.m_strokeColour;
        if (disabled) {
            fill = disabledColour(fill);
            stroke = disabledColour(stroke);
        } else if (inverted) {
            fill = invertedColour(fill);
            stroke = invertedColour(stroke);
        }

        // Restored after every element, so that one element's transform does not affect the next.
        painter.save();
        // Passing true combines the element's transform with the fit to the view box instead of
        // replacing it.
        painter.setWorldTransform(element.m_transform, true);
        // Tested on the element's own colour, so an unfilled shape stays unfilled when disabled or
        // inverted.
        if (element.m_fillColour == QColor(Qt::transparent)) {
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setBrush(QBrush(fill, Qt::SolidPattern));
        }
        painter.setPen(QPen(QBrush(stroke), element.m_strokeWidth, Qt::SolidLine, Qt::SquareCap,
                            Qt::BevelJoin));
        painter.drawPath(m_paths[i]);
        painter.restore();
    }

    painter.restore();
}

// Reads the six values of an SVG matrix. With fewer than six, or one that is not a number among
// them, m_transform is left as it was initialised; values beyond the sixth are reported and
// ignored.
SvgMatrix::SvgMatrix(QString text)
{
    const QStringList values = text.split(QChar(','), Qt::KeepEmptyParts);
    if (values.size() != 6) {
        getDebug() << "SvgMatrix::SvgMatrix: expected 6 comma-separated values (got \"" << text
                   << "\")" << Qt::endl;
        if (values.size() < 6) {
            return;
        }
    }
    float v[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        v[i] = values[i].toFloat(&ok);
        if (!ok) {
            getDebug() << "SvgMatrix::SvgMatrix: not a float?: \"" << values[i] << "\"" << Qt::endl;
            return;
        }
    }
    // SVG and QTransform list the values in the same order, with the shift last: "1,0,0,1,5,7"
    // moves by 5, 7.
    m_transform = QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
}

} // namespace Halvorn

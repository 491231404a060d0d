// Icons drawn from SVG path data held as text, without an SVG library.
//
// The painter understands move, line, cubic Bezier, elliptical arc and close commands (M/m, L/l,
// C/c, A/a, Z/z). Tokens are separated by blanks (U+0020 only); a command is one letter, and a
// coordinate pair is one token "x,y" with no blank after the comma. What it cannot read goes to
// the debug log as one line beginning "NaiveSvgPainter: " and parsing goes on; whatever was
// read is drawn.
//
// GUI thread only: paths are parsed once, in the constructor, and painted in paint events.
#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <utility>

class QPainter;

namespace Halvorn {

// One path with its colours, stroke width (in view-box units) and transform. A fill of
// Qt::transparent means no fill.
struct SvgPathElement
{
    SvgPathElement(QString pathData, QColor fillColour, QColor strokeColour, float strokeWidth)
        : m_pathData(std::move(pathData))
        , m_fillColour(fillColour)
        , m_strokeColour(strokeColour)
        , m_strokeWidth(strokeWidth)
    { }

    QString m_pathData;
    QColor m_fillColour;
    QColor m_strokeColour;
    float m_strokeWidth;
    QTransform m_transform; // identity after construction
};

class NaiveSvgPainter
{
public:
    // Parses every element at once. The view box is the part of the drawing that paint() fits
    // into the size it is given.
    NaiveSvgPainter(QList<SvgPathElement> elements, QRectF viewBox);
    virtual ~NaiveSvgPainter();

    // Paints all elements scaled uniformly by the smaller of the two size / view-box ratios,
    // anchored at the painter's origin (not centred). Disabled drawing greys the colours;
    // inverted drawing turns black into a light grey and white into black for a dark
    // background; disabled wins. Leaves the painter's state as it found it.
    void paint(QPainter &painter, QSize size, bool disabled, bool inverted);

    // The parsed paths, one per element in element order.
    const QList<QPainterPath> &getPaths() const { return m_paths; }
    QRectF getViewBox() const { return m_viewBox; }

private:
    void parse();
    bool getCoords(QString token, float &x, float &y, bool relative);
    bool getNumber(QString token, float &n);
    int line(QPainterPath &path, QStringList &tokens, int k, bool relative);
    int cubic(QPainterPath &path, QStringList &tokens, int k, bool relative);
    int arc(QPainterPath &path, QStringList &tokens, int k, bool relative);

    QList<SvgPathElement> m_elements;
    QList<QPainterPath> m_paths;
    QRectF m_viewBox;
    float m_currentX = 0.f; // current point while parsing
    float m_currentY = 0.f;
    float m_startX = 0.f; // start of the current subpath while parsing
    float m_startY = 0.f;
};

// The transform of an SVG matrix(a,b,c,d,e,f), read from its six comma-separated numbers. A text
// that does not hold six numbers logs one line to the debug log and gives the identity.
class SvgMatrix
{
public:
    explicit SvgMatrix(QString text);

    QTransform getTransform() const { return m_transform; }

private:
    QTransform m_transform;
};

} // namespace Halvorn

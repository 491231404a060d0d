#include "PageColours.h"

#include <cmath>

namespace VNA {
namespace PageColours {

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor mixed(const QColor &a, const QColor &b, double amountOfB)
{
    auto mix = [amountOfB](int x, int y) {
        return int(std::lround(x + (y - x) * amountOfB));
    };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

} // namespace

double relativeLuminance(const QColor &colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
            + 0.0722 * linear(colour.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString styleSheetFor(const QColor &background, const QColor &text)
{
    // A background that white text stands out on better than black is a dark one.
    const bool dark = contrastRatio(background, Qt::white) > contrastRatio(background, Qt::black);
    const QColor heading = dark ? QColor("#8ecae6") : QColor("#1b5f8c");
    const QColor link = dark ? QColor("#9dd5ff") : QColor("#1a73a8");
    const QColor note = dark ? QColor("#c8c8c8") : QColor("#505050");
    // Key names sit on a chip a little lighter (or darker) than the page, in the body's colour.
    const QColor chip = dark ? mixed(background, text, 0.15) : QColor("#eef3f7");
    return QStringLiteral("h1, h2, .step { color: %1; }\n"
                          "a { color: %2; }\n"
                          ".note, .small { color: %3; }\n"
                          ".key { color: %4; background-color: %5; }\n")
            .arg(heading.name(), link.name(), note.name(), text.name(), chip.name());
}

} // namespace PageColours
} // namespace VNA

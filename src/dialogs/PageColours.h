// Colours for the text of the help and about pages. The pages' own style sheets give only
// their layout; the colours follow what the page is drawn on (the theme's style sheet sets the
// browser's and the labels' palettes), so that every text stays readable in light and in dark
// themes. GUI thread only.
#pragma once

#include <QColor>
#include <QString>

namespace VNA {
namespace PageColours {

// The relative luminance of a colour, 0 (black) to 1 (white), as accessibility guidelines
// define it for sRGB.
double relativeLuminance(const QColor &colour);

// The contrast ratio of two colours, 1 (none) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// Style rules for a page with body text `text` on `background`: headings, steps, links, key
// names and notes in colours that keep a contrast of at least 4.5:1 against it.
QString styleSheetFor(const QColor &background, const QColor &text);

} // namespace PageColours
} // namespace VNA

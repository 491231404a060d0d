// The outline of the product name for the logotype strip, in the view box (0, 0, 310, 47): one
// path of blank-separated tokens that NaiveSvgPainter reads. LogotypePath.cpp is written by
// resources/tools/draw-logotype.cpp; rerun that rather than editing it.
#pragma once

namespace Halvorn {

extern const char logotypePathData[];

} // namespace Halvorn

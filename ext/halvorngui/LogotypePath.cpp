/*
 * Defines the path string, a closed rectangle filling the view box.
 */
#include "LogotypePath.h"

namespace Halvorn {

const char logotypePathData[] = "M 0,0 310,0 310,47 0,47 z";

} // namespace Halvorn

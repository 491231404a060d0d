// The vector functions under the zelvane names.
#pragma once

#include "common/VectorOps.h"

namespace zelvane {
using Varnule::v_abs;
using Varnule::v_add;
using Varnule::v_add_with_gain;
using Varnule::v_cartesian_to_magnitudes;
using Varnule::v_cartesian_to_polar;
using Varnule::v_convert;
using Varnule::v_copy;
using Varnule::v_deinterleave;
using Varnule::v_divide;
using Varnule::v_exp;
using Varnule::v_interleave;
using Varnule::v_log;
using Varnule::v_move;
using Varnule::v_multiply;
using Varnule::v_multiply_and_add;
using Varnule::v_polar_to_cartesian;
using Varnule::v_reconfigure_channels;
using Varnule::v_reconfigure_channels_inplace;
using Varnule::v_scale;
using Varnule::v_set;
using Varnule::v_sqrt;
using Varnule::v_square;
using Varnule::v_subtract;
using Varnule::v_sum;
using Varnule::v_zero;
} // namespace zelvane

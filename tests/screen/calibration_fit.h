// The window calibration's tests name their fit's tolerances by this name; they live with the
// other screen tests' support, as window_fit.h.
#pragma once

#include "screen/window_fit.h"

// The desktop library's printers for the tests here; they live with the other tests' support.
#pragma once

#include "desktop_printers.h"

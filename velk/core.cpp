#include "velk/core.h"

// Every part of the module is inline; this unit keeps the header compiling on its own.

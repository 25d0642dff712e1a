// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading pictures through plug-ins: the decoding sources and the plug-in picture kinds. While the
// program runs, TSPIBitmap is the kind offered for every plug-in extension; at its end the registry's
// rows of that kind are removed.
#include "SPIGraphic.h"
#include "SPISource.h"

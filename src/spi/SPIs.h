// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The plug-in host: plug-in objects and their kinds, and the collection that finds and keeps them.
#include "SPICollection.h"
#include "SPIPlugin.h"

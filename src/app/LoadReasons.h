// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "files/LoadFailure.h"

#include <QCoreApplication>
#include <QString>

// The reasons the window gives under its warning when a picture does not load, in its own language:
// one text for each kind of failure, filled with the failure's parts.

namespace kw {

class LoadReasons
{
    Q_DECLARE_TR_FUNCTIONS(kw::LoadReasons)

public:
    // The reason for `failure`, one line. A failure of no known kind shows the loader's own words
    // (translated where they are one of the core's texts).
    static QString Text(const LoadFailure& failure);

    // The warning after a load that gave a picture of a damaged file.
    static QString DamagedWarning();
};

} // namespace kw

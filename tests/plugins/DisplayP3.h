// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Pictures.h"
#include "support/TestProfiles.h"

#include <lcms2.h>

namespace kw::test {

// Display P3 as phones tag their pictures (support/TestProfiles.h), opened. The caller closes it
// (cmsCloseProfile).
inline cmsHPROFILE MakeDisplayP3Profile()
{
    const ProfileBytes bytes = DisplayP3Profile();
    return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

inline Bytes DisplayP3ProfileBytes()
{
    return DisplayP3Profile();
}

} // namespace kw::test

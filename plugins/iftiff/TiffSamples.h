// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF reader's own sample path: strips or tiles read with libtiff's decoders into buffers of the plug-in, the
// samples of any depth from 1 to 16 bits, 32-bit integers and 16, 32 and 64-bit floating point unpacked to 16 bits,
// then made 8-bit pixels by the picture's colour: grey (its profile's curve applied), palette, RGB (with a curve far
// from sRGB's converted at 16 bits), CMYK (through its profile, or without one the plain formula) and CIE L*a*b*
// (through Little CMS).
#pragma once

#include "../common/ColourConversion.h"
#include "../common/Progress.h"
#include "TiffFile.h"

#include <string>
#include <vector>

namespace kw::plugin::tiff {

// How the samples become pixels.
enum class SampleColour
{
    Grey,
    Palette,
    Rgb,
    Cmyk,
    Lab,
};

// What the decode needs besides the samples, made once per picture.
struct SamplePlan
{
    SampleColour colour = SampleColour::Rgb;
    int colourChannels = 3;
    bool alpha = false;      // the first extra sample is alpha
    bool associated = false; // premultiplied alpha
    bool inverted = false;   // grey with 0 as white
    // Grey: the sRGB grey level of each 16-bit level (the picture's grey profile); empty: levels as they are.
    std::vector<std::uint8_t> greyLevels;
    // RGB with a far curve, CMYK with a profile, L*a*b*: the conversion into B, G, R (16-bit or double input).
    ColourTransform transform;
    ProfileBytes tag; // what the bitmap is tagged with
};

// Whether the sample path takes the layout; otherwise `refusal` says what it does not take ("TIFF: 2-bit CMYK is
// not supported").
bool samplesTake(const Layout& layout, std::string& refusal);

// The plan for the picture's colour; false (with `refusal`) when its colour cannot be made.
bool makeSamplePlan(const Layout& layout, SamplePlan& plan, std::string& refusal);

// The colour table of the bitmap for grey and palette pictures (8-bit bitmaps).
void fillSampleColourTable(const Libtiff& api, TIFF* tif, const Layout& layout, const SamplePlan& plan,
                           kw_spi_colour_entry* colours);

// Decodes every row into the output. Returns a kw_spi_result.
int decodeSamples(const Libtiff& api, TIFF* tif, const SamplePlan& plan, Output& output, Progress& progress);

} // namespace kw::plugin::tiff

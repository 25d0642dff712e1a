// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF reader's own sample path against pictures written here by libtiff from known samples: every depth from 1
// to 16 bits, 32-bit integers and floating point, planes together and apart, strips and tiles; CMYK and CIE L*a*b*
// against Little CMS's own conversion; grey and deep RGB with their profiles; what is refused says what; and the same
// bytes give the same answer from a file and from memory.
#include "ColourChecks.h"
#include "PluginTestSupport.h"

#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace kw::test {
namespace {

// A CMYK printer profile from Debian's packages (libgs-common).
constexpr const char* cmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// What a test picture is: its fields, and its samples from a pattern of values 0..1 (floating point samples may go
// beyond, to be clamped).
struct Picture
{
    int width = 23;
    int height = 11;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    int extra = -1; // the kind of one extra sample (alpha), -1 for none
    int tile = 0;   // tile side (a multiple of 16), 0 for strips
    int rowsPerStrip = 4;
    bool range = false; // floating point: SMinSampleValue -0.5, SMaxSampleValue 1.5
    Bytes icc;
};

// Sample c of pixel (x, y), 0..1 (for floating point with a range -0.5..1.5, beyond 0..1 at the ends of the row).
double patternValue(const Picture& p, int x, int y, int c)
{
    const double v = std::fmod(0.137 * x + 0.291 * y + 0.377 * c + 0.05 * x * y / (p.width + 1.0), 1.0);
    return p.range ? -0.5 + 2.0 * v : v;
}

// The stored value of a sample: an integer of `bits` (rounded) or a float.
std::uint64_t codeOf(const Picture& p, double v)
{
    const double maximum = std::ldexp(1.0, p.bits) - 1;
    return static_cast<std::uint64_t>(std::llround(std::clamp(v, 0.0, 1.0) * maximum));
}

// IEEE half precision of a value in a moderate range.
std::uint16_t halfOf(float value)
{
    std::uint32_t f = 0;
    std::memcpy(&f, &value, 4);
    const std::uint32_t sign = (f >> 16) & 0x8000;
    const int exponent = static_cast<int>((f >> 23) & 0xFF) - 127 + 15;
    if (exponent <= 0) {
        return static_cast<std::uint16_t>(sign);
    }
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | ((f >> 13) & 0x3FF));
}

// Appends a sample of `bits` to a packed row (most significant bit first) or in the machine's order.
void putSample(const Picture& p, double v, Bytes& row, std::int64_t& bit)
{
    if (p.format == SAMPLEFORMAT_IEEEFP) {
        Bytes bytes(p.bits / 8);
        if (p.bits == 16) {
            const std::uint16_t h = halfOf(static_cast<float>(v));
            std::memcpy(bytes.data(), &h, 2);
        } else if (p.bits == 32) {
            const auto f = static_cast<float>(v);
            std::memcpy(bytes.data(), &f, 4);
        } else {
            std::memcpy(bytes.data(), &v, 8);
        }
        row.insert(row.end(), bytes.begin(), bytes.end());
        bit += p.bits;
        return;
    }
    const std::uint64_t code = codeOf(p, v);
    if (p.bits == 16 || p.bits == 32) {
        Bytes bytes(p.bits / 8);
        std::memcpy(bytes.data(), &code, p.bits / 8); // little-endian machine: the low bytes
        row.insert(row.end(), bytes.begin(), bytes.end());
        bit += p.bits;
        return;
    }
    for (int i = p.bits - 1; i >= 0; --i, ++bit) {
        if (bit % 8 == 0) {
            row.push_back(0);
        }
        if ((code >> i) & 1) {
            row.back() |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
}

// The row y of plane `plane` (all samples when contiguous), `width` pixels from x0.
Bytes rowOf(const Picture& p, int y, int plane, int x0, int width)
{
    Bytes row;
    std::int64_t bit = 0;
    for (int x = x0; x < x0 + width; ++x) {
        for (int c = 0; c < p.samples; ++c) {
            if (p.planar == PLANARCONFIG_SEPARATE && c != plane) {
                continue;
            }
            putSample(p, x < p.width && y < p.height ? patternValue(p, x, y, c) : 0, row, bit);
        }
    }
    return row;
}

void setFields(TIFF* tif, const Picture& p)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    if (p.photometric == PHOTOMETRIC_SEPARATED) {
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    }
    if (p.extra >= 0) {
        const auto kind = static_cast<std::uint16_t>(p.extra);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (p.range) {
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, -0.5);
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 1.5);
    }
    if (!p.icc.empty()) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(p.icc.size()), p.icc.data());
    }
    if (p.tile > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
    }
}

void writePixels(TIFF* tif, const Picture& p)
{
    const int planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (p.tile == 0) {
            for (int y = 0; y < p.height; ++y) {
                Bytes row = rowOf(p, y, plane, 0, p.width);
                TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane));
            }
            continue;
        }
        for (int ty = 0; ty < p.height; ty += p.tile) {
            for (int tx = 0; tx < p.width; tx += p.tile) {
                Bytes tile;
                for (int y = ty; y < ty + p.tile; ++y) {
                    const Bytes row = rowOf(p, y, plane, tx, p.tile);
                    tile.insert(tile.end(), row.begin(), row.end());
                }
                TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                              static_cast<std::uint16_t>(plane));
            }
        }
    }
}

Bytes written(const TempFolder& folder, const Picture& p)
{
    const std::string path = (folder / "picture.tif").string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) {
        return {};
    }
    setFields(tif, p);
    writePixels(tif, p);
    TIFFClose(tif);
    return ReadFile(path);
}

std::uint8_t eightBits(double v)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// The value a stored sample means, 0..1: the integer code over its maximum, or the float scaled and clamped.
double meant(const Picture& p, double v)
{
    if (p.format == SAMPLEFORMAT_IEEEFP) {
        return std::clamp(p.range ? (v + 0.5) / 2 : v, 0.0, 1.0);
    }
    return codeOf(p, v) / (std::ldexp(1.0, p.bits) - 1);
}

// What the plug-in should show for a grey or RGB picture without profile: the values reduced to 8 bits, alpha over
// white.
RgbPicture expectedPlain(const Picture& p)
{
    RgbPicture out{p.width, p.height, {}};
    const int colours = p.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const double a = p.extra >= 0 ? meant(p, patternValue(p, x, y, colours)) : 1.0;
            for (int c = 0; c < 3; ++c) {
                double v = meant(p, patternValue(p, x, y, colours == 3 ? c : 0));
                v = p.extra == EXTRASAMPLE_ASSOCALPHA ? std::min(1.0, v + 1 - a) : v * a + 1 - a;
                out.rgb.push_back(eightBits(v));
            }
        }
    }
    return out;
}

// ---- depths and sample formats --------------------------------------------------------------------------------

struct DepthCase
{
    const char* name;
    Picture picture;
};

void PrintTo(const DepthCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr std::uint16_t grey = PHOTOMETRIC_MINISBLACK;
constexpr std::uint16_t separate = PLANARCONFIG_SEPARATE;
constexpr std::uint16_t ieee = SAMPLEFORMAT_IEEEFP;

const DepthCase depthCases[] = {
    {"Grey1", {.bits = 1, .samples = 1, .photometric = grey}},
    {"Grey2", {.bits = 2, .samples = 1, .photometric = grey}},
    {"Grey6", {.bits = 6, .samples = 1, .photometric = grey}},
    {"Grey10", {.bits = 10, .samples = 1, .photometric = grey}},
    {"Grey12Tiles", {.bits = 12, .samples = 1, .photometric = grey, .tile = 16}},
    {"Grey14", {.bits = 14, .samples = 1, .photometric = grey}},
    {"Grey32", {.bits = 32, .samples = 1, .photometric = grey}},
    {"Rgb2", {.bits = 2}},
    {"Rgb10", {.bits = 10}},
    {"Rgb12Planes", {.bits = 12, .planar = separate}},
    {"Rgb14TilesPlanes", {.bits = 14, .planar = separate, .tile = 16}},
    {"Rgb16Tiles", {.bits = 16, .tile = 16}},
    {"Rgb32", {.bits = 32}},
    {"Rgb12Alpha", {.bits = 12, .samples = 4, .extra = EXTRASAMPLE_UNASSALPHA}},
    {"Rgb16AssociatedPlanes", {.bits = 16, .samples = 4, .planar = separate, .extra = EXTRASAMPLE_ASSOCALPHA}},
    {"Half", {.bits = 16, .format = ieee}},
    {"Float", {.bits = 32, .format = ieee, .tile = 16}},
    {"Double", {.bits = 64, .format = ieee}},
    {"FloatRangeGrey", {.bits = 32, .samples = 1, .photometric = grey, .format = ieee, .range = true}},
    {"DoubleRangePlanes", {.bits = 64, .format = ieee, .planar = separate, .range = true}},
    {"UncompressedTiles", {.bits = 8, .compression = COMPRESSION_NONE, .tile = 16}},
    {"OneTile", {.width = 48, .height = 32, .bits = 8, .compression = COMPRESSION_NONE, .tile = 48}},
};

class TiffSamples : public testing::Test
{
protected:
    void SetUp() override
    {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
    }
    // The reason of the last refusal, as the optional export gives it.
    std::string refusal() const
    {
        using GetErrorText = int (*)(char*, int);
        const auto get = reinterpret_cast<GetErrorText>(plugin.symbol("GetErrorText"));
        char text[256] = {};
        return get != nullptr && get(text, sizeof text) > 0 ? text : "";
    }

    TempFolder folder;
    PluginLibrary plugin{KW_IFTIFF_PATH};
};

class TiffDepth : public TiffSamples, public testing::WithParamInterface<DepthCase>
{
};

// Every depth, sample format and arrangement, from every source form: the samples' values in 8 bits (within one
// level: the plug-in scales to 16 bits first), grey as an 8-bit picture, untagged.
TEST_P(TiffDepth, GivesTheSamplesValues)
{
    const Picture& p = GetParam().picture;
    const Bytes none;
    expectDecodesNear(plugin, written(folder, p), expectedPlain(p), 1, p.photometric == grey ? 8 : 24, &none);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffDepth, testing::ValuesIn(depthCases),
                         [](const testing::TestParamInfo<DepthCase>& param) { return param.param.name; });

// ---- what is refused --------------------------------------------------------------------------------------------

TEST_F(TiffSamples, RefusalsSayWhatIsRefused)
{
    const std::pair<Picture, std::string> cases[] = {
        {{.bits = 2, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED}, "TIFF: 2-bit CMYK is not supported"},
        {{.bits = 12, .samples = 3, .photometric = PHOTOMETRIC_CIELAB}, "TIFF: 12-bit CIELab is not supported"},
        {{.bits = 16, .samples = 1, .photometric = grey, .format = SAMPLEFORMAT_INT},
         "TIFF: 16-bit signed grey samples are not supported"},
        {{.bits = 24, .samples = 1, .photometric = grey}, "TIFF: 24-bit grey is not supported"},
        {{.bits = 32, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .format = ieee},
         "TIFF: 32-bit floating-point CMYK is not supported"},
    };
    for (const auto& [picture, text] : cases) {
        SCOPED_TRACE(text);
        const Bytes tiff = written(folder, picture);
        for (const SourceForm form : allSourceForms) {
            Decode decode;
            decodeFrom(plugin, form, tiff, decode);
            EXPECT_EQ(decode.result, KW_SPI_UNKNOWN_FORMAT) << nameOf(form);
            EXPECT_EQ(refusal(), text) << nameOf(form);
        }
    }
    // A picture that decodes leaves no reason behind.
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, written(folder, {}), decode);
    EXPECT_EQ(decode.result, KW_SPI_SUCCESS);
    EXPECT_EQ(refusal(), "");
}

// ---- colour -----------------------------------------------------------------------------------------------------

// Pixels converted by Little CMS in double precision from the samples' meaning in `in` (`scale` times the value
// 0..1, as the input form takes it) to sRGB, rounded once.
RgbPicture convertedByLittleCms(const Picture& p, cmsHPROFILE from, cmsUInt32Number in, int channels,
                                const std::function<double(int, double)>& scale, cmsUInt32Number intent)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(from, in, srgb, TYPE_RGB_DBL, intent, cmsFLAGS_NOOPTIMIZE);
    EXPECT_NE(transform, nullptr);
    RgbPicture out{p.width, p.height, {}};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            double values[4] = {};
            for (int c = 0; c < channels; ++c) {
                values[c] = scale(c, meant(p, patternValue(p, x, y, c)));
            }
            double rgb[3] = {};
            cmsDoTransform(transform, values, rgb, 1);
            for (const double v : rgb) {
                out.rgb.push_back(eightBits(v));
            }
        }
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    return out;
}

// The largest colour difference (CIE 1976 Delta E) between two sRGB pictures of the same size.
double largestPictureDeltaE(const RgbPicture& a, const RgbPicture& b)
{
    if (a.rgb.size() != b.rgb.size()) {
        return 1e9;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM transform =
        cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    const std::size_t count = a.rgb.size() / 3;
    std::vector<cmsCIELab> labA(count), labB(count);
    cmsDoTransform(transform, a.rgb.data(), labA.data(), static_cast<cmsUInt32Number>(count));
    cmsDoTransform(transform, b.rgb.data(), labB.data(), static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(transform);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    double largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        largest = std::max(largest, cmsDeltaE(&labA[i], &labB[i]));
    }
    return largest;
}

// CMYK with its profile, 8 and 16 bits, planes together and apart: converted to sRGB as Little CMS converts the
// samples unoptimised in double precision (perceptual), within a Delta E of 1.5 (its optimised tables are a few
// levels off near black, where sRGB's levels lie closest), untagged.
TEST_F(TiffSamples, CmykIsConvertedThroughItsProfile)
{
    const Bytes profile = ReadFile(cmykProfilePath);
    ASSERT_FALSE(profile.empty()) << "libgs-common is not installed";
    for (const Picture& p : {Picture{.bits = 8, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .icc = profile},
                             Picture{.bits = 16, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .icc = profile},
                             Picture{.bits = 16,
                             .samples = 4,
                             .photometric = PHOTOMETRIC_SEPARATED,
                             .planar = separate,
                             .tile = 16,
                             .icc = profile}}) {
        SCOPED_TRACE(std::to_string(p.bits) + " bits");
        cmsHPROFILE cmyk = openProfile(profile);
        const RgbPicture expected = convertedByLittleCms(
            p, cmyk, TYPE_CMYK_DBL, 4, [](int, double v) { return v * 100; }, INTENT_PERCEPTUAL);
        cmsCloseProfile(cmyk);
        const Bytes tiff = written(folder, p);
        for (const SourceForm form : allSourceForms) {
            Decode decode;
            decodeFrom(plugin, form, tiff, decode);
            ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
            const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
            ASSERT_EQ(bitmap.problem, "");
            EXPECT_TRUE(bitmap.profile.empty());
            EXPECT_LT(largestPictureDeltaE(expected, bitmap.picture), 1.5) << nameOf(form);
            EXPECT_LE(largestDifference(expected, bitmap.picture), 10) << nameOf(form);
        }
    }
}

// 16-bit CMYK without a profile: the white that each ink and the black leave, as libtiff converts 8-bit CMYK.
TEST_F(TiffSamples, SixteenBitCmykWithoutProfileIsConvertedPlainly)
{
    const Picture p{.bits = 16, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED};
    RgbPicture expected{p.width, p.height, {}};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const double k = meant(p, patternValue(p, x, y, 3));
            for (int c = 0; c < 3; ++c) {
                expected.rgb.push_back(eightBits((1 - meant(p, patternValue(p, x, y, c))) * (1 - k)));
            }
        }
    }
    expectDecodesNear(plugin, written(folder, p), expected, 1, 24);
}

// CIE L*a*b* (CIELab with signed a* and b*, ICCLab offset; 8 and 16 bits) converted to sRGB by Little CMS: white is
// white, and every colour within a level of Little CMS's own conversion.
TEST_F(TiffSamples, LabIsConvertedToSrgb)
{
    struct LabCase
    {
        std::uint16_t photometric;
        std::uint16_t bits;
    };
    const Bytes none;
    for (const LabCase c : {LabCase{PHOTOMETRIC_CIELAB, 8}, LabCase{PHOTOMETRIC_CIELAB, 16},
                            LabCase{PHOTOMETRIC_ICCLAB, 8}, LabCase{PHOTOMETRIC_ICCLAB, 16}}) {
        SCOPED_TRACE(std::to_string(c.photometric) + " " + std::to_string(c.bits) + " bits");
        const Picture p{.bits = c.bits, .samples = 3, .photometric = c.photometric};
        const bool icc = c.photometric == PHOTOMETRIC_ICCLAB;
        const double maximum = std::ldexp(1.0, c.bits) - 1;
        // What the stored codes mean as L*, a*, b*.
        const auto lab = [&](int channel, double v) {
            const double code = std::round(v * maximum);
            if (channel == 0) {
                return code * 100 / (icc && c.bits == 16 ? 65280.0 : maximum);
            }
            if (icc) {
                return c.bits == 8 ? code - 128 : code / 256 - 128;
            }
            const double half = (maximum + 1) / 2;
            const double signedCode = code >= half ? code - 2 * half : code;
            return c.bits == 8 ? signedCode : signedCode / 256;
        };
        cmsHPROFILE d50 = cmsCreateLab4Profile(nullptr);
        const RgbPicture expected = convertedByLittleCms(p, d50, TYPE_Lab_DBL, 3, lab, INTENT_RELATIVE_COLORIMETRIC);
        cmsCloseProfile(d50);
        expectDecodesNear(plugin, written(folder, p), expected, 1, 24, &none);
    }
}

Bytes greyProfile(double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    const Bytes bytes = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

// A gamma 1.8 grey profile's curve applied (8 bits through the strips read straight into the bitmap, 16 bits and
// MinIsWhite through the sample path): sRGB grey levels in an 8-bit picture, untagged.
TEST_F(TiffSamples, GreyProfilesGiveSrgbGreyLevels)
{
    const Bytes profile = greyProfile(1.8);
    const Bytes none;
    for (const Picture& p :
         {Picture{.bits = 8, .samples = 1, .photometric = grey, .icc = profile},
          Picture{.bits = 16, .samples = 1, .photometric = grey, .icc = profile},
          Picture{.bits = 16, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE, .icc = profile}}) {
        SCOPED_TRACE(std::to_string(p.bits) + " bits, photometric " + std::to_string(p.photometric));
        RgbPicture expected{p.width, p.height, {}};
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                double v = meant(p, patternValue(p, x, y, 0));
                v = p.photometric == PHOTOMETRIC_MINISWHITE ? 1 - v : v;
                expected.rgb.insert(expected.rgb.end(), 3, eightBits(srgbEncoded(std::pow(v, 1.8))));
            }
        }
        expectDecodesNear(plugin, written(folder, p), expected, 1, 8, &none);
    }
}

// RGB deeper than 8 bits with a linear profile: converted at its depth to the sRGB curve over the same primaries
// (within a level of Little CMS), tagged with that profile; 8-bit RGB and a near curve are kept and tagged as they are.
TEST_F(TiffSamples, DeepRgbWithAFarCurveIsConvertedAndTagged)
{
    const Bytes linearP3 = referenceProfile(p3Primaries, [](double v) { return v; });
    const Bytes srgbCurveP3 = referenceProfile(p3Primaries, srgbDecoded);
    for (const Picture& p : {Picture{.bits = 16, .icc = linearP3}, Picture{.bits = 12, .tile = 16, .icc = linearP3},
                             Picture{.bits = 32, .format = ieee, .icc = linearP3}}) {
        SCOPED_TRACE(std::to_string(p.bits) + " bits");
        cmsHPROFILE from = openProfile(linearP3);
        cmsHPROFILE to = openProfile(srgbCurveP3);
        cmsHTRANSFORM transform =
            cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
        RgbPicture expected{p.width, p.height, {}};
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                double rgb[3];
                for (int c = 0; c < 3; ++c) {
                    rgb[c] = meant(p, patternValue(p, x, y, c));
                }
                cmsDoTransform(transform, rgb, rgb, 1);
                for (const double v : rgb) {
                    expected.rgb.push_back(eightBits(v));
                }
            }
        }
        cmsDeleteTransform(transform);
        cmsCloseProfile(to);
        cmsCloseProfile(from);
        Decode decode;
        decodeFrom(plugin, SourceForm::FileAfterJunk, written(folder, p), decode);
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
        const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
        ASSERT_EQ(bitmap.problem, "");
        EXPECT_LE(largestDifference(expected, bitmap.picture), 1) << nearDifference(expected, bitmap.picture, 1);
        EXPECT_LT(largestDeltaE(bitmap.profile, srgbCurveP3), 0.5);
    }
    const Bytes p3Profile = DisplayP3ProfileBytes();
    for (const Picture& p : {Picture{.bits = 8, .icc = linearP3}, Picture{.bits = 16, .icc = p3Profile}}) {
        SCOPED_TRACE("kept, " + std::to_string(p.bits) + " bits");
        expectDecodesNear(plugin, written(folder, p), expectedPlain(p), 1, 24, &p.icc);
    }
}

// ---- the same bytes, the same answer --------------------------------------------------------------------------

// A file whose strips or tiles are cut, misplaced or miscounted gives the same result from a file and from memory:
// the same refusal, or the same pixels.
TEST_F(TiffSamples, AFileAndMemoryGiveTheSameAnswer)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Picture& p : {Picture{.compression = COMPRESSION_NONE, .tile = 16},
                             Picture{.width = 48, .height = 32, .compression = COMPRESSION_NONE, .tile = 48},
                             Picture{.compression = COMPRESSION_NONE}, Picture{.bits = 16, .tile = 16},
                             Picture{.planar = separate, .compression = COMPRESSION_LZW}}) {
        const Bytes whole = written(folder, p);
        files.emplace_back("whole " + std::to_string(files.size()), whole);
        for (const std::size_t keep : {whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
            Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
            files.emplace_back("cut at " + std::to_string(keep), cut);
        }
        for (const std::size_t at : {std::size_t{9}, whole.size() / 4, whole.size() / 2}) {
            Bytes damaged = whole;
            damaged[at] ^= 0x5A;
            files.emplace_back("damaged at " + std::to_string(at), damaged);
        }
    }
    for (const auto& [what, data] : files) {
        SCOPED_TRACE(what);
        Decode fromMemory;
        Decode fromFile;
        decodeFrom(plugin, SourceForm::Memory, data, fromMemory);
        decodeFrom(plugin, SourceForm::FileAfterJunk, data, fromFile);
        EXPECT_EQ(fromMemory.result, fromFile.result);
        if (fromMemory.result == KW_SPI_SUCCESS && fromFile.result == KW_SPI_SUCCESS) {
            EXPECT_EQ(readBitmap(fromMemory.info, fromMemory.bits).picture,
                      readBitmap(fromFile.info, fromFile.bits).picture);
        }
        if (what.rfind("whole", 0) == 0) {
            EXPECT_EQ(fromFile.result, KW_SPI_SUCCESS);
        }
    }
}

} // namespace
} // namespace kw::test

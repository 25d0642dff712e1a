// SPDX-License-Identifier: GPL-3.0-or-later
// The AVIF reader (over libavif), loaded as a host loads it. Test pictures are encoded at test time by avifenc from
// PNG files into a folder of the test's own; each decode is compared pixel by pixel with avifdec's decode of the
// same file (to a PNG), composited over white and reduced to 8 bits by the rule the plug-ins promise, and turned,
// mirrored or converted to sRGB by the test's own code where the file asks for it.
#include "HeifFamilyTestSupport.h"
#include "ToneMapReference.h"

#include <spng.h>

#include <algorithm>
#include <memory>

namespace kw::test {
namespace {

// ---- the reference ----------------------------------------------------------------------------------------------

// A PNG read back as 16-bit R, G, B, A samples, top row first; its size in `width` and `height`.
std::vector<std::uint16_t> readPng16(const Bytes& png, int& width, int& height)
{
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(ctx.get(), png.data(), png.size());
    spng_ihdr ihdr = {};
    std::size_t size = 0;
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &size) != 0) {
        return {};
    }
    std::vector<std::uint16_t> samples(size / 2);
    if (spng_decode_image(ctx.get(), samples.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS) != 0) {
        return {};
    }
    width = static_cast<int>(ihdr.width);
    height = static_cast<int>(ihdr.height);
    return samples;
}

// A PNG read back as 8-bit R, G, B, A: 16-bit samples reduced with rounding, (v * 255 + 32767) / 65535.
RgbaPicture readPng(const Bytes& png)
{
    RgbaPicture picture;
    for (const std::uint16_t v : readPng16(png, picture.width, picture.height)) {
        picture.rgba.push_back(static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u));
    }
    return picture;
}

// avifdec's decode of `file` (frame `index` of a sequence) as a PNG of `depth` (8 or 16) bits. avifdec leaves the
// picture as stored: it does not turn or mirror it.
RgbaPicture avifdecDecode(const TempFolder& folder, const Bytes& file, int depth, int index = 0)
{
    WriteFile(folder / "reference.avif", file);
    std::filesystem::remove(folder / "reference.png");
    if (!runIn(folder, "avifdec -d " + std::to_string(depth) + " --index " + std::to_string(index) +
                           " reference.avif reference.png")) {
        return {};
    }
    return readPng(ReadFile(folder / "reference.png"));
}

// The part x, y, width, height of a picture.
RgbaPicture cropped(const RgbaPicture& picture, const int (&rect)[4])
{
    RgbaPicture part{rect[2], rect[3], {}};
    for (int y = rect[1]; y < rect[1] + rect[3]; ++y) {
        const auto row = picture.rgba.begin() + (static_cast<std::ptrdiff_t>(y) * picture.width + rect[0]) * 4;
        part.rgba.insert(part.rgba.end(), row, row + static_cast<std::ptrdiff_t>(rect[2]) * 4);
    }
    return part;
}

// The picture as the file's boxes show it: turned anticlockwise by `quarterTurns` quarter turns, then mirrored
// top-bottom (`mirror` 0) or left-right (1); -1: not mirrored.
RgbaPicture turned(const RgbaPicture& stored, int quarterTurns, int mirror)
{
    RgbaPicture picture = stored;
    for (int turn = 0; turn < quarterTurns; ++turn) {
        // A quarter turn anticlockwise: the last column becomes the top row.
        RgbaPicture next{picture.height, picture.width, Bytes(picture.rgba.size())};
        for (int y = 0; y < next.height; ++y) {
            for (int x = 0; x < next.width; ++x) {
                const int sx = picture.width - 1 - y;
                const int sy = x;
                std::memcpy(&next.rgba[(static_cast<std::size_t>(y) * next.width + x) * 4],
                            &picture.rgba[(static_cast<std::size_t>(sy) * picture.width + sx) * 4], 4);
            }
        }
        picture = next;
    }
    if (mirror < 0) {
        return picture;
    }
    RgbaPicture mirrored{picture.width, picture.height, Bytes(picture.rgba.size())};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int sx = mirror == 1 ? picture.width - 1 - x : x;
            const int sy = mirror == 0 ? picture.height - 1 - y : y;
            std::memcpy(&mirrored.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4],
                        &picture.rgba[(static_cast<std::size_t>(sy) * picture.width + sx) * 4], 4);
        }
    }
    return mirrored;
}

// ---- the pictures -------------------------------------------------------------------------------------------------

enum class Colour
{
    Untagged,
    P3Icc,  // an ICC profile of Display P3 primaries
    P3Nclx, // nclx colour primaries 12 (Display P3) with the sRGB transfer
};

struct AvifCase
{
    const char* name;
    PngRecipe png;            // 16-bit samples for deeper pictures
    int depth = 8;            // the AVIF's: 8, 10 or 12 bits
    const char* options = ""; // avifenc's, before the input file
    int bitCount = 24;        // the bitmap's: 8 for grey pictures without alpha
    int tolerance = 0;        // per channel, against the reference
    int quarterTurns = 0;     // "irot"
    int mirror = -1;          // "imir" mode; -1: none
    Colour colour = Colour::Untagged;
    bool sequence = false; // two frames: the first is the picture
    // The crop rectangle ("clap", written by avifenc from it): x, y, width, height of the stored picture; width 0:
    // none.
    int crop[4] = {0, 0, 0, 0};
    // The reference as a 16-bit PNG whatever the depth: libavif's fast path for 8-bit grey pictures leaves a limited
    // range unexpanded, its general path (the one the plug-in takes for grey pictures) expands it.
    bool deepReference = false;
};

void PrintTo(const AvifCase& c, std::ostream* out)
{
    *out << c.name;
}

// avifenc's AVIF of the case's picture, made in `folder`; empty when avifenc failed.
Bytes encode(const TempFolder& folder, const AvifCase& c)
{
    WriteFile(folder / "in.png", makePng(c.png));
    std::string options = std::string(c.options) + " -d " + std::to_string(c.depth);
    if (c.quarterTurns != 0) {
        options += " --irot " + std::to_string(c.quarterTurns);
    }
    if (c.mirror >= 0) {
        options += " --imir " + std::to_string(c.mirror);
    }
    if (c.crop[2] > 0) {
        options += " --crop " + std::to_string(c.crop[0]) + "," + std::to_string(c.crop[1]) + "," +
                   std::to_string(c.crop[2]) + "," + std::to_string(c.crop[3]);
    }
    if (c.colour == Colour::P3Icc) {
        WriteFile(folder / "p3.icc", DisplayP3ProfileBytes());
        options += " --icc p3.icc";
    } else if (c.colour == Colour::P3Nclx) {
        options += " --cicp 12/13/6";
    }
    std::string inputs = "in.png";
    if (c.sequence) {
        // A second frame of other colours, the same size.
        WriteFile(folder / "second.png",
                  makePng({.colour = PngColour::Palette, .width = c.png.width, .height = c.png.height}));
        inputs += " second.png";
    }
    if (!runIn(folder, "avifenc " + options + " " + inputs + " out.avif")) {
        return {};
    }
    return ReadFile(folder / "out.avif");
}

// ---- the plug-in --------------------------------------------------------------------------------------------------

class AvifPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        if (FindInPath("avifenc").empty() || FindInPath("avifdec").empty()) {
            GTEST_SKIP() << "avifenc and avifdec (libavif-bin) are not installed";
        }
    }

    // A small opaque picture and one with alpha, for the cases that need any AVIF.
    Bytes plainFile(bool alpha = false, int width = 45, int height = 29) const
    {
        return encode(folder,
                      {.name = "",
                       .png = {.colour = alpha ? PngColour::Rgba : PngColour::Rgb, .width = width, .height = height}});
    }

    PluginLibrary plugin{KW_IFAVIF_PATH};
    TempFolder folder;
};

class AvifDecode : public AvifPlugin, public testing::WithParamInterface<AvifCase>
{
};

// Deeper pictures: avifdec's 16-bit PNG reduced to 8 bits against the plug-in's reduction from the stored depth, which
// may round one level apart. Everything else, Display P3 pictures too (kept as they are, tagged): no difference.
const AvifCase decodeCases[] = {
    {.name = "Rgb", .png = {.colour = PngColour::Rgb}},
    {.name = "Rgb444", .png = {.colour = PngColour::Rgb}, .options = "--yuv 444"},
    {.name = "RgbLimitedRange", .png = {.colour = PngColour::Rgb}, .options = "--range limited"},
    {.name = "Alpha", .png = {.colour = PngColour::Rgba}},
    {.name = "OddSize", .png = {.colour = PngColour::Rgb, .width = 1, .height = 3}},
    {.name = "Rgb10Bit", .png = {.colour = PngColour::Rgb, .bitDepth = 16}, .depth = 10, .tolerance = 1},
    {.name = "Alpha10Bit", .png = {.colour = PngColour::Rgba, .bitDepth = 16}, .depth = 10, .tolerance = 1},
    {.name = "Rgb12Bit", .png = {.colour = PngColour::Rgb, .bitDepth = 16}, .depth = 12, .tolerance = 1},
    {.name = "Grey", .png = {.colour = PngColour::Grey}, .options = "--yuv 400", .bitCount = 8},
    {.name = "GreyLimitedRange",
     .png = {.colour = PngColour::Grey},
     .options = "--yuv 400 --range limited",
     .bitCount = 8,
     .tolerance = 1,
     .deepReference = true},
    {.name = "Grey10Bit",
     .png = {.colour = PngColour::Grey, .bitDepth = 16},
     .depth = 10,
     .options = "--yuv 400",
     .bitCount = 8,
     .tolerance = 1},
    {.name = "GreyAlpha", .png = {.colour = PngColour::GreyAlpha}, .options = "--yuv 400"},
    {.name = "Turned1", .png = {.colour = PngColour::Rgb}, .quarterTurns = 1},
    {.name = "Turned2", .png = {.colour = PngColour::Rgb}, .quarterTurns = 2},
    {.name = "Turned3", .png = {.colour = PngColour::Rgb}, .quarterTurns = 3},
    {.name = "MirroredTopBottom", .png = {.colour = PngColour::Rgb}, .mirror = 0},
    {.name = "MirroredLeftRight", .png = {.colour = PngColour::Rgb}, .mirror = 1},
    {.name = "Turned1MirroredTopBottom", .png = {.colour = PngColour::Rgb}, .quarterTurns = 1, .mirror = 0},
    {.name = "Turned1MirroredLeftRight", .png = {.colour = PngColour::Rgb}, .quarterTurns = 1, .mirror = 1},
    {.name = "Turned2MirroredLeftRight", .png = {.colour = PngColour::Rgb}, .quarterTurns = 2, .mirror = 1},
    {.name = "Turned3MirroredTopBottom", .png = {.colour = PngColour::Rgb}, .quarterTurns = 3, .mirror = 0},
    {.name = "Turned3MirroredLeftRight", .png = {.colour = PngColour::Rgb}, .quarterTurns = 3, .mirror = 1},
    {.name = "AlphaTurned1", .png = {.colour = PngColour::Rgba}, .quarterTurns = 1},
    {.name = "GreyTurned3MirroredLeftRight",
     .png = {.colour = PngColour::Grey},
     .options = "--yuv 400",
     .bitCount = 8,
     .quarterTurns = 3,
     .mirror = 1},
    {.name = "Rgb10BitTurned1",
     .png = {.colour = PngColour::Rgb, .bitDepth = 16},
     .depth = 10,
     .tolerance = 1,
     .quarterTurns = 1},
    {.name = "DisplayP3Icc", .png = {.colour = PngColour::Rgb}, .colour = Colour::P3Icc},
    {.name = "DisplayP3IccAlpha", .png = {.colour = PngColour::Rgba}, .colour = Colour::P3Icc},
    {.name = "DisplayP3Icc10Bit",
     .png = {.colour = PngColour::Rgb, .bitDepth = 16},
     .depth = 10,
     .tolerance = 1,
     .colour = Colour::P3Icc},
    {.name = "DisplayP3Nclx", .png = {.colour = PngColour::Rgb}, .colour = Colour::P3Nclx},
    {.name = "DisplayP3NclxTurned2", .png = {.colour = PngColour::Rgb}, .quarterTurns = 2, .colour = Colour::P3Nclx},
    {.name = "Sequence", .png = {.colour = PngColour::Rgb}, .sequence = true},
    // Crops: the stored picture is cropped, then turned and mirrored.
    {.name = "Cropped444", .png = {.colour = PngColour::Rgb}, .options = "--yuv 444", .crop = {5, 3, 30, 14}},
    {.name = "Cropped420", .png = {.colour = PngColour::Rgb}, .crop = {4, 2, 31, 15}},
    {.name = "CroppedAlpha", .png = {.colour = PngColour::Rgba}, .options = "--yuv 444", .crop = {1, 1, 35, 7}},
    {.name = "CroppedGrey",
     .png = {.colour = PngColour::Grey},
     .options = "--yuv 400",
     .bitCount = 8,
     .crop = {9, 0, 1, 19}},
    {.name = "Cropped10BitTurned1MirroredLeftRight",
     .png = {.colour = PngColour::Rgb, .bitDepth = 16},
     .depth = 10,
     .options = "--yuv 444",
     .tolerance = 1,
     .quarterTurns = 1,
     .mirror = 1,
     .crop = {10, 4, 20, 12}},
};

TEST_P(AvifDecode, MatchesAvifdec)
{
    const AvifCase& c = GetParam();
    const Bytes file = encode(folder, c);
    ASSERT_FALSE(file.empty()) << "avifenc could not encode the picture";
    const int depth = c.depth > 8 || c.deepReference ? 16 : 8;
    const RgbaPicture stored = avifdecDecode(folder, file, depth);
    ASSERT_GT(stored.width, 0) << "avifdec could not decode the picture";
    if (c.sequence) {
        ASSERT_EQ(std::string(file.begin() + 8, file.begin() + 12), "avis");
        const RgbaPicture second = avifdecDecode(folder, file, depth, 1);
        ASSERT_NE(second.rgba, stored.rgba) << "the frames should differ";
    }
    RgbaPicture expected = turned(c.crop[2] > 0 ? cropped(stored, c.crop) : stored, c.quarterTurns, c.mirror);
    // The pixels come as decoded, tagged with the picture's profile: the one embedded, byte for byte, or one that
    // means the code points; untagged ones without a profile.
    expectDecodesNear(plugin, file, overWhite(expected), c.tolerance, c.bitCount);
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, file, decode);
    const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
    if (c.colour == Colour::P3Icc) {
        EXPECT_EQ(bitmap.profile, ReadFile(folder / "p3.icc"));
    } else if (c.colour == Colour::P3Nclx) {
        expectProfileMeans(bitmap.profile, MakeRgbProfile(displayP3Chromaticities, true));
    } else {
        EXPECT_TRUE(bitmap.profile.empty());
    }

    int result = 0;
    const kw_spi_picture_info info = memoryPictureInfo(plugin, file, result);
    ASSERT_EQ(result, KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, expected.width);
    EXPECT_EQ(info.height, expected.height);
    const bool grey = c.png.colour == PngColour::Grey || c.png.colour == PngColour::GreyAlpha;
    // avifenc gives a sequence an alpha track, opaque here, whatever its frames.
    const bool alpha = c.png.colour == PngColour::Rgba || c.png.colour == PngColour::GreyAlpha || c.sequence;
    EXPECT_EQ(info.colour_depth, c.depth * ((grey ? 1 : 3) + (alpha ? 1 : 0)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AvifDecode, testing::ValuesIn(decodeCases),
                         [](const testing::TestParamInfo<AvifCase>& param) { return std::string(param.param.name); });

// ---- curves that 8 bits cannot carry: linear light, PQ, HLG ------------------------------------------------------

// A BT.2020 picture (code points 9/T/9) of 10 or 12 bits made by avifenc from a 16-bit PNG, whose curve the plug-in
// converts at its depth: linear light to the sRGB curve, PQ and HLG through the tone map; either way the result is
// tagged with BT.2020 and the sRGB curve. The reference: avifdec's 16-bit decode, converted by the test's own formulas
// (the sRGB curve; ToneMapReference.h) and rounded to 8 bits once.
struct CurveCase
{
    const char* name;
    int transfer; // 8 linear, 16 PQ, 18 HLG
    int depth;
    PngColour colour = PngColour::Rgb;
    Bytes metadata = {}; // a "clli" or "mdcv" box added to the primary's properties
    double peak = 1000;  // the content peak it gives
    int tolerance = 1;
};

void PrintTo(const CurveCase& c, std::ostream* out)
{
    *out << c.name;
}

class AvifCurve : public AvifPlugin, public testing::WithParamInterface<CurveCase>
{
};

// The 8-bit R, G, B, A reference of 16-bit samples.
RgbaPicture curveReference(const std::vector<std::uint16_t>& samples, int width, int height, int transfer, double peak)
{
    RgbaPicture picture{width, height, {}};
    const HdrReference hdr{transfer == 18, peak, {0.2627, 0.6780, 0.0593}};
    for (std::size_t i = 0; i + 3 < samples.size(); i += 4) {
        const std::array<double, 3> signal = {samples[i] / 65535.0, samples[i + 1] / 65535.0, samples[i + 2] / 65535.0};
        std::array<double, 3> out{};
        if (transfer == 8) {
            for (int c = 0; c < 3; ++c) {
                out[c] = 255 * HdrReference::srgb(signal[c]);
            }
        } else {
            out = hdr.map(signal);
        }
        for (const double v : out) {
            picture.rgba.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))));
        }
        picture.rgba.push_back(static_cast<std::uint8_t>((samples[i + 3] * 255u + 32767u) / 65535u));
    }
    return picture;
}

TEST_P(AvifCurve, IsConvertedAtItsDepthAndTagged)
{
    const CurveCase& c = GetParam();
    const Bytes encoded =
        encode(folder, {.name = "",
                        .png = {.colour = c.colour, .bitDepth = 16, .width = 40, .height = 30},
                        .depth = c.depth,
                        .options = ("--yuv 444 --cicp 9/" + std::to_string(c.transfer) + "/9").c_str()});
    ASSERT_FALSE(encoded.empty()) << "avifenc could not encode the picture";
    const Bytes file = c.metadata.empty() ? encoded : withPrimaryProperty(encoded, c.metadata);
    WriteFile(folder / "reference.avif", file);
    ASSERT_TRUE(runIn(folder, "avifdec -d 16 reference.avif reference.png"));
    int width = 0;
    int height = 0;
    const std::vector<std::uint16_t> samples = readPng16(ReadFile(folder / "reference.png"), width, height);
    ASSERT_GT(width, 0);
    const RgbPicture expected = overWhite(curveReference(samples, width, height, c.transfer, c.peak));
    // Taken as they are, the samples would be far off: the conversion shows.
    RgbaPicture plain{width, height, {}};
    for (const std::uint16_t v : samples) {
        plain.rgba.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    ASSERT_GT(largestDifference(overWhite(plain), expected), 20);
    expectDecodesNear(plugin, file, expected, c.tolerance, 24);

    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, file, decode);
    expectProfileMeans(readBitmap(decode.info, decode.bits).profile, MakeRgbProfile(bt2020Chromaticities, true));
}

const CurveCase curveCases[] = {
    {"Linear10Bit", 8, 10},
    {"Linear12BitAlpha", 8, 12, PngColour::Rgba},
    {"Pq10Bit", 16, 10},
    {"Pq12BitAlpha", 16, 12, PngColour::Rgba},
    // The content peak from the file's boxes: MaxCLL first, else the mastering display's maximum.
    {"Pq10BitMaxCll4000", 16, 10, PngColour::Rgb, contentLightLevel(4000, 400) + masteringDisplay(6000000, 50), 4000},
    {"Pq10BitMastering600", 16, 10, PngColour::Rgb, masteringDisplay(6000000, 50), 600},
    {"Hlg10BitMaxCll600", 18, 10, PngColour::Rgb, contentLightLevel(600, 100), 600},
    {"Hlg10Bit", 18, 10},
    {"Hlg12Bit", 18, 12},
};
INSTANTIATE_TEST_SUITE_P(DeepCurves, AvifCurve, testing::ValuesIn(curveCases),
                         [](const testing::TestParamInfo<CurveCase>& param) { return std::string(param.param.name); });

// ---- what a host relies on ----------------------------------------------------------------------------------------

// A batch decodes pictures of every kind at once: a large one that libavif decodes on threads of its own, one with
// alpha, a deep one with a colour profile.
TEST_F(AvifPlugin, PicturesDecodedAtOnceAreThoseDecodedAlone)
{
    const Bytes deep = encode(
        folder, {.name = "", .png = {.colour = PngColour::Rgb, .bitDepth = 16}, .depth = 10, .colour = Colour::P3Icc});
    expectSameBlocksDecodedAtOnce(KW_IFAVIF_PATH, {plainFile(false, 640, 480), plainFile(true), deep});
}

TEST_F(AvifPlugin, InformationTexts)
{
    // One entry per extension: a host matches a file by the last pattern of an entry.
    expectInformationTexts(plugin, "libavif", {{"*.avif", "AVIF pictures"}, {"*.avifs", "AVIF picture sequences"}});
}

// libavif is opened at the first picture, not when a host loads the plug-in: the plug-in does not need it.
TEST_F(AvifPlugin, DoesNotNeedLibavifToLoad)
{
    if (FindInPath("objdump").empty()) {
        GTEST_SKIP() << "objdump (binutils) is not installed";
    }
    expectNeedsNoneOf(KW_IFAVIF_PATH, {"libavif", "dav1d"});
}

// Without libavif on the machine the plug-in still loads, answers its texts and recognises its pictures; the picture
// calls fail as an internal error and leave nothing allocated.
TEST_F(AvifPlugin, WithoutLibavifAnswersWhatItCanAndRefusesPictures)
{
    expectWithoutLibraryAnswersButRefusesPictures(KW_IFAVIF_WITHOUT_LIBRARY_PATH, "*.avif", "picture.avif",
                                                  plainFile());
}

TEST_F(AvifPlugin, RecognisesAvifBrandsInTheHead)
{
    const HeadCase cases[] = {
        {"avif major", ftypBox("avif", {"avif", "mif1", "miaf"}), 1},
        {"avis sequence", ftypBox("avis", {"avif", "avis", "msf1"}), 1},
        {"avif only among the compatible brands", ftypBox("mif1", {"mif1", "avif"}), 1},
        {"a box of the rest of the data", ftypBox("avif", {}, 0), 1},
        {"HEIC", ftypBox("heic", {"mif1", "heic"}), 0},
        {"generic HEIF", ftypBox("mif1", {"mif1", "miaf"}), 0},
        {"MP4 video", ftypBox("isom", {"isom", "iso2", "av01", "mp41"}), 0},
        {"an AVIF brand past the box's end", ftypBox("isom", {"iso2", "avif"}, 20), 0},
        {"a box too small", ftypBox("avif", {}, 12), 0},
        {"a 64-bit box size", ftypBox("avif", {}, 1), 0},
        {"no ftyp box", boxThatIsNotFtyp("avif"), 0},
        {"PNG", makePng({}), 0},
        {"an AVIF of avifenc's", plainFile(), 1},
    };
    expectRecognisesHeads(plugin, cases);
}

// Both ways the rows are written: straight into the bitmap (opaque) and through a block of their own (alpha).
TEST_F(AvifPlugin, ReportsProgressAndStopsWhenTheCallbackSaysSo)
{
    for (const bool alpha : {false, true}) {
        const Bytes file = plainFile(alpha, 40, 120);
        ASSERT_FALSE(file.empty());
        ProgressLog full;
        ASSERT_NO_FATAL_FAILURE(decodeLoggingProgress(plugin, file, full));
        ASSERT_GE(full.calls.size(), 3u) << "start, rows, end";
        EXPECT_EQ(full.calls.front(), std::make_pair(0, 120));
        EXPECT_EQ(full.calls.back(), std::make_pair(120, 120));
        expectStopsAtEveryReport(plugin, file, static_cast<int>(full.calls.size()), alpha ? " alpha" : "");
    }
}

class AvifBroken : public AvifPlugin, public testing::WithParamInterface<bool>
{
};

TEST_P(AvifBroken, CutOffDataIsRefused)
{
    const Bytes file = plainFile(GetParam());
    ASSERT_FALSE(file.empty());
    expectCutOffDataIsRefused(plugin, file);
}

TEST_P(AvifBroken, DamagedDataFailsOrGivesAConsistentBitmap)
{
    const Bytes file = plainFile(GetParam());
    ASSERT_FALSE(file.empty());
    expectDamageFailsOrGivesAConsistentBitmap(plugin, file, 200, {0xFF, 0x80});
}

// A file whose boxes announce a smaller picture than the one coded: the host's memory budget checked the announced
// size, so the coded one is refused, not decoded at its own size.
TEST_F(AvifPlugin, ACodedPictureLargerThanAnnouncedIsRefused)
{
    Bytes file = plainFile(false, 300, 200);
    ASSERT_FALSE(file.empty());
    const std::string ispe = "ispe";
    const auto box = std::search(file.begin(), file.end(), ispe.begin(), ispe.end());
    ASSERT_NE(box, file.end());
    // After the type: version and flags, then the width and the height, 32 bits each.
    const auto at = static_cast<std::size_t>(box - file.begin()) + 8;
    ASSERT_LE(at + 8, file.size());
    for (const std::size_t field : {at, at + 4}) {
        file[field] = 0;
        file[field + 1] = 0;
        file[field + 2] = 0;
        file[field + 3] = 16;
    }
    int result = 0;
    const kw_spi_picture_info info = memoryPictureInfo(plugin, file, result);
    if (result == KW_SPI_SUCCESS) {
        EXPECT_EQ(info.width, 16);
        EXPECT_EQ(info.height, 16);
    }
    expectRefused(plugin, file);
}

// An auxiliary item larger than the primary (a gain map or a layer of another size; libavif 0.11 decodes neither):
// the alpha item of avifenc's file made an auxiliary item of another kind (its auxC type no longer alpha's) and
// declared four times the primary's size. libavif holds every item to the decoder's limit when it reads the boxes, so
// a limit of the primary's size refused the file.
TEST_F(AvifPlugin, AnAuxiliaryItemLargerThanThePrimaryIsPassedOver)
{
    const Bytes encoded = plainFile(true, 40, 30);
    ASSERT_FALSE(encoded.empty());
    bool changed = false;
    const Bytes file = withProperties(encoded, [&](std::uint32_t, std::vector<Bytes>& properties, Bytes& ipma) {
        unsigned alphaType = 0;
        unsigned extents = 0;
        for (std::size_t i = 0; i < properties.size(); ++i) {
            const std::string text(properties[i].begin(), properties[i].end());
            if (isBox(properties[i], "auxC") && text.find("auxiliary:alpha") != std::string::npos) {
                properties[i][text.find("auxiliary:alpha") + 14] = 'x';
                alphaType = static_cast<unsigned>(i + 1);
            } else if (isBox(properties[i], "ispe") && extents == 0) {
                extents = static_cast<unsigned>(i + 1);
            }
        }
        Bytes larger;
        put(larger, 160, 4);
        put(larger, 120, 4);
        properties.push_back(fullBox("ispe", 0, 0, larger));
        const auto largerIndex = static_cast<unsigned>(properties.size());
        ipma = reassociated(ipma, [&](std::uint32_t, std::vector<unsigned>& indices) {
            const bool auxiliary = std::any_of(indices.begin(), indices.end(),
                                               [&](unsigned index) { return (index & 0x7F) == alphaType; });
            for (unsigned& index : indices) {
                if (auxiliary && (index & 0x7F) == extents) {
                    index = (index & 0x80) | largerIndex;
                    changed = true;
                }
            }
        });
    });
    ASSERT_TRUE(changed) << "no alpha item found";
    // The alpha is no longer the picture's: libavif's decode of the primary alone, opaque.
    WriteFile(folder / "auxiliary.avif", file);
    ASSERT_TRUE(runIn(folder, "avifdec auxiliary.avif auxiliary.png")) << "avifdec refuses the file";
    RgbaPicture reference = readPng(ReadFile(folder / "auxiliary.png"));
    expectDecodesNear(plugin, file, overWhite(reference), 0, 24);
}

INSTANTIATE_TEST_SUITE_P(OpaqueAndAlpha, AvifBroken, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Alpha" : "Opaque"; });

} // namespace
} // namespace kw::test

// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF reader (HEIC over libheif; AVIF files are left to the AVIF reader), loaded as a host loads it. Test pictures
// are encoded at test time with libheif's own encoders (and with heif-enc from PNG files where the tool is installed);
// each decode is compared with libheif's own decode of the same file, composited over white and reduced to 8 bits the
// same way.
#include "../../plugins/common/IsoBmff.h"
#include "HeifFamilyTestSupport.h"
#include "ToneMapReference.h"

#include <libheif/heif.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kw::test {
namespace {

// ---- pictures made with libheif -------------------------------------------------------------------------------

enum class Colour
{
    Untagged,
    P3Icc, // an ICC profile of Display P3 primaries
};

struct HeifRecipe
{
    const char* name;
    bool av1 = false;
    bool alpha = false;
    int bits = 8; // 8, 10 or 12
    int orientation = 1;
    Colour colour = Colour::Untagged;
    int width = 45;
    int height = 29;
};

void PrintTo(const HeifRecipe& c, std::ostream* out)
{
    *out << c.name;
}

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata)
{
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// Fills the interleaved plane from the test pattern: 8-bit samples, or deeper ones whose low bits vary too.
void fillPlane(heif_image* image, const HeifRecipe& recipe)
{
    const Bytes rgba = patternRgba(recipe.width, recipe.height, recipe.alpha, 7);
    const int channels = recipe.alpha ? 4 : 3;
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < recipe.height; ++y) {
        for (int x = 0; x < recipe.width; ++x) {
            const std::uint8_t* in = rgba.data() + (static_cast<std::size_t>(y) * recipe.width + x) * 4;
            for (int c = 0; c < channels; ++c) {
                if (recipe.bits == 8) {
                    plane[y * stride + x * channels + c] = in[c];
                    continue;
                }
                const unsigned shift = static_cast<unsigned>(recipe.bits - 8);
                const unsigned value = (unsigned{in[c]} << shift) | ((x + c) & ((1u << shift) - 1));
                plane[y * stride + (x * channels + c) * 2] = static_cast<std::uint8_t>(value);
                plane[y * stride + (x * channels + c) * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
            }
        }
    }
}

// The Display P3 profile the test pictures embed, made once.
const Bytes& p3Profile()
{
    static const Bytes profile = DisplayP3ProfileBytes();
    return profile;
}

void tagColour(heif_image* image, Colour colour)
{
    if (colour == Colour::P3Icc) {
        heif_image_set_raw_color_profile(image, "prof", p3Profile().data(), p3Profile().size());
    }
}

Bytes makeHeif(const HeifRecipe& recipe)
{
    heif_chroma chroma = recipe.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    if (recipe.bits > 8) {
        chroma = recipe.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
    }
    heif_image* image = nullptr;
    heif_image_create(recipe.width, recipe.height, heif_colorspace_RGB, chroma, &image);
    heif_image_add_plane(image, heif_channel_interleaved, recipe.width, recipe.height, recipe.bits);
    fillPlane(image, recipe);
    tagColour(image, recipe.colour);

    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    Bytes out;
    if (heif_context_get_encoder_for_format(context, recipe.av1 ? heif_compression_AV1 : heif_compression_HEVC,
                                            &encoder)
            .code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 90);
        heif_encoder_set_parameter_string(encoder, "chroma", "420");
        heif_encoding_options* options = heif_encoding_options_alloc();
        // libheif writes the orientation as the file's turn and mirror boxes.
        options->image_orientation = static_cast<heif_orientation>(recipe.orientation);
        if (heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok) {
            heif_writer writer = {1, appendTo};
            heif_context_write(context, &writer, &out);
        }
        heif_encoding_options_free(options);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    heif_image_release(image);
    return out;
}

// ---- libheif's own decode -------------------------------------------------------------------------------------

// The primary picture as 8-bit R, G, B, A (deeper samples reduced as the plug-ins reduce them), top row first;
// turned and mirrored as the file says unless `ignoreTransformations`.
RgbaPicture libheifDecode(const Bytes& file, bool ignoreTransformations = false)
{
    RgbaPicture picture;
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->ignore_transformations = ignoreTransformations ? 1 : 0;
    if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code == 0 &&
        heif_context_get_primary_image_handle(context, &handle).code == 0) {
        const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
        heif_decode_image(handle, &image, heif_colorspace_RGB,
                          deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, options);
    }
    if (image != nullptr) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
        const unsigned max = (1u << bits) - 1;
        picture.width = heif_image_get_width(image, heif_channel_interleaved);
        picture.height = heif_image_get_height(image, heif_channel_interleaved);
        for (int y = 0; y < picture.height; ++y) {
            for (int i = 0; i < picture.width * 4; ++i) {
                const std::uint8_t* at = plane + y * stride + (bits > 8 ? i * 2 : i);
                // libheif fills a missing alpha of deep pictures with all sixteen bits set: clamped to the range.
                const unsigned v = std::min<unsigned>(bits > 8 ? at[0] | (at[1] << 8) : at[0], max);
                picture.rgba.push_back(static_cast<std::uint8_t>((v * 255 + max / 2) / max));
            }
        }
        heif_image_release(image);
    }
    heif_decoding_options_free(options);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return picture;
}

// A picture upright as an EXIF orientation says, from the stored one: the independent check of libheif's turns.
RgbaPicture oriented(const RgbaPicture& stored, int orientation)
{
    const int w = stored.width;
    const int h = stored.height;
    const bool swap = orientation >= 5;
    RgbaPicture upright{swap ? h : w, swap ? w : h, Bytes(stored.rgba.size())};
    for (int y = 0; y < upright.height; ++y) {
        for (int x = 0; x < upright.width; ++x) {
            const int sources[8][2] = {{x, y}, {w - 1 - x, y}, {w - 1 - x, h - 1 - y}, {x, h - 1 - y},
                                       {y, x}, {y, h - 1 - x}, {w - 1 - y, h - 1 - x}, {w - 1 - y, x}};
            const auto [sx, sy] = sources[orientation - 1];
            std::memcpy(&upright.rgba[(static_cast<std::size_t>(y) * upright.width + x) * 4],
                        &stored.rgba[(static_cast<std::size_t>(sy) * w + sx) * 4], 4);
        }
    }
    return upright;
}

// ---- the plug-in ----------------------------------------------------------------------------------------------

class HeifPlugin : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(plugin.loaded()) << plugin.error(); }

    PluginLibrary plugin{KW_IFHEIF_PATH};
};

class HeifDecode : public HeifPlugin, public testing::WithParamInterface<HeifRecipe>
{
};

const HeifRecipe decodeCases[] = {
    {.name = "Heic"},
    {.name = "HeicAlpha", .alpha = true},
    {.name = "Heic10Bit", .bits = 10},
    {.name = "Heic10BitAlpha", .alpha = true, .bits = 10},
    {.name = "OddSize", .width = 1, .height = 3},
};

// Both decode the same stream with the same library and reduce deeper samples by the same rule: no difference.
TEST_P(HeifDecode, MatchesLibheifDecode)
{
    const HeifRecipe& recipe = GetParam();
    const Bytes file = makeHeif(recipe);
    ASSERT_FALSE(file.empty()) << "libheif could not encode the picture";
    expectDecodesNear(plugin, file, overWhite(libheifDecode(file)), 0, 24);

    int result = 0;
    const kw_spi_picture_info info = memoryPictureInfo(plugin, file, result);
    ASSERT_EQ(result, KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, recipe.width);
    EXPECT_EQ(info.height, recipe.height);
    EXPECT_EQ(info.colour_depth, recipe.bits * (recipe.alpha ? 4 : 3));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeifDecode, testing::ValuesIn(decodeCases),
                         [](const testing::TestParamInfo<HeifRecipe>& param) { return std::string(param.param.name); });

// Turned and mirrored pictures come out upright, as libheif's own decode gives them, in the announced upright size.
// Without alpha, that is also checked independently: the stored picture (decoded without the turns) turned as the
// EXIF orientation of the same number turns it. (libheif 1.15 turns a picture's alpha on decode but not when asked
// to leave the turns out, so with alpha only its own turned decode is the reference.)
class HeifOrientation : public HeifPlugin, public testing::WithParamInterface<std::tuple<int, bool>>
{
};

TEST_P(HeifOrientation, IsUpright)
{
    const auto [orientation, alpha] = GetParam();
    const Bytes file = makeHeif({.name = "", .alpha = alpha, .orientation = orientation, .width = 40, .height = 24});
    ASSERT_FALSE(file.empty()) << "libheif could not encode the picture";
    const RgbPicture upright = overWhite(libheifDecode(file));
    if (!alpha) {
        EXPECT_EQ(firstDifference(overWhite(oriented(libheifDecode(file, true), orientation)), upright), "");
    }
    expectDecodesNear(plugin, file, upright, 0, 24);

    int result = 0;
    const kw_spi_picture_info info = memoryPictureInfo(plugin, file, result);
    ASSERT_EQ(result, KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, orientation >= 5 ? 24 : 40);
    EXPECT_EQ(info.height, orientation >= 5 ? 40 : 24);
}

INSTANTIATE_TEST_SUITE_P(AllEight, HeifOrientation, testing::Combine(testing::Range(1, 9), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& param) {
                             return "Orientation" + std::to_string(std::get<0>(param.param)) +
                                    (std::get<1>(param.param) ? "Alpha" : "");
                         });

// Display P3 pictures tagged by an ICC profile come as libheif decodes them, tagged with that profile byte for byte.
class HeifColour : public HeifPlugin, public testing::WithParamInterface<HeifRecipe>
{
};

TEST_P(HeifColour, KeepsItsProfile)
{
    const Bytes file = makeHeif(GetParam());
    ASSERT_FALSE(file.empty()) << "libheif could not encode the picture";
    expectDecodesNear(plugin, file, overWhite(libheifDecode(file)), 0, 24);
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, file, decode);
    EXPECT_EQ(readBitmap(decode.info, decode.bits).profile, p3Profile());
}

const HeifRecipe colourCases[] = {
    {.name = "HeicIcc", .colour = Colour::P3Icc},
    {.name = "HeicIccAlpha", .alpha = true, .colour = Colour::P3Icc},
    {.name = "HeicIcc10Bit", .bits = 10, .colour = Colour::P3Icc},
    // (libheif 1.15 writes the nclx of a HEIC picture into the HEVC stream only, where it does not read it back: the
    // code points are checked with AV1-coded HEIF files below.)
};
INSTANTIATE_TEST_SUITE_P(DisplayP3, HeifColour, testing::ValuesIn(colourCases),
                         [](const testing::TestParamInfo<HeifRecipe>& param) { return std::string(param.param.name); });

// ---- pictures made by heif-enc from PNG files -----------------------------------------------------------------

struct ToolCase
{
    const char* name;
    PngRecipe png;
    const char* tool;
    const char* options; // before the input file
    const char* output;  // the output file's name: its extension chooses the format
    int bitCount = 24;   // the bitmap's: 8 for grey pictures without alpha
};

void PrintTo(const ToolCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeifTool : public HeifPlugin, public testing::WithParamInterface<ToolCase>
{
};

TEST_P(HeifTool, MatchesLibheifDecode)
{
    const ToolCase& c = GetParam();
    if (FindInPath(c.tool).empty()) {
        GTEST_SKIP() << c.tool << " is not installed";
    }
    const TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::filesystem::path in = folder / "in.png";
    const std::filesystem::path out = folder / c.output;
    WriteFile(in, makePng(c.png));
    const bool named = std::string(c.tool) == "heif-enc";
    const std::string command = std::string(c.tool) + " " + c.options + " '" + in.string() + "' " +
                                (named ? "-o '" : "'") + out.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes file = ReadFile(out);
    expectDecodesNear(plugin, file, overWhite(libheifDecode(file)), 0, c.bitCount);
}

const ToolCase toolCases[] = {
    {"HeifEncHeic", {.colour = PngColour::Rgb}, "heif-enc", "-q 90", "out.heic"},
    {"HeifEncHeicAlpha", {.colour = PngColour::Rgba}, "heif-enc", "-q 90", "out.heic"},
    {"HeifEncHeic10Bit", {.colour = PngColour::Rgb, .bitDepth = 16}, "heif-enc", "-q 90 -b 10", "out.heic"},
    {"HeifEncHeicGreyAlpha", {.colour = PngColour::GreyAlpha}, "heif-enc", "-q 90", "out.heic"},
    // heif-enc makes the grey picture an item derived from the coded one (found by its "dimg" reference).
    {"HeifEncHeicGrey", {.colour = PngColour::Grey}, "heif-enc", "-q 90", "out.heic", 8},
};
INSTANTIATE_TEST_SUITE_P(FromPng, HeifTool, testing::ValuesIn(toolCases),
                         [](const testing::TestParamInfo<ToolCase>& param) { return std::string(param.param.name); });

// ---- crops --------------------------------------------------------------------------------------------------

// An AV1-coded HEIF file made by avifenc from a PNG, with avifenc's `options`: avifenc writes what heif-enc 1.15
// cannot (a crop, nclx code points in the container), and its brands are made HEIF's (the same length, so that nothing
// moves), which libheif reads with its AV1 decoder. Empty when avifenc is not installed or fails.
Bytes avifencHeif(const TempFolder& folder, const PngRecipe& png, const std::string& options)
{
    if (FindInPath("avifenc").empty()) {
        return {};
    }
    WriteFile(folder / "in.png", makePng(png));
    if (!runIn(folder, "avifenc " + options + " in.png out.avif")) {
        return {};
    }
    Bytes file = ReadFile(folder / "out.avif");
    const std::size_t ftypSize = file.size() >= 4 ? (std::size_t{file[2]} << 8) | file[3] : 0;
    for (std::size_t at = 8; at + 4 <= ftypSize && at + 4 <= file.size(); at += 4) {
        if (std::equal(file.begin() + at, file.begin() + at + 4, "avif")) {
            std::copy_n("mif1", 4, file.begin() + at);
        }
    }
    return file;
}

// The crop is applied (by libheif), and libheif's size limit is taken from the coded size, not the cropped one: a
// picture cropped to less than the coded size less the margin was refused as too large.
TEST_F(HeifPlugin, ACroppedPictureOpensCropped)
{
    const TempFolder folder;
    // Width, height, offsets from the centre: a crop in the middle and one off it.
    for (const char* clap : {"40,1,30,1,0,1,0,1", "60,1,50,1,-80,1,40,1"}) {
        SCOPED_TRACE(clap);
        const Bytes file = avifencHeif(folder, {.colour = PngColour::Rgb, .width = 300, .height = 200},
                                       "--yuv 444 --clap " + std::string(clap));
        if (file.empty()) {
            GTEST_SKIP() << "avifenc (libavif-bin) is not installed or failed";
        }
        ASSERT_EQ(plugin.isSupported("picture.heif", headOf(file).data()), 1);
        const RgbPicture reference = overWhite(libheifDecode(file));
        ASSERT_LT(reference.width, 100) << "libheif should crop";
        expectDecodesNear(plugin, file, reference, 0, 24);
        int result = 0;
        const kw_spi_picture_info info = memoryPictureInfo(plugin, file, result);
        ASSERT_EQ(result, KW_SPI_SUCCESS);
        EXPECT_EQ(info.width, reference.width);
        EXPECT_EQ(info.height, reference.height);
    }
}

// ---- colour by code points ------------------------------------------------------------------------------------

// libheif's decode of a deep picture: R, G, B, A samples as the 0..1 fractions of their range.
std::vector<double> libheifDeepDecode(const Bytes& file, int& width, int& height)
{
    std::vector<double> samples;
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code == 0 &&
        heif_context_get_primary_image_handle(context, &handle).code == 0) {
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBBAA_LE, nullptr);
    }
    if (image != nullptr) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const double max = (1 << heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved)) - 1;
        width = heif_image_get_width(image, heif_channel_interleaved);
        height = heif_image_get_height(image, heif_channel_interleaved);
        for (int y = 0; y < height; ++y) {
            for (int i = 0; i < width * 4; ++i) {
                const std::uint8_t* at = plane + y * stride + i * 2;
                samples.push_back(std::min(1.0, (at[0] | (at[1] << 8)) / max));
            }
        }
        heif_image_release(image);
    }
    heif_image_handle_release(handle);
    heif_context_free(context);
    return samples;
}

struct CodePointCase
{
    const char* name;
    const char* cicp; // primaries/transfer/matrix
    int depth;
    Bytes metadata = {}; // a "clli" or "mdcv" box added to the primary's properties
    double peak = 1000;
};

void PrintTo(const CodePointCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeifCodePoints : public HeifPlugin, public testing::WithParamInterface<CodePointCase>
{
};

// Display P3 by code points: the pixels as libheif decodes them, tagged with a profile that means Display P3. BT.2020
// linear, PQ and HLG: libheif's deep decode converted by the test's own formulas, tagged with BT.2020 and the sRGB
// curve.
TEST_P(HeifCodePoints, AreTaggedOrConverted)
{
    const CodePointCase& c = GetParam();
    const TempFolder folder;
    const Bytes encoded = avifencHeif(folder, {.colour = PngColour::Rgb, .bitDepth = 16, .width = 40, .height = 24},
                                      "--yuv 444 -d " + std::to_string(c.depth) + " --cicp " + c.cicp);
    if (encoded.empty()) {
        GTEST_SKIP() << "avifenc (libavif-bin) is not installed or failed";
    }
    const Bytes file = c.metadata.empty() ? encoded : withPrimaryProperty(encoded, c.metadata);
    const int transfer = std::atoi(std::strchr(c.cicp, '/') + 1);
    RgbPicture expected;
    if (transfer == 13) {
        expected = overWhite(libheifDecode(file));
    } else {
        int width = 0;
        int height = 0;
        const std::vector<double> samples = libheifDeepDecode(file, width, height);
        ASSERT_FALSE(samples.empty());
        const HdrReference hdr{transfer == 18, c.peak, {0.2627, 0.6780, 0.0593}};
        expected = {width, height, {}};
        for (std::size_t i = 0; i + 3 < samples.size(); i += 4) {
            const std::array<double, 3> signal = {samples[i], samples[i + 1], samples[i + 2]};
            std::array<double, 3> out = hdr.map(signal);
            if (transfer == 8) {
                for (int ch = 0; ch < 3; ++ch) {
                    out[ch] = 255 * HdrReference::srgb(signal[ch]);
                }
            }
            for (const double v : out) {
                expected.rgb.push_back(static_cast<std::uint8_t>(std::lround(v)));
            }
        }
    }
    expectDecodesNear(plugin, file, expected, transfer == 13 ? 0 : 1, 24);
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, file, decode);
    const Bytes profile = readBitmap(decode.info, decode.bits).profile;
    expectProfileMeans(profile, MakeRgbProfile(transfer == 13 ? displayP3Chromaticities : bt2020Chromaticities, true));
}

const CodePointCase codePointCases[] = {
    {"DisplayP3", "12/13/6", 8}, {"Linear10Bit", "9/8/9", 10},
    {"Pq10Bit", "9/16/9", 10},   {"Pq12BitMaxCll4000", "9/16/9", 12, contentLightLevel(4000, 300), 4000},
    {"Hlg10Bit", "9/18/9", 10},
};
INSTANTIATE_TEST_SUITE_P(Nclx, HeifCodePoints, testing::ValuesIn(codePointCases),
                         [](const testing::TestParamInfo<CodePointCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- grids made by hand ----------------------------------------------------------------------------------------

// One coded HEVC tile: its configuration ("hvcC" body) and its data, from a file of libheif's.
struct Tile
{
    Bytes configuration;
    Bytes data;
    int size = 0;
};

Tile codedTile(int size)
{
    const Bytes file = makeHeif({.name = "", .width = size, .height = size});
    const kw::plugin::MetaBox meta({file.data(), file.size()});
    kw::plugin::Span configuration;
    kw::plugin::Span data;
    if (!meta.valid() || !meta.property(meta.primaryItem(), "hvcC", configuration) ||
        !meta.itemData(meta.primaryItem(), file.size(), data)) {
        return {};
    }
    return {Bytes(configuration.data, configuration.data + configuration.size), Bytes(data.data, data.data + data.size),
            size};
}

// A grid of rows x columns copies of the tile (every tile item points at the same data), of the output size, whose
// "ispe" declares the declared size; `extraItems` more items (of no picture) besides.
struct GridRecipe
{
    int rows = 2;
    int columns = 3;
    std::uint32_t outputWidth = 0; // 0: the tiles' size
    std::uint32_t outputHeight = 0;
    std::uint32_t declaredWidth = 0; // 0: the output size
    std::uint32_t declaredHeight = 0;
    int extraItems = 0;
};

Bytes itemInfos(int tiles, int extraItems)
{
    Bytes entries = fullBox("infe", 2, 0, Bytes{0, 1, 0, 0, 'g', 'r', 'i', 'd', 0});
    for (int i = 0; i < tiles + extraItems; ++i) {
        Bytes entry;
        put(entry, static_cast<std::uint64_t>(2 + i), 2);
        put(entry, 0, 2);
        const char* type = i < tiles ? "hvc1" : "mime";
        entry.insert(entry.end(), type, type + 4);
        entry.push_back(0);
        if (i >= tiles) {
            entry.insert(entry.end(), {'t', '/', 'p', 0});
        }
        entries = entries + fullBox("infe", 2, i < tiles ? 1 : 0, entry); // tiles are hidden items
    }
    Bytes count;
    put(count, static_cast<std::uint64_t>(1 + tiles + extraItems), 2);
    return fullBox("iinf", 0, 0, count + entries);
}

Bytes itemProperties(const Tile& tile, int tiles, std::uint32_t declaredWidth, std::uint32_t declaredHeight)
{
    Bytes tileExtents;
    put(tileExtents, static_cast<std::uint64_t>(tile.size), 4);
    put(tileExtents, static_cast<std::uint64_t>(tile.size), 4);
    Bytes gridExtents;
    put(gridExtents, declaredWidth, 4);
    put(gridExtents, declaredHeight, 4);
    const Bytes ipco = box("ipco", box("hvcC", tile.configuration) + fullBox("ispe", 0, 0, tileExtents) +
                                       fullBox("ispe", 0, 0, gridExtents));
    // ipma: the grid has property 3, every tile 1 (essential) and 2.
    Bytes associations;
    put(associations, static_cast<std::uint64_t>(1 + tiles), 4);
    associations.insert(associations.end(), {0, 1, 1, 3});
    for (int i = 0; i < tiles; ++i) {
        put(associations, static_cast<std::uint64_t>(2 + i), 2);
        associations.insert(associations.end(), {2, 0x81, 2});
    }
    return box("iprp", ipco + fullBox("ipma", 0, 0, associations));
}

// iloc, version 1: 32-bit offsets and lengths; the grid's data in "idat", the tiles' at `tileOffset` in the file; the
// extra items' data is the grid's first bytes.
Bytes itemLocations(int tiles, int extraItems, std::size_t gridDataSize, std::size_t tileOffset, std::size_t tileSize)
{
    Bytes body = {0x44, 0x00};
    put(body, static_cast<std::uint64_t>(1 + tiles + extraItems), 2);
    const auto entry = [&body](std::uint64_t id, int method, std::uint64_t offset, std::uint64_t length) {
        put(body, id, 2);
        put(body, static_cast<std::uint64_t>(method), 2);
        put(body, 0, 2); // data_reference_index
        put(body, 1, 2); // one extent
        put(body, offset, 4);
        put(body, length, 4);
    };
    entry(1, 1, 0, gridDataSize);
    for (int i = 0; i < tiles; ++i) {
        entry(static_cast<std::uint64_t>(2 + i), 0, tileOffset, tileSize);
    }
    for (int i = 0; i < extraItems; ++i) {
        entry(static_cast<std::uint64_t>(2 + tiles + i), 1, 0, 4);
    }
    return fullBox("iloc", 1, 0, body);
}

Bytes makeGrid(const Tile& tile, const GridRecipe& recipe)
{
    const int tiles = recipe.rows * recipe.columns;
    const std::uint32_t outputWidth = recipe.outputWidth != 0 ? recipe.outputWidth : tile.size * recipe.columns;
    const std::uint32_t outputHeight = recipe.outputHeight != 0 ? recipe.outputHeight : tile.size * recipe.rows;
    Bytes gridData = {0, 0, static_cast<std::uint8_t>(recipe.rows - 1), static_cast<std::uint8_t>(recipe.columns - 1)};
    put(gridData, outputWidth, 2);
    put(gridData, outputHeight, 2);
    Bytes references;
    put(references, 1, 2);
    put(references, static_cast<std::uint64_t>(tiles), 2);
    for (int i = 0; i < tiles; ++i) {
        put(references, static_cast<std::uint64_t>(2 + i), 2);
    }
    const Bytes ftyp = box("ftyp", Bytes{'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    const Bytes handler =
        fullBox("hdlr", 0, 0, Bytes{0, 0, 0, 0, 'p', 'i', 'c', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes rest = fullBox("pitm", 0, 0, Bytes{0, 1}) + itemInfos(tiles, recipe.extraItems) +
                       fullBox("iref", 0, 0, box("dimg", references)) +
                       itemProperties(tile, tiles, recipe.declaredWidth != 0 ? recipe.declaredWidth : outputWidth,
                                      recipe.declaredHeight != 0 ? recipe.declaredHeight : outputHeight) +
                       box("idat", gridData);
    // The locations come last in "meta", whose size (and so the tiles' offset) they do not change.
    const std::size_t metaSize =
        12 + handler.size() + rest.size() + itemLocations(tiles, recipe.extraItems, 0, 0, 0).size();
    const std::size_t tileOffset = ftyp.size() + metaSize + 8;
    const Bytes meta = fullBox(
        "meta", 0, 0,
        handler + rest + itemLocations(tiles, recipe.extraItems, gridData.size(), tileOffset, tile.data.size()));
    return ftyp + meta + box("mdat", tile.data);
}

class HeifGrid : public HeifPlugin
{
protected:
    void SetUp() override
    {
        HeifPlugin::SetUp();
        ASSERT_FALSE(tile.data.empty()) << "no tile could be made";
    }
    Tile tile = codedTile(64);
};

// The grid made by hand is a picture libheif reads, the plug-in too.
TEST_F(HeifGrid, AGridMadeByHandDecodes)
{
    const Bytes file = makeGrid(tile, {});
    const RgbPicture reference = overWhite(libheifDecode(file));
    ASSERT_EQ(reference.width, 192);
    ASSERT_EQ(reference.height, 128);
    expectDecodesNear(plugin, file, reference, 0, 24);
}

// A grid whose tiles make a larger picture than its "ispe" declares (the size the host's memory budget checks) is
// refused before anything is decoded: GetPictureInfo refuses it already. (libheif bounds each side of what it
// decodes, not the area: a wide declared picture let a square grid through.)
// A batch decodes pictures of every kind at once, a grid (whose tiles libheif decodes on threads of its own) and
// one with a colour profile among them.
TEST_F(HeifGrid, PicturesDecodedAtOnceAreThoseDecodedAlone)
{
    expectSameBlocksDecodedAtOnce(KW_IFHEIF_PATH, {makeHeif({.name = "Heic", .width = 320, .height = 240}),
                                                   makeHeif({.name = "Alpha10", .alpha = true, .bits = 10}),
                                                   makeHeif({.name = "P3", .colour = Colour::P3Icc}),
                                                   makeGrid(tile, {.rows = 2, .columns = 2})});
}

TEST_F(HeifGrid, AGridLargerThanDeclaredIsRefused)
{
    const GridRecipe cases[] = {
        {.declaredWidth = 192, .declaredHeight = 64},
        {.declaredWidth = 64, .declaredHeight = 128},
        {.rows = 3, .columns = 3, .declaredWidth = 192, .declaredHeight = 64},
    };
    for (const GridRecipe& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns) + " tiles declared " +
                     std::to_string(c.declaredWidth) + " x " + std::to_string(c.declaredHeight));
        const Bytes file = makeGrid(tile, c);
        int result = 0;
        memoryPictureInfo(plugin, file, result);
        EXPECT_EQ(result, KW_SPI_BROKEN_DATA);
        expectRefused(plugin, file, KW_SPI_BROKEN_DATA);
    }
}

// Grids of more tiles, and files of more items, than the plug-in's bounds (2048 tiles, 2560 items) are refused from
// the file's own boxes, before libheif reads them; at the bounds they are read.
TEST_F(HeifGrid, TileAndItemCountsAreBounded)
{
    struct Case
    {
        const char* name;
        GridRecipe grid;
        int result;
    };
    const Case cases[] = {
        {"2052 tiles", {.rows = 9, .columns = 228}, KW_SPI_BROKEN_DATA},
        {"2112 tiles", {.rows = 33, .columns = 64}, KW_SPI_BROKEN_DATA},
        {"2048 tiles", {.rows = 32, .columns = 64}, KW_SPI_SUCCESS},
        {"2561 items", {.rows = 1, .columns = 2, .extraItems = 2558}, KW_SPI_BROKEN_DATA},
        {"2560 items", {.rows = 1, .columns = 2, .extraItems = 2557}, KW_SPI_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = makeGrid(tile, c.grid);
        int result = 0;
        const kw_spi_picture_info info = memoryPictureInfo(plugin, file, result);
        EXPECT_EQ(result, c.result);
        if (c.result == KW_SPI_SUCCESS) {
            EXPECT_EQ(info.width, 64 * c.grid.columns);
            EXPECT_EQ(info.height, 64 * c.grid.rows);
        }
    }
}

// GetPictureInfo keeps what libheif read for the GetPicture that follows; the files are told apart by their bytes, so
// that a decode never gets another file's picture, whatever was asked before and from however many threads.
TEST_F(HeifGrid, ReadingsKeptForTheDecodeBelongToTheirOwnFile)
{
    const Bytes wide = makeGrid(tile, {.rows = 1, .columns = 3});
    const Bytes tall = makeGrid(tile, {.rows = 3, .columns = 1});
    const Bytes other = makeHeif({.name = "", .alpha = true, .width = 50, .height = 20});
    int result = 0;
    for (const Bytes* file : {&wide, &tall, &other, &wide}) {
        memoryPictureInfo(plugin, *file, result);
        ASSERT_EQ(result, KW_SPI_SUCCESS);
    }
    expectDecodesNear(plugin, tall, overWhite(libheifDecode(tall)), 0, 24);
    expectDecodesNear(plugin, other, overWhite(libheifDecode(other)), 0, 24);
    // The same size, other bytes: a byte of the tile's coded data changed makes another picture (or a broken one).
    Bytes changed = wide;
    changed[changed.size() - tile.data.size() / 2] ^= 0x55;
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, changed, decode);
    if (decode.result == KW_SPI_SUCCESS) {
        EXPECT_NE(readBitmap(decode.info, decode.bits).picture, overWhite(libheifDecode(wide)));
    }

    const RgbPicture expected[] = {overWhite(libheifDecode(wide)), overWhite(libheifDecode(tall))};
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const Bytes& file = (t + round) % 2 == 0 ? wide : tall;
                int described = 0;
                memoryPictureInfo(plugin, file, described);
                Decode decoded;
                decodeFrom(plugin, SourceForm::Memory, file, decoded);
                const bool right = described == KW_SPI_SUCCESS && decoded.result == KW_SPI_SUCCESS &&
                                   readBitmap(decoded.info, decoded.bits).picture == expected[(t + round) % 2];
                wrong += right ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

// ---- what a host relies on ------------------------------------------------------------------------------------

TEST_F(HeifPlugin, InformationTexts)
{
    // One entry per extension: a host matches a file by the last pattern of an entry.
    expectInformationTexts(plugin, "libheif",
                           {{"*.heic", "HEIC pictures"}, {"*.heif", "HEIF pictures"}, {"*.hif", "HEIF pictures"}});
}

// libheif is opened at the first picture, not when a host loads the plug-in: the plug-in does not need it.
TEST_F(HeifPlugin, DoesNotNeedLibheifToLoad)
{
    if (FindInPath("objdump").empty()) {
        GTEST_SKIP() << "objdump (binutils) is not installed";
    }
    expectNeedsNoneOf(KW_IFHEIF_PATH, {"libheif"});
}

// Without libheif on the machine the plug-in still loads, answers its texts and recognises its pictures; the
// picture calls fail as an internal error and leave nothing allocated.
TEST(HeifPluginWithoutLibrary, AnswersWhatItCanAndRefusesPictures)
{
    expectWithoutLibraryAnswersButRefusesPictures(KW_IFHEIF_WITHOUT_LIBRARY_PATH, "*.heic", "picture.heic",
                                                  makeHeif({.name = ""}));
}

TEST_F(HeifPlugin, RecognisesHeifBrandsInTheHead)
{
    const HeadCase cases[] = {
        {"heic major", ftypBox("heic", {"mif1", "heic"}), 1},
        {"mif1 major", ftypBox("mif1", {}), 1},
        {"msf1 sequence", ftypBox("msf1", {"iso8"}), 1},
        {"heif only among the compatible brands", ftypBox("isom", {"iso2", "heix"}), 1},
        {"HEIC and AVIF brands", ftypBox("mif1", {"mif1", "avif", "heic"}), 1},
        // AVIF files are the AVIF reader's.
        {"avif major", ftypBox("avif", {"avif", "mif1", "miaf"}), 0},
        {"avif among the compatible brands", ftypBox("mif1", {"mif1", "miaf", "avif"}), 0},
        {"avis sequence", ftypBox("avis", {"avif", "avis", "msf1"}), 0},
        {"MP4 video", ftypBox("isom", {"isom", "iso2", "avc1", "mp41"}), 0},
        {"QuickTime", ftypBox("qt  ", {"qt  "}), 0},
        {"a HEIF brand past the box's end", ftypBox("isom", {"iso2", "heic"}, 20), 0},
        {"a box too small", ftypBox("heic", {}, 12), 0},
        {"no ftyp box", boxThatIsNotFtyp("heic"), 0},
        {"PNG", makePng({}), 0},
    };
    expectRecognisesHeads(plugin, cases);
    for (const bool av1 : {false, true}) {
        const Bytes real = makeHeif({.name = "", .av1 = av1});
        ASSERT_FALSE(real.empty());
        EXPECT_EQ(plugin.isSupported("picture.bin", headOf(real).data()), av1 ? 0 : 1) << (av1 ? "AVIF" : "HEIC");
        // Handed an AVIF file all the same, the reader does not decode it.
        Decode decode;
        decodeFrom(plugin, SourceForm::Memory, real, decode);
        EXPECT_EQ(decode.result, av1 ? KW_SPI_UNKNOWN_FORMAT : KW_SPI_SUCCESS) << (av1 ? "AVIF" : "HEIC");
    }
}

TEST_F(HeifPlugin, ReportsProgressAndStopsWhenTheCallbackSaysSo)
{
    const Bytes file = makeHeif({.name = "", .alpha = true, .width = 40, .height = 120});
    ASSERT_FALSE(file.empty());
    ProgressLog full;
    ASSERT_NO_FATAL_FAILURE(decodeLoggingProgress(plugin, file, full));
    ASSERT_GE(full.calls.size(), 3u) << "start, rows, end";
    EXPECT_EQ(full.calls.front(), std::make_pair(0, 120));
    EXPECT_EQ(full.calls.back(), std::make_pair(120, 120));
    expectStopsAtEveryReport(plugin, file, static_cast<int>(full.calls.size()));
}

TEST_F(HeifPlugin, CutOffDataIsRefused)
{
    const Bytes file = makeHeif({.name = "", .alpha = true});
    ASSERT_FALSE(file.empty());
    expectCutOffDataIsRefused(plugin, file);
}

TEST_F(HeifPlugin, DamagedDataFailsOrGivesAConsistentBitmap)
{
    const Bytes file = makeHeif({.name = ""});
    ASSERT_FALSE(file.empty());
    expectDamageFailsOrGivesAConsistentBitmap(plugin, file, 200, {0xFF, 0x80});
}

} // namespace
} // namespace kw::test

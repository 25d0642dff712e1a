// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG XL picture reader over libjxl: lossy and lossless pictures, any bit depth (reduced to 8 bits by the library),
// with or without alpha, and the first frame of an animation. libjxl turns the picture upright itself. Grey pictures
// without alpha stay 8-bit with a grey table (a grey profile's levels shown in sRGB); the rest become 24-bit, alpha
// composited over white. The pixels come in the colour space libjxl decodes them in (the picture's own), tagged with
// its ICC profile or with the profile of its encoded colour space (common/PictureColour.h); a deeper picture whose
// curve is far from sRGB's is decoded at 16 bits and converted to its primaries with the sRGB curve, and PQ and HLG
// pictures are tone-mapped to SDR (common/ToneMap.h), their brightest light the header's intensity target.
//
// libjxl and its thread pool are opened at the first picture, not when the plug-in is loaded.
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/LazyLibrary.h"
#include "../common/PictureColour.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"
#include "../common/Threads.h"

#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <jxl/version.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kw::plugin {
namespace {

constexpr unsigned char codestreamSignature[2] = {0xFF, 0x0A};
constexpr unsigned char containerSignature[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

bool hasSignature(const void* head, std::size_t size)
{
    return (size >= sizeof codestreamSignature &&
            std::memcmp(head, codestreamSignature, sizeof codestreamSignature) == 0) ||
           (size >= sizeof containerSignature && std::memcmp(head, containerSignature, sizeof containerSignature) == 0);
}

// The functions of libjxl the reader calls, bound by their names at the first picture.
struct Libjxl : LazyLibrary
{
    Libjxl()
        : LazyLibrary(KW_LIBJXL_SONAME)
    {
    }
    KW_LAZY_FUNCTION(JxlDecoderCreate);
    KW_LAZY_FUNCTION(JxlDecoderDestroy);
    KW_LAZY_FUNCTION(JxlDecoderSubscribeEvents);
    KW_LAZY_FUNCTION(JxlDecoderSetParallelRunner);
    KW_LAZY_FUNCTION(JxlDecoderSetUnpremultiplyAlpha);
    KW_LAZY_FUNCTION(JxlDecoderSetInput);
    KW_LAZY_FUNCTION(JxlDecoderCloseInput);
    KW_LAZY_FUNCTION(JxlDecoderProcessInput);
    KW_LAZY_FUNCTION(JxlDecoderGetBasicInfo);
    KW_LAZY_FUNCTION(JxlDecoderSetPreferredColorProfile);
    KW_LAZY_FUNCTION(JxlDecoderGetColorAsEncodedProfile);
    KW_LAZY_FUNCTION(JxlDecoderGetICCProfileSize);
    KW_LAZY_FUNCTION(JxlDecoderGetColorAsICCProfile);
    KW_LAZY_FUNCTION(JxlDecoderImageOutBufferSize);
    KW_LAZY_FUNCTION(JxlDecoderSetImageOutBuffer);
};

// The functions of libjxl_threads (the thread pool) the reader calls.
struct LibjxlThreads : LazyLibrary
{
    LibjxlThreads()
        : LazyLibrary(KW_LIBJXL_THREADS_SONAME)
    {
    }
    KW_LAZY_FUNCTION(JxlResizableParallelRunner);
    KW_LAZY_FUNCTION(JxlResizableParallelRunnerCreate);
    KW_LAZY_FUNCTION(JxlResizableParallelRunnerSetThreads);
    KW_LAZY_FUNCTION(JxlResizableParallelRunnerSuggestThreads);
    KW_LAZY_FUNCTION(JxlResizableParallelRunnerDestroy);
};

// Both libraries, opened at the first picture.
struct Jxl
{
    const Libjxl& decoder;
    const LibjxlThreads& threads;
};

// Both libraries, or none when either cannot be opened or lacks one of its functions.
std::optional<Jxl> library()
{
    const Libjxl* decoder = opened<Libjxl>();
    const LibjxlThreads* threads = decoder != nullptr ? opened<LibjxlThreads>() : nullptr;
    if (threads == nullptr) {
        return std::nullopt;
    }
    return Jxl{*decoder, *threads};
}

// Owners of libjxl's objects, so that every way out of a decode releases them.
struct Decoder
{
    const Libjxl& jxl;
    const LibjxlThreads& threads;
    JxlDecoder* decoder = nullptr;
    void* runner = nullptr;
    explicit Decoder(const Jxl& libraries)
        : jxl(libraries.decoder)
        , threads(libraries.threads)
    {
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder()
    {
        if (decoder != nullptr) {
            jxl.JxlDecoderDestroy(decoder);
        }
        if (runner != nullptr) {
            threads.JxlResizableParallelRunnerDestroy(runner);
        }
    }
};

// Makes the decoder for `events` over the whole data (the input closed: data that ends early is broken, not
// awaited). Returns a kw_spi_result.
int openDecoder(Decoder& d, const std::uint8_t* data, std::size_t size, int events)
{
    d.decoder = d.jxl.JxlDecoderCreate(nullptr);
    if (d.decoder == nullptr) {
        return KW_SPI_OUT_OF_MEMORY;
    }
    if (d.jxl.JxlDecoderSubscribeEvents(d.decoder, events) != JXL_DEC_SUCCESS ||
        d.jxl.JxlDecoderSetInput(d.decoder, data, size) != JXL_DEC_SUCCESS) {
        return KW_SPI_INTERNAL_ERROR;
    }
    d.jxl.JxlDecoderCloseInput(d.decoder);
    return KW_SPI_SUCCESS;
}

// The next event; anything but `expected` makes the data broken (input that runs out included).
int expectEvent(const Decoder& d, JxlDecoderStatus expected)
{
    const JxlDecoderStatus status = d.jxl.JxlDecoderProcessInput(d.decoder);
    return status == expected ? KW_SPI_SUCCESS : KW_SPI_BROKEN_DATA;
}

// The size upright: libjxl turns the picture as its orientation says, so orientations 5 to 8 swap the axes.
void uprightSize(const JxlBasicInfo& basic, std::int64_t& width, std::int64_t& height)
{
    const bool swapped = basic.orientation >= JXL_ORIENT_TRANSPOSE;
    width = swapped ? basic.ysize : basic.xsize;
    height = swapped ? basic.xsize : basic.ysize;
}

// How the decoded pixels become bitmap rows.
enum class Layout
{
    Grey,      // 1 channel -> 8-bit with a grey table
    GreyAlpha, // 2 channels composited over white -> 24-bit
    Rgb,       // 3 channels -> 24-bit
    Rgba       // 4 channels composited over white -> 24-bit
};

Layout layoutOf(const JxlBasicInfo& basic)
{
    const bool alpha = basic.alpha_bits > 0;
    if (basic.num_color_channels == 1) {
        return alpha ? Layout::GreyAlpha : Layout::Grey;
    }
    return alpha ? Layout::Rgba : Layout::Rgb;
}

std::uint32_t channelsOf(Layout layout)
{
    switch (layout) {
    case Layout::Grey:
        return 1;
    case Layout::GreyAlpha:
        return 2;
    case Layout::Rgb:
        return 3;
    case Layout::Rgba:
        return 4;
    }
    return 4;
}

bool isSrgb(const JxlColorEncoding& encoding)
{
    return encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.white_point == JXL_WHITE_POINT_D65 &&
           encoding.primaries == JXL_PRIMARIES_SRGB && encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The chromaticities of an encoded colour space.
Primaries primariesOf(const JxlColorEncoding& encoding)
{
    Primaries p = bt709Primaries;
    if (encoding.primaries == JXL_PRIMARIES_2100) {
        kw::plugin::primariesOf(9, p);
    } else if (encoding.primaries == JXL_PRIMARIES_P3) {
        kw::plugin::primariesOf(12, p);
    } else if (encoding.primaries == JXL_PRIMARIES_CUSTOM) {
        p.redX = encoding.primaries_red_xy[0];
        p.redY = encoding.primaries_red_xy[1];
        p.greenX = encoding.primaries_green_xy[0];
        p.greenY = encoding.primaries_green_xy[1];
        p.blueX = encoding.primaries_blue_xy[0];
        p.blueY = encoding.primaries_blue_xy[1];
    }
    if (encoding.white_point == JXL_WHITE_POINT_DCI) {
        p.whiteX = 0.314;
        p.whiteY = 0.351;
    } else if (encoding.white_point == JXL_WHITE_POINT_E) {
        p.whiteX = p.whiteY = 1.0 / 3;
    } else if (encoding.white_point == JXL_WHITE_POINT_CUSTOM) {
        p.whiteX = encoding.white_point_xy[0];
        p.whiteY = encoding.white_point_xy[1];
    }
    return p;
}

// The content peak of an HDR picture: the header's intensity target, unless it is the value libjxl writes when it
// knows nothing better (10000 cd/m2 for PQ, the top of its range): then not known.
double contentPeakOf(const JxlBasicInfo& basic)
{
    return basic.intensity_target > 0 && basic.intensity_target < 10000 ? basic.intensity_target : 0;
}

// A colour-profile call of libjxl (JxlDecoderGetColorAs..., JxlDecoderGetICCProfileSize) on `decoder`: before libjxl
// 0.9 these took an unused pixel format after the decoder, which 0.9 dropped.
template <typename Function, typename... Arguments>
JxlDecoderStatus colourCall(const Function& function, JxlDecoder* decoder, Arguments... arguments)
{
#if JPEGXL_NUMERIC_VERSION < JPEGXL_COMPUTE_NUMERIC_VERSION(0, 9, 0)
    return function(decoder, nullptr, arguments...);
#else
    return function(decoder, arguments...);
#endif
}

// The ICC profile of the colour space the pixels come in (JXL_COLOR_PROFILE_TARGET_DATA) or of the picture's
// original one (TARGET_ORIGINAL); empty when libjxl gives none.
ProfileBytes profileOf(const Decoder& d, JxlColorProfileTarget target = JXL_COLOR_PROFILE_TARGET_DATA)
{
    std::size_t size = 0;
    if (colourCall(d.jxl.JxlDecoderGetICCProfileSize, d.decoder, target, &size) != JXL_DEC_SUCCESS || size == 0) {
        return {};
    }
    ProfileBytes profile(size);
    if (colourCall(d.jxl.JxlDecoderGetColorAsICCProfile, d.decoder, target, profile.data(), size) != JXL_DEC_SUCCESS) {
        return {};
    }
    return profile;
}

// A lossy picture (stored as XYB) of an ICC profile comes in linear sRGB unless asked otherwise, libjxl 0.7 converting
// into encoded colour spaces only: as 8-bit samples those would band, and colours outside sRGB be lost. Such a picture
// is asked for in its profile's primaries (adapted to D65) with the sRGB curve, which libjxl makes from XYB directly,
// and tagged so: the same colours relative to white. An inactive plan (no tag) for every other picture, or when
// libjxl refuses.
ColourPlan originalPrimariesPlan(const Decoder& d, const JxlBasicInfo& basic)
{
    JxlColorEncoding original = {};
    Primaries primaries;
    if (basic.uses_original_profile != JXL_FALSE ||
        colourCall(d.jxl.JxlDecoderGetColorAsEncodedProfile, d.decoder, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) ==
            JXL_DEC_SUCCESS ||
        !primariesOfProfile(profileOf(d, JXL_COLOR_PROFILE_TARGET_ORIGINAL), primaries)) {
        return {};
    }
    JxlColorEncoding wanted = {};
    wanted.color_space = JXL_COLOR_SPACE_RGB;
    wanted.white_point = JXL_WHITE_POINT_D65;
    wanted.primaries = JXL_PRIMARIES_CUSTOM;
    wanted.primaries_red_xy[0] = primaries.redX;
    wanted.primaries_red_xy[1] = primaries.redY;
    wanted.primaries_green_xy[0] = primaries.greenX;
    wanted.primaries_green_xy[1] = primaries.greenY;
    wanted.primaries_blue_xy[0] = primaries.blueX;
    wanted.primaries_blue_xy[1] = primaries.blueY;
    wanted.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    wanted.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
    if (d.jxl.JxlDecoderSetPreferredColorProfile(d.decoder, &wanted) != JXL_DEC_SUCCESS) {
        return {};
    }
    ColourPlan plan;
    plan.tag = profileFor(primaries, Transfer::Srgb);
    return plan;
}

// After the colour event: what the colour space the pixels come in asks for (libjxl decodes into the picture's own
// space, or for a lossy picture of an ICC profile into one it says). sRGB: nothing; PQ and HLG: the tone map; any
// other: its profile, converted at 16 bits where the picture is deeper and the curve far from sRGB's.
ColourPlan colourPlan(const Decoder& d, const JxlBasicInfo& basic)
{
    JxlColorEncoding encoding = {};
    const bool encoded = colourCall(d.jxl.JxlDecoderGetColorAsEncodedProfile, d.decoder, JXL_COLOR_PROFILE_TARGET_DATA,
                                    &encoding) == JXL_DEC_SUCCESS;
    if (ColourPlan original = originalPrimariesPlan(d, basic); !original.tag.empty()) {
        return original;
    }
    if (encoded && isSrgb(encoding)) {
        return {};
    }
    const auto bits = static_cast<int>(basic.bits_per_sample);
    if (encoded && encoding.color_space == JXL_COLOR_SPACE_RGB &&
        (encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ ||
         encoding.transfer_function == JXL_TRANSFER_FUNCTION_HLG)) {
        const Transfer transfer = encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ ? Transfer::Pq : Transfer::Hlg;
        const Primaries primaries = primariesOf(encoding);
        ColourPlan plan;
        plan.tag = profileFor(primaries, transfer);
        plan.toneMap.emplace(transfer, primaries, contentPeakOf(basic), 65535);
        return plan;
    }
    return planForProfile(profileOf(d), bits);
}

// A thread pool for the decode; its size is chosen once the picture's size is known (setThreads).
int attachRunner(Decoder& d)
{
    d.runner = d.threads.JxlResizableParallelRunnerCreate(nullptr);
    if (d.runner == nullptr) {
        return KW_SPI_OUT_OF_MEMORY;
    }
    const JxlDecoderStatus attached =
        d.jxl.JxlDecoderSetParallelRunner(d.decoder, d.threads.JxlResizableParallelRunner, d.runner);
    return attached == JXL_DEC_SUCCESS ? KW_SPI_SUCCESS : KW_SPI_INTERNAL_ERROR;
}

// As many threads as the library suggests for the picture's size, within this thread's share of the cores.
void setThreads(const Decoder& d, const JxlBasicInfo& basic)
{
    const auto suggested = d.threads.JxlResizableParallelRunnerSuggestThreads(basic.xsize, basic.ysize);
    d.threads.JxlResizableParallelRunnerSetThreads(
        d.runner, std::min<std::size_t>(suggested, static_cast<std::size_t>(decodeThreads())));
}

// A decode under way: the picture's header, its layout, its colour, and the pixels the library writes.
struct JxlDecode
{
    JxlBasicInfo basic = {};
    Layout layout = Layout::Rgb;
    JxlPixelFormat format = {};
    std::int64_t width = 0;
    std::int64_t height = 0;
    ColourPlan plan;                      // colour pictures
    std::vector<std::uint8_t> greyLevels; // grey pictures with a grey profile: each level in sRGB
    // Opaque pictures are decoded straight into the bitmap (its rows top-down, turned over afterwards); pictures with
    // alpha, and those the colour plan converts (at 16 bits), into a block of their own, left uninitialised: the
    // library writes each pixel as it decodes, so that no page is touched ahead of its data.
    bool direct = false;
    std::unique_ptr<std::uint8_t[]> pixels;
    std::uint8_t* decoded = nullptr;
    std::size_t decodedStride = 0;
    // Rows of the conversion, kept from one row to the next.
    std::vector<std::uint8_t> converted;
    std::vector<std::uint8_t> planScratch;
};

std::uint8_t levelOf(const JxlDecode& jxl, std::uint8_t grey)
{
    return jxl.greyLevels.empty() ? grey : jxl.greyLevels[grey];
}

// Writes one decoded row (top-down, `channels` samples a pixel) into bitmap row `out`.
void finishRow(JxlDecode& jxl, std::uint8_t* in, std::uint8_t* out)
{
    const std::int64_t width = jxl.width;
    if (jxl.plan.converts()) {
        const int channels = static_cast<int>(channelsOf(jxl.layout));
        jxl.converted.resize(static_cast<std::size_t>(width * channels));
        jxl.plan.convert(reinterpret_cast<const std::uint16_t*>(in), channels, jxl.converted.data(), width,
                         jxl.planScratch);
        in = jxl.converted.data();
    }
    switch (jxl.layout) {
    case Layout::Grey:
        for (std::int64_t x = 0; x < width; ++x) {
            out[x] = levelOf(jxl, in[x]);
        }
        return;
    case Layout::GreyAlpha:
        for (std::int64_t x = 0; x < width; ++x, in += 2, out += 3) {
            const std::uint8_t level = levelOf(jxl, in[0]);
            const std::uint8_t grey = in[1] == 255 ? level : overWhite(level, in[1]);
            out[0] = out[1] = out[2] = grey;
        }
        return;
    case Layout::Rgb:
        if (in != out) {
            std::memcpy(out, in, static_cast<std::size_t>(width) * 3);
        }
        swapRedBlue(out, width);
        return;
    case Layout::Rgba:
        compositeRowToBgr(in, out, width, true);
        return;
    }
}

// The colour the pixels come in: for colour pictures the plan (and the bitmap tagged with its profile), for grey ones
// the levels of a grey profile. Returns a kw_spi_result.
int readColour(const Decoder& d, JxlDecode& jxl, Dib& dib)
{
    if (jxl.layout == Layout::Rgb || jxl.layout == Layout::Rgba) {
        jxl.plan = colourPlan(d, jxl.basic);
        return dib.setProfile(jxl.plan.tag);
    }
    const ProfileBytes profile = profileOf(d);
    if (kindOf(profile) == ProfileKind::Grey) {
        jxl.greyLevels = greyLevelsToSrgb(profile, 8);
    }
    return KW_SPI_SUCCESS;
}

// Stages reported as progress: the header, the colour space, the frame's start and the decoded picture.
enum Stage
{
    HeaderRead = 1,
    ColourRead,
    FrameStarted,
    PictureDecoded,
    Stages
};

// Reads the header and the colour space, and makes the bitmap. Returns a kw_spi_result.
int readHeader(Decoder& d, JxlDecode& jxl, Dib& dib, Progress& progress)
{
    if (const int read = expectEvent(d, JXL_DEC_BASIC_INFO); read != KW_SPI_SUCCESS) {
        return read;
    }
    if (d.jxl.JxlDecoderGetBasicInfo(d.decoder, &jxl.basic) != JXL_DEC_SUCCESS) {
        return KW_SPI_BROKEN_DATA;
    }
    uprightSize(jxl.basic, jxl.width, jxl.height);
    jxl.layout = layoutOf(jxl.basic);
    const int bitCount = jxl.layout == Layout::Grey ? 8 : 24;
    // The bitmap's size is checked first: a picture too large is refused before the library allocates anything.
    if (const int created = dib.create(jxl.width, jxl.height, bitCount); created != KW_SPI_SUCCESS) {
        return created;
    }
    if (progress.step(HeaderRead)) {
        return KW_SPI_ABORTED;
    }
    if (const int read = expectEvent(d, JXL_DEC_COLOR_ENCODING); read != KW_SPI_SUCCESS) {
        return read;
    }
    if (const int coloured = readColour(d, jxl, dib); coloured != KW_SPI_SUCCESS) {
        return coloured;
    }
    return progress.step(ColourRead) ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// Decodes the first frame into the bitmap (opaque pictures) or a block of its own. Returns a kw_spi_result.
int readFrame(Decoder& d, JxlDecode& jxl, Dib& dib, Progress& progress)
{
    setThreads(d, jxl.basic);
    // The plan's conversions take 16-bit samples.
    const bool wide = jxl.plan.converts();
    const std::size_t sampleBytes = wide ? 2 : 1;
    jxl.direct = !wide && (jxl.layout == Layout::Grey || jxl.layout == Layout::Rgb);
    // Colour decoded straight into the bitmap comes as R, G, B and a fourth sample filling each 32-bit word.
    const std::uint32_t channels = jxl.direct && jxl.layout == Layout::Rgb ? 4 : channelsOf(jxl.layout);
    jxl.decodedStride = jxl.direct ? static_cast<std::size_t>(dib.stride()) : jxl.width * channels * sampleBytes;
    jxl.format = {channels, wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                  jxl.direct ? jxl.decodedStride : 0};
    if (const int needed = expectEvent(d, JXL_DEC_NEED_IMAGE_OUT_BUFFER); needed != KW_SPI_SUCCESS) {
        return needed;
    }
    std::size_t size = 0;
    if (d.jxl.JxlDecoderImageOutBufferSize(d.decoder, &jxl.format, &size) != JXL_DEC_SUCCESS ||
        size > (jxl.direct ? dib.bitsSize() : static_cast<std::size_t>(jxl.height) * jxl.decodedStride)) {
        return KW_SPI_BROKEN_DATA;
    }
    if (jxl.direct) {
        jxl.decoded = dib.bits();
    } else {
        jxl.pixels.reset(new std::uint8_t[size]);
        jxl.decoded = jxl.pixels.get();
    }
    if (d.jxl.JxlDecoderSetImageOutBuffer(d.decoder, &jxl.format, jxl.decoded, size) != JXL_DEC_SUCCESS) {
        return KW_SPI_INTERNAL_ERROR;
    }
    if (progress.step(FrameStarted)) {
        return KW_SPI_ABORTED;
    }
    // The first frame ends the decode: later frames of an animation are not read.
    return expectEvent(d, JXL_DEC_FULL_IMAGE);
}

// R, G, B, anything words into the bitmap's blue, green, red, 0, in place.
void wordsToBgr(std::uint8_t* row, std::int64_t width)
{
    for (std::int64_t x = 0; x < width; ++x, row += 4) {
        const std::uint32_t word = std::uint32_t{row[2]} | std::uint32_t{row[1]} << 8 | std::uint32_t{row[0]} << 16;
        std::memcpy(row, &word, 4);
    }
}

// Turns the decoded rows into the bitmap's: rows decoded top-down into a grey bitmap, which is stored bottom-up, are
// turned over first (a colour bitmap is stored top-down, as decoded, its words finished in place).
void finishPicture(JxlDecode& jxl, Dib& dib)
{
    if (jxl.direct && jxl.layout == Layout::Rgb) {
        for (std::int64_t y = 0; y < jxl.height; ++y) {
            wordsToBgr(dib.row(y), jxl.width);
        }
        return;
    }
    if (jxl.direct && dib.rowStep() < 0) {
        const auto length = static_cast<std::ptrdiff_t>(jxl.width * jxl.format.num_channels);
        for (std::int64_t top = 0, bottom = jxl.height - 1; top < bottom; ++top, --bottom) {
            std::uint8_t* upper = dib.bits() + top * dib.stride();
            std::swap_ranges(upper, upper + length, dib.bits() + bottom * dib.stride());
        }
    }
    for (std::int64_t y = 0; y < jxl.height; ++y) {
        std::uint8_t* in = jxl.direct ? dib.row(y) : jxl.decoded + static_cast<std::size_t>(y) * jxl.decodedStride;
        finishRow(jxl, in, dib.row(y));
        dib.finishRow(y);
    }
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    const std::optional<Jxl> libraries = library();
    if (!libraries) {
        return KW_SPI_INTERNAL_ERROR;
    }
    if (const int loaded = source.loadAll(); loaded != KW_SPI_SUCCESS) {
        return loaded;
    }
    if (!hasSignature(source.data(), source.size())) {
        return KW_SPI_UNKNOWN_FORMAT;
    }
    Progress progress(callback, context, Stages);
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    Decoder d(*libraries);
    const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE;
    if (const int opened = openDecoder(d, source.data(), source.size(), events); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    if (const int attached = attachRunner(d); attached != KW_SPI_SUCCESS) {
        return attached;
    }
    // Colours with associated alpha come back divided by it, so that they composite as every other picture.
    d.jxl.JxlDecoderSetUnpremultiplyAlpha(d.decoder, JXL_TRUE);
    JxlDecode jxl;
    if (const int header = readHeader(d, jxl, dib, progress); header != KW_SPI_SUCCESS) {
        return header;
    }
    if (const int frame = readFrame(d, jxl, dib, progress); frame != KW_SPI_SUCCESS) {
        return frame;
    }
    finishPicture(jxl, dib);
    if (jxl.layout == Layout::Grey) {
        for (int i = 0; i < 256; ++i) {
            const auto grey = static_cast<std::uint8_t>(i);
            dib.colours()[i] = {grey, grey, grey, 0};
        }
    }
    if (progress.step(PictureDecoded)) {
        return KW_SPI_ABORTED;
    }
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// The header from `data`; NEED_MORE_INPUT when the data ends before it.
JxlDecoderStatus readBasicInfo(const Jxl& libraries, const std::uint8_t* data, std::size_t size, bool complete,
                               JxlBasicInfo& basic)
{
    Decoder d(libraries);
    d.decoder = d.jxl.JxlDecoderCreate(nullptr);
    if (d.decoder == nullptr || d.jxl.JxlDecoderSubscribeEvents(d.decoder, JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        d.jxl.JxlDecoderSetInput(d.decoder, data, size) != JXL_DEC_SUCCESS) {
        return JXL_DEC_ERROR;
    }
    if (complete) {
        d.jxl.JxlDecoderCloseInput(d.decoder);
    }
    const JxlDecoderStatus status = d.jxl.JxlDecoderProcessInput(d.decoder);
    if (status != JXL_DEC_BASIC_INFO) {
        return status == JXL_DEC_NEED_MORE_INPUT && !complete ? JXL_DEC_NEED_MORE_INPUT : JXL_DEC_ERROR;
    }
    return d.jxl.JxlDecoderGetBasicInfo(d.decoder, &basic);
}

// GetPictureInfo's format part: the upright size and the stored bits per pixel, from the header. The header sits
// in the first bytes of a bare codestream; a container may put other boxes first, and then the whole data is read.
int describe(Source& source, kw_spi_picture_info& info)
{
    const std::optional<Jxl> libraries = library();
    if (!libraries) {
        return KW_SPI_INTERNAL_ERROR;
    }
    std::uint8_t head[4096];
    const std::size_t got = source.read(head, sizeof head);
    if (source.readFailed()) {
        return KW_SPI_FILE_READ_ERROR;
    }
    if (!hasSignature(head, got)) {
        return KW_SPI_UNKNOWN_FORMAT;
    }
    JxlBasicInfo basic = {};
    JxlDecoderStatus status = JXL_DEC_ERROR;
    if (source.isMemory()) {
        status = readBasicInfo(*libraries, source.data(), source.size(), true, basic);
    } else {
        status = readBasicInfo(*libraries, head, got, got < sizeof head, basic);
        if (status == JXL_DEC_NEED_MORE_INPUT) {
            // The rest of the file, from where the head ended, after the head.
            if (const int loaded = source.loadAll(); loaded != KW_SPI_SUCCESS) {
                return loaded;
            }
            std::vector<std::uint8_t> data(head, head + got);
            data.insert(data.end(), source.data(), source.data() + source.size());
            status = readBasicInfo(*libraries, data.data(), data.size(), true, basic);
        }
    }
    if (status != JXL_DEC_SUCCESS) {
        return KW_SPI_BROKEN_DATA;
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    uprightSize(basic, width, height);
    if (width > INT32_MAX || height > INT32_MAX) {
        return KW_SPI_BROKEN_DATA;
    }
    info.width = static_cast<std::int32_t>(width);
    info.height = static_cast<std::int32_t>(height);
    const std::uint32_t channels = basic.num_color_channels + (basic.alpha_bits > 0 ? 1 : 0);
    info.colour_depth = static_cast<std::int16_t>(std::min<std::uint32_t>(basic.bits_per_sample * channels, 128));
    return KW_SPI_SUCCESS;
}

const char* title()
{
    return "Kaleidoweaver JPEG XL reader (libjxl)";
}

const PictureReader pictureReader = {title, "*.jxl", "JPEG XL pictures", hasSignature, describe, decode};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)

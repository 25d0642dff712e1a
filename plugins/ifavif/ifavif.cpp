// SPDX-License-Identifier: GPL-3.0-or-later
// AVIF picture reader over libavif: the primary picture of an AVIF file (the first frame of an image sequence),
// cropped, turned and mirrored as its "clap", "irot" and "imir" boxes say, alpha composited over white and 10 and
// 12-bit samples reduced to 8. The colours stay as decoded, tagged with the picture's ICC profile or with the profile
// its code points describe (common/PictureColour.h); a deeper picture whose curve is far from sRGB's (linear light,
// say) is converted at its depth to its primaries with the sRGB curve, and PQ and HLG pictures are tone-mapped to SDR
// (common/ToneMap.h), their brightest light read from the file's "clli" or "mdcv" box. Grey pictures without alpha give
// an 8-bit bitmap with a grey colour table, all others a 24-bit one. The crop comes before the turns, as the format
// orders them (libavif leaves both to its callers).
//
// libavif is opened at the first picture (common/LazyLibrary.h): with its AV1 decoders it costs a program that loads
// every plug-in at its start milliseconds it should not pay for. Its header is used for the types only.
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/IsoBmff.h"
#include "../common/LazyLibrary.h"
#include "../common/Orientation.h"
#include "../common/PictureColour.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"
#include "../common/Threads.h"

#include <avif/avif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#ifndef KW_LIBAVIF_SONAME
#define KW_LIBAVIF_SONAME "libavif.so.15"
#endif

namespace kw::plugin {
namespace {

// ---- the signature ----------------------------------------------------------------------------------------------

// An ISO base media file starting with its "ftyp" box whose major brand or one of whose compatible brands is "avif"
// (a picture) or "avis" (an image sequence); the brands are read within the box and within the `size` bytes at hand.
bool hasSignature(const void* head, std::size_t size)
{
    return FileTypeBrands(head, size).contains({"avif", "avis"});
}

// ---- libavif, opened at its first use ---------------------------------------------------------------------------

// The libavif functions the reader calls, bound by their names.
struct Libavif : LazyLibrary
{
    Libavif()
        : LazyLibrary(KW_LIBAVIF_SONAME)
    {
    }
    KW_LAZY_FUNCTION(avifDecoderCreate);
    KW_LAZY_FUNCTION(avifDecoderDestroy);
    KW_LAZY_FUNCTION(avifDecoderSetIOMemory);
    KW_LAZY_FUNCTION(avifDecoderParse);
    KW_LAZY_FUNCTION(avifDecoderNextImage);
    KW_LAZY_FUNCTION(avifRGBImageSetDefaults);
    KW_LAZY_FUNCTION(avifImageYUVToRGB);
    KW_LAZY_FUNCTION(avifCropRectConvertCleanApertureBox);
};

int resultOf(avifResult result)
{
    switch (result) {
    case AVIF_RESULT_OK:
        return KW_SPI_SUCCESS;
    case AVIF_RESULT_OUT_OF_MEMORY:
        return KW_SPI_OUT_OF_MEMORY;
    case AVIF_RESULT_INVALID_FTYP:
        return KW_SPI_UNKNOWN_FORMAT;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
        return KW_SPI_INTERNAL_ERROR;
    default:
        return KW_SPI_BROKEN_DATA;
    }
}

// The axis of an "imir" box: 0 top-bottom, 1 left-right (libavif 1.0 renamed its field from mode to axis).
int mirrorAxisOf(const avifImage& image)
{
#if AVIF_VERSION_MAJOR >= 1
    return image.imir.axis & 1;
#else
    return image.imir.mode & 1;
#endif
}

// The EXIF orientation that shows the stored picture upright: "irot" turns it anticlockwise by quarter turns first,
// then "imir" mirrors it top-bottom (axis 0) or left-right (axis 1).
int orientationOf(const avifImage& image)
{
    // [quarter turns][no mirror, top-bottom, left-right]
    static constexpr int orientations[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
    const int turns = (image.transformFlags & AVIF_TRANSFORM_IROT) != 0 ? image.irot.angle & 3 : 0;
    const int mirror = (image.transformFlags & AVIF_TRANSFORM_IMIR) != 0 ? 1 + mirrorAxisOf(image) : 0;
    return orientations[turns][mirror];
}

// A libavif decoder over data that stays in place while it lives.
class Decoder
{
public:
    explicit Decoder(const Libavif& api)
        : api_(api)
    {
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder()
    {
        if (decoder_ != nullptr) {
            api_.avifDecoderDestroy(decoder_);
        }
    }

    // Reads the file's boxes: the picture's size, depth, colour and turns, nothing decoded yet. With `limit` (a
    // width and height), libavif and its AV1 decoder refuse a coded picture of more pixels or a larger side than
    // that, so that a file cannot make them allocate more than the size it announced. (libavif holds every item of
    // the file to the limit when it reads the boxes, auxiliary ones that it never decodes too: the caller's limit
    // covers the largest.) Returns a kw_spi_result.
    int parse(const std::uint8_t* data, std::size_t size, const std::uint32_t* limit = nullptr)
    {
        if (!hasSignature(data, size)) {
            return KW_SPI_UNKNOWN_FORMAT;
        }
        decoder_ = api_.avifDecoderCreate();
        if (decoder_ == nullptr) {
            return KW_SPI_OUT_OF_MEMORY;
        }
        decoder_->maxThreads = decodeThreads();
        decoder_->ignoreExif = AVIF_TRUE;
        decoder_->ignoreXMP = AVIF_TRUE;
        // Files of older writers lack boxes the format now asks for: read what can be read.
        decoder_->strictFlags = AVIF_STRICT_DISABLED;
        if (limit != nullptr) {
            decoder_->imageSizeLimit = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{limit[0]} * limit[1], AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
            decoder_->imageDimensionLimit = std::max(limit[0], limit[1]);
        }
        if (const int set = resultOf(api_.avifDecoderSetIOMemory(decoder_, data, size)); set != KW_SPI_SUCCESS) {
            return set;
        }
        if (const int parsed = resultOf(api_.avifDecoderParse(decoder_)); parsed != KW_SPI_SUCCESS) {
            return parsed;
        }
        const avifImage& image = *decoder_->image;
        if (image.width == 0 || image.height == 0 || image.width > INT32_MAX || image.height > INT32_MAX ||
            image.depth < 8 || image.depth > 16) {
            return KW_SPI_BROKEN_DATA;
        }
        return KW_SPI_SUCCESS;
    }

    // Decodes the first picture (of a sequence, its first frame). Returns a kw_spi_result.
    int decodeFirst() { return resultOf(api_.avifDecoderNextImage(decoder_)); }

    const Libavif& api() const { return api_; }
    // The decoded picture, or the part the file's crop keeps (setCrop).
    const avifImage& image() const { return cropped_ ? view_ : *decoder_->image; }
    const avifImage& coded() const { return *decoder_->image; }

    // After the decode: image() is the part `rect` of the picture, its planes the decoder's own (libavif 0.11's
    // avifImageSetViewRect refuses odd offsets in grey pictures, which have no chroma to align). Returns a
    // kw_spi_result.
    int setCrop(const avifCropRect& rect)
    {
        const avifImage& coded = *decoder_->image;
        const bool halfWidth =
            coded.yuvFormat == AVIF_PIXEL_FORMAT_YUV420 || coded.yuvFormat == AVIF_PIXEL_FORMAT_YUV422;
        const bool halfHeight = coded.yuvFormat == AVIF_PIXEL_FORMAT_YUV420;
        if ((halfWidth && (rect.x & 1) != 0) || (halfHeight && (rect.y & 1) != 0)) {
            return KW_SPI_BROKEN_DATA;
        }
        const std::size_t sample = coded.depth > 8 ? 2 : 1;
        view_ = coded;
        for (int plane = 0; plane < AVIF_PLANE_COUNT_YUV; ++plane) {
            if (coded.yuvPlanes[plane] == nullptr) {
                continue;
            }
            const std::size_t x = plane == 0 || !halfWidth ? rect.x : rect.x / 2;
            const std::size_t y = plane == 0 || !halfHeight ? rect.y : rect.y / 2;
            view_.yuvPlanes[plane] = coded.yuvPlanes[plane] + y * coded.yuvRowBytes[plane] + x * sample;
        }
        if (coded.alphaPlane != nullptr) {
            view_.alphaPlane = coded.alphaPlane + std::size_t{rect.y} * coded.alphaRowBytes + rect.x * sample;
        }
        view_.width = rect.width;
        view_.height = rect.height;
        view_.imageOwnsYUVPlanes = AVIF_FALSE;
        view_.imageOwnsAlphaPlane = AVIF_FALSE;
        cropped_ = true;
        return KW_SPI_SUCCESS;
    }

    bool hasAlpha() const { return decoder_->alphaPresent != AVIF_FALSE; }

private:
    const Libavif& api_;
    avifDecoder* decoder_ = nullptr;
    avifImage view_ = {}; // the cropped part of the decoded picture (setCrop), over the decoder's planes
    bool cropped_ = false;
};

// ---- what the picture becomes -------------------------------------------------------------------------------------

// The stored picture and how its rows become the bitmap's.
struct Layout
{
    std::uint32_t width = 0; // as stored and cropped, before the turns
    std::uint32_t height = 0;
    std::uint32_t codedWidth = 0; // before the crop
    std::uint32_t codedHeight = 0;
    avifCropRect crop = {};         // what the file's crop keeps of the coded picture (all of it when it has none)
    std::uint32_t largestWidth = 0; // the largest item the file declares, the coded picture included
    std::uint32_t largestHeight = 0;
    std::uint32_t depth = 8; // bits of a sample; more than 8: a 16-bit word each
    bool alpha = false;
    bool grey = false; // stored grey without alpha: into an 8-bit bitmap
    int orientation = 1;
};

// The part of the coded picture that the file's crop keeps: all of it when the file has none, or one that does not
// describe a part of it.
avifCropRect cropOf(const Libavif& api, const avifImage& image)
{
    avifCropRect rect = {0, 0, image.width, image.height};
    if ((image.transformFlags & AVIF_TRANSFORM_CLAP) != 0) {
        avifCropRect cropped = {};
        avifDiagnostics diagnostics = {};
        if (api.avifCropRectConvertCleanApertureBox(&cropped, &image.clap, image.width, image.height, image.yuvFormat,
                                                    &diagnostics) == AVIF_TRUE &&
            cropped.width > 0 && cropped.height > 0) {
            rect = cropped;
        }
    }
    return rect;
}

Layout layoutOf(const Decoder& decoder, Span file)
{
    const avifImage& image = decoder.image();
    Layout layout;
    layout.codedWidth = image.width;
    layout.codedHeight = image.height;
    layout.crop = cropOf(decoder.api(), image);
    layout.width = layout.crop.width;
    layout.height = layout.crop.height;
    MetaBox(file).largestSpatialExtents(layout.largestWidth, layout.largestHeight);
    layout.largestWidth = std::max(layout.largestWidth, image.width);
    layout.largestHeight = std::max(layout.largestHeight, image.height);
    layout.depth = image.depth;
    layout.alpha = decoder.hasAlpha();
    layout.grey = !layout.alpha && image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
    layout.orientation = orientationOf(image);
    return layout;
}

// What the picture's colour description asks for: its ICC profile kept, or the profile its code points describe;
// a deep picture with a curve far from sRGB's converted at its depth, a PQ or HLG one tone-mapped, whose brightest
// light the file's "clli" or "mdcv" box gives (libavif 0.11 reads neither).
ColourPlan colourPlan(const avifImage& image, Span file)
{
    const int bits = static_cast<int>(image.depth);
    if (image.icc.size > 0) {
        return planForProfile({image.icc.data, image.icc.size}, bits);
    }
    const MetaBox meta(file);
    const std::optional<ContentLightLevel> level = meta.contentLightLevel();
    const std::optional<MasteringLuminance> mastering = meta.masteringLuminance();
    const double peak = contentPeakOf(level ? level->maxContentLightLevel : 0, mastering ? mastering->maximum : 0);
    return planForCodePoints(image.colorPrimaries, image.transferCharacteristics, bits, peak);
}

// Samples of more than 8 bits (16-bit words of `depth` significant bits) reduced to 8, rounded; `out` may be `in`.
void reduceRow(const std::uint8_t* in, std::uint8_t* out, std::int64_t samples, std::uint32_t depth)
{
    const std::uint32_t max = (std::uint32_t{1} << depth) - 1;
    for (std::int64_t i = 0; i < samples; ++i) {
        std::uint16_t word = 0;
        std::memcpy(&word, in + i * 2, 2);
        const std::uint32_t v = std::min<std::uint32_t>(word, max);
        out[i] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
}

// Rows of the conversions of a row, kept from one row to the next.
struct RowScratch
{
    std::vector<std::uint8_t> converted; // 8-bit R,G,B(,A)
    std::vector<std::uint8_t> plan;      // what ColourPlan::convert needs
    std::vector<std::uint8_t> bgr;       // a row of B,G,R
};

// One converted row (R,G,B(,A) samples as libavif gave them) into `out`: 16-bit samples through the colour plan's
// conversion, or reduced to 8 bits; grey as indices of the grey colour table, composited over white, as B,G,R. `out`
// may be `row`.
void finishRow(std::uint8_t* row, std::uint8_t* out, RowScratch& scratch, const Layout& layout, const ColourPlan& plan)
{
    const std::int64_t width = layout.width;
    const int channels = layout.alpha ? 4 : 3;
    if (plan.converts()) {
        scratch.converted.resize(static_cast<std::size_t>(width * channels));
        plan.convert(reinterpret_cast<const std::uint16_t*>(row), channels, scratch.converted.data(), width,
                     scratch.plan);
        row = scratch.converted.data();
    } else if (layout.depth > 8) {
        reduceRow(row, row, width * channels, layout.depth);
    }
    if (layout.grey) {
        // R = G = B: the grey level indexes the grey colour table.
        for (std::int64_t x = 0; x < width; ++x) {
            out[x] = row[x * channels];
        }
    } else if (layout.alpha) {
        // Compositing swaps the channels as it goes, which it cannot do within one row.
        scratch.bgr.resize(static_cast<std::size_t>(width) * 3);
        compositeRowToBgr(row, out == row ? scratch.bgr.data() : out, width, true);
        if (out == row) {
            std::memcpy(out, scratch.bgr.data(), static_cast<std::size_t>(width) * 3);
        }
    } else {
        if (row != out) {
            std::memcpy(out, row, static_cast<std::size_t>(width) * 3);
        }
        swapRedBlue(out, width);
    }
}

// The pixels libavif converts the decoded picture into: 8-bit B,G,R rows written straight into the bitmap's rows
// (top-down, as the bitmap stores them; each row spread to 32 bits as it is finished) where the picture needs nothing
// else, a block of its own otherwise, left uninitialised so that no page is touched before libavif writes it.
struct Pixels
{
    avifRGBImage rgb = {};
    std::unique_ptr<std::uint8_t[]> block;
    bool direct = false;
};

int convertPixels(const Decoder& decoder, const Layout& layout, const ColourPlan& plan, Dib& dib, Pixels& pixels)
{
    avifRGBImage& rgb = pixels.rgb;
    decoder.api().avifRGBImageSetDefaults(&rgb, &decoder.image());
    pixels.direct = layout.depth == 8 && !layout.alpha && !layout.grey && layout.orientation == 1 && !plan.converts() &&
                    dib.stride() <= std::numeric_limits<std::uint32_t>::max();
    if (pixels.direct) {
        rgb.format = AVIF_RGB_FORMAT_BGR;
        rgb.depth = 8;
        rgb.pixels = dib.bits();
        rgb.rowBytes = static_cast<std::uint32_t>(dib.stride());
    } else {
        rgb.format = layout.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
        // The plan's conversions take 16-bit samples (libavif scales them to the full range).
        rgb.depth = plan.converts() ? 16 : layout.depth > 8 ? layout.depth : 8;
        const std::uint64_t rowBytes = std::uint64_t{layout.width} * (layout.alpha ? 4 : 3) * (rgb.depth > 8 ? 2 : 1);
        if (rowBytes > std::numeric_limits<std::uint32_t>::max()) {
            return KW_SPI_OUT_OF_MEMORY;
        }
        pixels.block.reset(new (std::nothrow) std::uint8_t[rowBytes * layout.height]);
        if (!pixels.block) {
            return KW_SPI_OUT_OF_MEMORY;
        }
        rgb.pixels = pixels.block.get();
        rgb.rowBytes = static_cast<std::uint32_t>(rowBytes);
    }
    return resultOf(decoder.api().avifImageYUVToRGB(&decoder.image(), &rgb));
}

// Turns the converted pixels into the bitmap's rows, reporting progress by rows; false when the host asked to stop.
bool writeRows(Pixels& pixels, const Layout& layout, const ColourPlan& plan, Dib& dib, Progress& progress)
{
    const avifRGBImage& rgb = pixels.rgb;
    const auto height = static_cast<std::int64_t>(layout.height);
    RowScratch scratch;
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* row = rgb.pixels + static_cast<std::size_t>(y) * rgb.rowBytes;
        if (!pixels.direct) {
            // Upright as stored: into the bitmap's row; otherwise in place, to be turned when all rows are done.
            finishRow(row, layout.orientation == 1 ? dib.row(y) : row, scratch, layout, plan);
        }
        if (layout.orientation == 1) {
            dib.finishRow(y);
        }
        if (progress.step(y + 1)) {
            return false;
        }
    }
    if (layout.orientation != 1) {
        writeOriented(rgb.pixels, rgb.rowBytes, layout.width, layout.height, layout.grey ? 1 : 3, layout.orientation,
                      dib);
    }
    return true;
}

// The size the picture shows upright.
void uprightSize(const Layout& layout, std::int64_t& width, std::int64_t& height)
{
    const bool swapped = swapsAxes(layout.orientation);
    width = swapped ? layout.height : layout.width;
    height = swapped ? layout.width : layout.height;
}

// Reads the file's boxes for the size it announces and makes the bitmap, so that a picture too large is refused
// before anything is decoded.
int prepare(const Libavif& api, const Source& source, Layout& layout, Dib& dib)
{
    Decoder probe(api);
    if (const int read = probe.parse(source.data(), source.size()); read != KW_SPI_SUCCESS) {
        return read;
    }
    layout = layoutOf(probe, {source.data(), source.size()});
    std::int64_t width = 0;
    std::int64_t height = 0;
    uprightSize(layout, width, height);
    return dib.create(width, height, layout.grey ? 8 : 24);
}

// Tags the bitmap with the plan's profile, then gives a grey picture its grey colour table. Returns a kw_spi_result.
int tagAndColour(Dib& dib, const Layout& layout, const ColourPlan& plan)
{
    if (const int tagged = dib.setProfile(plan.tag); tagged != KW_SPI_SUCCESS) {
        return tagged;
    }
    if (layout.grey) {
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            dib.colours()[i] = {level, level, level, 0};
        }
    }
    return KW_SPI_SUCCESS;
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    const Libavif* api = opened<Libavif>();
    if (api == nullptr) {
        return KW_SPI_INTERNAL_ERROR;
    }
    if (const int loaded = source.loadAll(); loaded != KW_SPI_SUCCESS) {
        return loaded;
    }
    Layout layout;
    if (const int prepared = prepare(*api, source, layout, dib); prepared != KW_SPI_SUCCESS) {
        return prepared;
    }
    // libavif decodes on threads of its own and reports nothing while it does: the host hears of the start, then of
    // the rows as they are written, and may stop at each report.
    Progress progress(callback, context, layout.height);
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    // The boxes read again, with libavif limited to the sizes the file declares for the decode.
    Decoder decoder(*api);
    const std::uint32_t limit[2] = {layout.largestWidth, layout.largestHeight};
    if (const int read = decoder.parse(source.data(), source.size(), limit); read != KW_SPI_SUCCESS) {
        return read;
    }
    if (const int decoded = decoder.decodeFirst(); decoded != KW_SPI_SUCCESS) {
        return decoded;
    }
    // The coded picture may differ from what the boxes announced: only the announced one is taken.
    const avifImage& coded = decoder.coded();
    if (coded.width != layout.codedWidth || coded.height != layout.codedHeight || coded.depth != layout.depth ||
        (layout.grey && coded.yuvFormat != AVIF_PIXEL_FORMAT_YUV400)) {
        return KW_SPI_BROKEN_DATA;
    }
    if (layout.crop.width != coded.width || layout.crop.height != coded.height) {
        if (const int cropped = decoder.setCrop(layout.crop); cropped != KW_SPI_SUCCESS) {
            return cropped;
        }
    }
    const avifImage& image = decoder.image();
    const ColourPlan plan = layout.grey ? ColourPlan() : colourPlan(image, {source.data(), source.size()});
    if (const int tagged = tagAndColour(dib, layout, plan); tagged != KW_SPI_SUCCESS) {
        return tagged;
    }
    Pixels pixels;
    if (const int converted = convertPixels(decoder, layout, plan, dib, pixels); converted != KW_SPI_SUCCESS) {
        return converted;
    }
    if (!writeRows(pixels, layout, plan, dib, progress)) {
        return KW_SPI_ABORTED;
    }
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// GetPictureInfo's format part: the upright size and the stored depth, from the file's boxes.
int describe(Source& source, kw_spi_picture_info& info)
{
    const Libavif* api = opened<Libavif>();
    if (api == nullptr) {
        return KW_SPI_INTERNAL_ERROR;
    }
    if (const int loaded = source.loadAll(); loaded != KW_SPI_SUCCESS) {
        return loaded;
    }
    Decoder decoder(*api);
    if (const int read = decoder.parse(source.data(), source.size()); read != KW_SPI_SUCCESS) {
        return read;
    }
    const Layout layout = layoutOf(decoder, {source.data(), source.size()});
    std::int64_t width = 0;
    std::int64_t height = 0;
    uprightSize(layout, width, height);
    info.width = static_cast<std::int32_t>(width);
    info.height = static_cast<std::int32_t>(height);
    const bool grey = decoder.image().yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
    const std::uint32_t channels = (grey ? 1 : 3) + (layout.alpha ? 1 : 0);
    info.colour_depth = static_cast<std::int16_t>(layout.depth * channels);
    return KW_SPI_SUCCESS;
}

const char* title()
{
    return "Kaleidoweaver AVIF reader (libavif " KW_STRINGIFY(AVIF_VERSION_MAJOR) "." KW_STRINGIFY(
        AVIF_VERSION_MINOR) "." KW_STRINGIFY(AVIF_VERSION_PATCH) ")";
}

// One entry per extension: a host matches a file by the last pattern of an entry.
constexpr FilterEntry furtherFilters[] = {{"*.avifs", "AVIF picture sequences"}};
const PictureReader pictureReader = {title, "*.avif", "AVIF pictures", hasSignature, describe, decode, furtherFilters};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)

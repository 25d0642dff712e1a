// SPDX-License-Identifier: GPL-3.0-or-later
// HEIF picture reader over libheif: the primary picture of a HEIC file (or another HEIF one that is not AVIF), cropped,
// turned and mirrored as the file says, alpha composited over white and deeper samples reduced to 8 bits. The colours
// stay as decoded, tagged with the picture's ICC profile or with the profile its nclx code points describe
// (common/PictureColour.h); a deeper picture whose curve is far from sRGB's is converted at its depth to its
// primaries with the sRGB curve, and PQ and HLG pictures are tone-mapped to SDR (common/ToneMap.h). Grey pictures
// without alpha give an 8-bit bitmap with a grey colour table (a grey profile's levels shown in sRGB), all others a
// 24-bit one. The file's structure is checked from its own boxes before libheif reads it (common/IsoBmff.h).
//
// libheif is opened at the first picture (common/LazyLibrary.h): it brings its codecs with it, which a program that
// loads every plug-in at its start should not pay for. Its header is used for the types only.
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/IsoBmff.h"
#include "../common/LazyLibrary.h"
#include "../common/PictureColour.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"
#include "../common/Threads.h"

#include <libheif/heif.h>
#include <libheif/heif_version.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#ifndef KW_LIBHEIF_SONAME
#define KW_LIBHEIF_SONAME "libheif.so.1"
#endif

namespace kw::plugin {
namespace {

// ---- the signature ----------------------------------------------------------------------------------------------

// An ISO base media file starting with its "ftyp" box whose major brand or one of whose compatible brands is a
// HEIC one (of the HEVC-coded pictures this reader is for), or a generic HEIF one when none is AVIF's: AVIF files are
// read by the AVIF reader, which decodes them several times faster.
bool hasSignature(const void* head, std::size_t size)
{
    const FileTypeBrands brands(head, size);
    return brands.contains({"heic", "heix", "hevc", "hevx", "heim", "heis"}) ||
           (brands.contains({"mif1", "msf1"}) && !brands.contains({"avif", "avis"}));
}

// ---- what the file's own boxes say ---------------------------------------------------------------------------

// Bounds on a file's structure, checked from its boxes before libheif reads it: a small file that declares thousands
// of items or tiles keeps libheif busy for seconds (its reading of the boxes takes a time that grows with the square
// of the item count: 3 s for 8192 items), and then decoding them. Cameras write grids of a few hundred tiles (of
// 512 x 512 pixels: 192 for 48 megapixels, 768 for 200) and a few items besides; the bounds leave room for grids of
// 500 megapixels.
constexpr std::uint32_t maxItems = 2560;
constexpr std::uint32_t maxGridTiles = 2048;

// libheif 1.15 does not say whether a picture is stored grey; the codec configuration of the primary item (or of a
// grid's first tile) does: its "av1C" (mono_chrome flag) or "hvcC" (chroma_format_idc 0). Anything else is taken as
// colour.
bool isGreyConfiguration(const std::uint8_t* type, Span body)
{
    if (std::memcmp(type, "av1C", 4) == 0) {
        return body.size >= 3 && (body.data[2] & 0x10) != 0;
    }
    if (std::memcmp(type, "hvcC", 4) == 0) {
        return body.size >= 17 && (body.data[16] & 0x03) == 0;
    }
    return false;
}

bool storedAsGrey(const MetaBox& meta)
{
    for (const unsigned index : meta.propertiesOf(meta.firstSourceOf(meta.primaryItem()))) {
        Span body;
        const std::uint8_t* type = nullptr;
        if (meta.propertyAt(index, body, type) && isGreyConfiguration(type, body)) {
            return true;
        }
    }
    return false;
}

// The file's structure within the bounds above, and a grid primary no larger than the size its "ispe" declares (the
// size the host's memory budget checks): libheif would decode a grid at the size of its own data, whatever the size
// limit (which bounds each side, not the area). Returns a kw_spi_result.
int checkStructure(const MetaBox& meta)
{
    if (meta.itemCount() > maxItems) {
        return KW_SPI_BROKEN_DATA;
    }
    const std::optional<GridLayout> grid = meta.primaryGrid();
    if (!grid) {
        return KW_SPI_SUCCESS;
    }
    Span ispe;
    if (grid->rows * grid->columns > maxGridTiles || !meta.property(meta.primaryItem(), "ispe", ispe) ||
        ispe.size < 12) {
        return KW_SPI_BROKEN_DATA;
    }
    // libheif 1.15 itself writes the "ispe" of a grid it turns by a quarter turn with the sides exchanged: either way
    // round fits.
    const std::uint32_t width = bigEndian32(ispe.data + 4);
    const std::uint32_t height = bigEndian32(ispe.data + 8);
    const bool fits = (grid->outputWidth <= width && grid->outputHeight <= height) ||
                      (grid->outputWidth <= height && grid->outputHeight <= width);
    return fits ? KW_SPI_SUCCESS : KW_SPI_BROKEN_DATA;
}

// ---- libheif, opened at its first use ---------------------------------------------------------------------------

// The libheif functions the reader calls, bound by their names.
struct Libheif : LazyLibrary
{
    Libheif()
        : LazyLibrary(KW_LIBHEIF_SONAME)
    {
    }
    KW_LAZY_FUNCTION(heif_init);
    KW_LAZY_FUNCTION(heif_context_alloc);
    KW_LAZY_FUNCTION(heif_context_free);
    KW_LAZY_FUNCTION(heif_context_read_from_memory_without_copy);
    KW_LAZY_FUNCTION(heif_context_set_maximum_image_size_limit);
    KW_LAZY_FUNCTION(heif_context_set_max_decoding_threads);
    KW_LAZY_FUNCTION(heif_context_get_primary_image_handle);
    KW_LAZY_FUNCTION(heif_image_handle_release);
    KW_LAZY_FUNCTION(heif_image_handle_get_width);
    KW_LAZY_FUNCTION(heif_image_handle_get_height);
    KW_LAZY_FUNCTION(heif_image_handle_get_ispe_width);
    KW_LAZY_FUNCTION(heif_image_handle_get_ispe_height);
    KW_LAZY_FUNCTION(heif_image_handle_has_alpha_channel);
    KW_LAZY_FUNCTION(heif_image_handle_get_luma_bits_per_pixel);
    KW_LAZY_FUNCTION(heif_image_handle_get_color_profile_type);
    KW_LAZY_FUNCTION(heif_image_handle_get_raw_color_profile_size);
    KW_LAZY_FUNCTION(heif_image_handle_get_raw_color_profile);
    KW_LAZY_FUNCTION(heif_image_handle_get_nclx_color_profile);
    KW_LAZY_FUNCTION(heif_nclx_color_profile_free);
    KW_LAZY_FUNCTION(heif_decoding_options_alloc);
    KW_LAZY_FUNCTION(heif_decoding_options_free);
    KW_LAZY_FUNCTION(heif_decode_image);
    KW_LAZY_FUNCTION(heif_image_release);
    KW_LAZY_FUNCTION(heif_image_get_width);
    KW_LAZY_FUNCTION(heif_image_get_height);
    KW_LAZY_FUNCTION(heif_image_get_bits_per_pixel_range);
    KW_LAZY_FUNCTION(heif_image_get_plane_readonly);
#if LIBHEIF_HAVE_VERSION(1, 19, 0)
    KW_LAZY_FUNCTION(heif_context_get_security_limits);
#endif

    // Registers the decoders that libheif may keep as plug-ins of its own, once it is bound; counted, and never
    // undone here.
    bool bind()
    {
        if (!LazyLibrary::bind()) {
            return false;
        }
        heif_init(nullptr);
        return true;
    }
};

// libheif 1.19 and later refuse a file of more items, or a box of more children, than limits of their own (1000 items,
// 100 children) that are tighter than the bounds above, which the reader checks from the file's boxes before libheif
// reads them: those two are raised to the bounds for the context, libheif's other limits stay.
void allowCheckedStructure([[maybe_unused]] const Libheif& api, [[maybe_unused]] heif_context* context)
{
#if LIBHEIF_HAVE_VERSION(1, 19, 0)
    heif_security_limits* limits = api.heif_context_get_security_limits(context);
    if (limits == nullptr) {
        return;
    }
    // 0 is no limit at all.
    for (std::uint32_t* limit : {&limits->max_items, &limits->max_children_per_box}) {
        if (*limit != 0 && *limit < maxItems) {
            *limit = maxItems;
        }
    }
#endif
}

// ---- owners of libheif's objects --------------------------------------------------------------------------------

int resultOf(const heif_error& error)
{
    switch (error.code) {
    case heif_error_Ok:
        return KW_SPI_SUCCESS;
    case heif_error_Memory_allocation_error:
        return KW_SPI_OUT_OF_MEMORY;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
        return KW_SPI_UNKNOWN_FORMAT;
    default:
        return KW_SPI_BROKEN_DATA;
    }
}

// A file read by libheif with its primary picture's handle; releases both. What the file's own boxes say about the
// primary picture is read with it.
class Picture
{
public:
    explicit Picture(const Libheif& api)
        : api_(api)
    {
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture()
    {
        if (handle_ != nullptr) {
            api_.heif_image_handle_release(handle_);
        }
        if (context_ != nullptr) {
            api_.heif_context_free(context_);
        }
    }

    // Reads the data (which must stay in place while the picture lives). Returns a kw_spi_result.
    int read(const std::uint8_t* data, std::size_t size)
    {
        if (!hasSignature(data, size)) {
            return KW_SPI_UNKNOWN_FORMAT;
        }
        const MetaBox meta({data, size});
        if (const int checked = checkStructure(meta); checked != KW_SPI_SUCCESS) {
            return checked;
        }
        context_ = api_.heif_context_alloc();
        if (context_ == nullptr) {
            return KW_SPI_OUT_OF_MEMORY;
        }
        allowCheckedStructure(api_, context_);
        if (const int read = resultOf(api_.heif_context_read_from_memory_without_copy(context_, data, size, nullptr));
            read != KW_SPI_SUCCESS) {
            return read == KW_SPI_UNKNOWN_FORMAT ? read : KW_SPI_BROKEN_DATA;
        }
        if (const int got = resultOf(api_.heif_context_get_primary_image_handle(context_, &handle_));
            got != KW_SPI_SUCCESS) {
            return got;
        }
        // The upright size: libheif gives the size after the file's turns and crops.
        width_ = api_.heif_image_handle_get_width(handle_);
        height_ = api_.heif_image_handle_get_height(handle_);
        if (width_ <= 0 || height_ <= 0) {
            return KW_SPI_BROKEN_DATA;
        }
        grey_ = storedAsGrey(meta);
        const std::optional<ContentLightLevel> level = meta.contentLightLevel();
        const std::optional<MasteringLuminance> mastering = meta.masteringLuminance();
        contentPeak_ = contentPeakOf(level ? level->maxContentLightLevel : 0, mastering ? mastering->maximum : 0);
        limitSides(meta);
        return KW_SPI_SUCCESS;
    }

    // Reads a copy of the data that the picture keeps, so that it may outlive the data it was handed (in the cache).
    int readCopy(const std::uint8_t* data, std::size_t size)
    {
        bytes_.assign(data, data + size);
        return read(bytes_.data(), bytes_.size());
    }
    // Whether the picture was read from a copy of the same bytes.
    bool readFrom(const std::uint8_t* data, std::size_t size) const
    {
        return !bytes_.empty() && bytes_.size() == size && std::memcmp(bytes_.data(), data, size) == 0;
    }
    std::size_t bytesKept() const { return bytes_.size(); }

    const Libheif& api() const { return api_; }
    const heif_image_handle* handle() const { return handle_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool hasAlpha() const { return api_.heif_image_handle_has_alpha_channel(handle_) != 0; }
    bool storedGrey() const { return grey_; }
    // The brightest light of an HDR picture by the file's "clli" or "mdcv" box, in cd/m2; 0 when not given.
    double contentPeak() const { return contentPeak_; }
    int bitDepth() const
    {
        const int bits = api_.heif_image_handle_get_luma_bits_per_pixel(handle_);
        return bits > 0 && bits <= 16 ? bits : 8;
    }
    // A grid's tiles decoded by up to `threads` threads of libheif's own; one thread: on the calling thread.
    void limitThreads(int threads) const
    {
        api_.heif_context_set_max_decoding_threads(context_, threads > 1 ? threads : 0);
    }

private:
    // libheif's limit bounds each side of every picture it decodes for this file, the primary's coded tiles and
    // auxiliary pictures (alpha) included; the area is the plug-in's own check (the decoded picture must have the
    // announced size, and a grid no more than it declares). The coded size is the one before the file's crop
    // ("ispe", not the cropped size announced), and an auxiliary item may be larger than the primary: the largest
    // "ispe" of the file counts. The margin leaves room for a coded picture's padding to whole coding blocks (HEVC's
    // are at most 64 pixels wide), which is cropped away after decoding.
    void limitSides(const MetaBox& meta)
    {
        constexpr int codingPadding = 128;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        meta.largestSpatialExtents(width, height);
        const std::uint32_t coded =
            std::max({width, height, static_cast<std::uint32_t>(api_.heif_image_handle_get_ispe_width(handle_)),
                      static_cast<std::uint32_t>(api_.heif_image_handle_get_ispe_height(handle_)),
                      static_cast<std::uint32_t>(std::max(width_, height_))});
        const int limit = static_cast<int>(std::min<std::uint32_t>(coded, INT32_MAX - codingPadding)) + codingPadding;
        api_.heif_context_set_maximum_image_size_limit(context_, limit);
    }

    const Libheif& api_;
    heif_context* context_ = nullptr;
    heif_image_handle* handle_ = nullptr;
    std::vector<std::uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    bool grey_ = false;
    double contentPeak_ = 0;
};

// Files read for GetPictureInfo, kept for the GetPicture that usually follows (a host checks the declared size
// against its memory budget first), so that the two share one reading of the file by libheif: the last few of them,
// up to a total size. A decode takes its file out, so that no two calls ever use one libheif context at once;
// the plug-ins may be called from several threads. The files are told apart by their bytes.
class ReadCache
{
public:
    void keep(std::unique_ptr<Picture> picture)
    {
        const std::lock_guard lock(mutex_);
        kept_ += picture->bytesKept();
        pictures_.push_back(std::move(picture));
        while (pictures_.size() > maxPictures || kept_ > maxBytes) {
            kept_ -= pictures_.front()->bytesKept();
            pictures_.erase(pictures_.begin());
        }
    }

    // The picture read from the same bytes, taken out of the cache; null when there is none.
    std::unique_ptr<Picture> take(const std::uint8_t* data, std::size_t size)
    {
        const std::lock_guard lock(mutex_);
        for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
            if ((*it)->readFrom(data, size)) {
                std::unique_ptr<Picture> picture = std::move(*it);
                pictures_.erase(it);
                kept_ -= picture->bytesKept();
                return picture;
            }
        }
        return nullptr;
    }

private:
    static constexpr std::size_t maxPictures = 4;
    static constexpr std::size_t maxBytes = std::size_t{64} << 20;

    std::mutex mutex_;
    std::vector<std::unique_ptr<Picture>> pictures_;
    std::size_t kept_ = 0;
};

// The cache, made after libheif is bound (so that it goes before libheif's own objects when the plug-in is unloaded).
ReadCache& readCache()
{
    static ReadCache cache;
    return cache;
}

struct ImageReleaser
{
    const Libheif* api;
    void operator()(heif_image* image) const { api->heif_image_release(image); }
};
using Image = std::unique_ptr<heif_image, ImageReleaser>;

struct OptionsReleaser
{
    const Libheif* api;
    void operator()(heif_decoding_options* options) const { api->heif_decoding_options_free(options); }
};

struct NclxReleaser
{
    const Libheif* api;
    void operator()(heif_color_profile_nclx* nclx) const { api->heif_nclx_color_profile_free(nclx); }
};

// ---- colour -----------------------------------------------------------------------------------------------------

// The ICC profile the file gives the primary picture ("colr" of type "prof" or "rICC"); empty when it has none.
ProfileBytes embeddedProfile(const Picture& picture)
{
    const Libheif& api = picture.api();
    const heif_image_handle* handle = picture.handle();
    const heif_color_profile_type type = api.heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) {
        return {};
    }
    ProfileBytes profile(api.heif_image_handle_get_raw_color_profile_size(handle));
    if (profile.empty() || api.heif_image_handle_get_raw_color_profile(handle, profile.data()).code != 0) {
        return {};
    }
    return profile;
}

// What the picture's colour description asks for (common/PictureColour.h): its ICC profile kept, or the profile its
// nclx code points describe; a deep picture with a curve far from sRGB's converted at its depth, a PQ or HLG one
// tone-mapped, whose brightest light the file's "clli" or "mdcv" box gives.
ColourPlan colourPlan(const Picture& picture)
{
    const Libheif& api = picture.api();
    const heif_image_handle* handle = picture.handle();
    if (const ProfileBytes profile = embeddedProfile(picture); !profile.empty()) {
        return planForProfile(profile, picture.bitDepth());
    }
    if (api.heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_nclx) {
        return {};
    }
    heif_color_profile_nclx* found = nullptr;
    const heif_error error = api.heif_image_handle_get_nclx_color_profile(handle, &found);
    // libheif may hand over a record along with an error (primaries it does not know): it is freed either way.
    const std::unique_ptr<heif_color_profile_nclx, NclxReleaser> nclx(found, NclxReleaser{&api});
    if (error.code != heif_error_Ok || !nclx) {
        return {};
    }
    return planForCodePoints(nclx->color_primaries, nclx->transfer_characteristics, picture.bitDepth(),
                             picture.contentPeak());
}

// ---- decoding ---------------------------------------------------------------------------------------------------

// Samples of more than 8 bits (16-bit little-endian words of `bits` significant bits) reduced to 8, rounded.
void reduceRow(const std::uint8_t* in, std::uint8_t* out, std::int64_t samples, int bits)
{
    const std::uint32_t max = (std::uint32_t{1} << bits) - 1;
    for (std::int64_t i = 0; i < samples; ++i, in += 2) {
        const std::uint32_t v = std::min<std::uint32_t>(std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8), max);
        out[i] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
}

// How the decoded picture's rows are laid out.
struct Layout
{
    bool alpha = false;
    bool grey = false; // stored grey (never with alpha): into an 8-bit bitmap
    int bits = 8;      // significant bits of a sample; more than 8: two bytes each
};

// Rows of the conversions of a row, kept from one row to the next.
struct RowScratch
{
    std::vector<std::uint16_t> wide;     // 16-bit samples for the plan's conversion
    std::vector<std::uint8_t> converted; // 8-bit R,G,B(,A)
    std::vector<std::uint8_t> plan;      // what ColourPlan::convert needs
};

// Samples of `bits` (8: bytes; more: 16-bit little-endian words) scaled to 16 bits (0..65535), rounded.
void widenRow(const std::uint8_t* in, std::uint16_t* out, std::int64_t samples, int bits)
{
    const std::uint32_t max = (std::uint32_t{1} << bits) - 1;
    for (std::int64_t i = 0; i < samples; ++i) {
        const std::uint32_t v =
            bits > 8 ? std::min<std::uint32_t>(in[i * 2] | (std::uint32_t{in[i * 2 + 1]} << 8), max) : in[i];
        out[i] = static_cast<std::uint16_t>((v * 65535 + max / 2) / max);
    }
}

// One decoded row into the bitmap's row `y`: through the colour plan's conversion or reduced to 8 bits; grey as
// indices of the grey colour table, composited over white, as B,G,R.
void writeRow(const std::uint8_t* row, std::int64_t y, const Layout& layout, const ColourPlan& plan,
              RowScratch& scratch, Dib& dib)
{
    const std::int64_t width = dib.width();
    const int channels = layout.alpha ? 4 : 3;
    const auto samples = static_cast<std::size_t>(width * channels);
    scratch.converted.resize(samples);
    if (plan.converts()) {
        scratch.wide.resize(samples);
        widenRow(row, scratch.wide.data(), width * channels, layout.bits);
        plan.convert(scratch.wide.data(), channels, scratch.converted.data(), width, scratch.plan);
        row = scratch.converted.data();
    } else if (layout.bits > 8) {
        reduceRow(row, scratch.converted.data(), width * channels, layout.bits);
        row = scratch.converted.data();
    }
    std::uint8_t* out = dib.row(y);
    if (layout.grey) {
        // R = G = B: the grey level indexes the grey colour table.
        for (std::int64_t x = 0; x < width; ++x) {
            out[x] = row[x * 3];
        }
    } else if (layout.alpha) {
        compositeRowToBgr(row, out, width, true);
    } else {
        std::memcpy(out, row, static_cast<std::size_t>(width) * 3);
        swapRedBlue(out, width);
    }
}

// Writes the decoded rows into the bitmap, reporting progress by rows; false when the host asked to stop.
bool writeRows(const std::uint8_t* plane, std::int64_t stride, const Layout& layout, const ColourPlan& plan, Dib& dib,
               Progress& progress)
{
    RowScratch scratch;
    for (std::int64_t y = 0; y < dib.height(); ++y) {
        writeRow(plane + y * stride, y, layout, plan, scratch, dib);
        dib.finishRow(y);
        if (progress.step(y + 1)) {
            return false;
        }
    }
    return true;
}

// The bitmap for the picture, tagged with the plan's profile; a grey one with its grey colour table, the levels of a
// grey ICC profile shown in sRGB. Returns a kw_spi_result.
int makeBitmap(const Picture& picture, const Layout& layout, const ColourPlan& plan, Dib& dib)
{
    if (const int created = dib.create(picture.width(), picture.height(), layout.grey ? 8 : 24);
        created != KW_SPI_SUCCESS) {
        return created;
    }
    if (!layout.grey) {
        return dib.setProfile(plan.tag);
    }
    const ProfileBytes profile = embeddedProfile(picture);
    const std::vector<std::uint8_t> levels =
        kindOf(profile) == ProfileKind::Grey ? greyLevelsToSrgb(profile, 8) : std::vector<std::uint8_t>();
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t level = levels.empty() ? static_cast<std::uint8_t>(i) : levels[static_cast<std::size_t>(i)];
        dib.colours()[i] = {level, level, level, 0};
    }
    return KW_SPI_SUCCESS;
}

// Decodes the primary picture as interleaved R,G,B(,A), grey ones too (libheif expands a limited range): 8-bit
// samples, or 16-bit words for deeper pictures.
int decodeImage(const Picture& picture, const Layout& layout, Image& image)
{
    const Libheif& api = picture.api();
    const std::unique_ptr<heif_decoding_options, OptionsReleaser> options(api.heif_decoding_options_alloc(),
                                                                          OptionsReleaser{&api});
    if (!options) {
        return KW_SPI_OUT_OF_MEMORY;
    }
    options->ignore_transformations = 0;
    heif_chroma chroma = layout.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    if (layout.bits > 8) {
        chroma = layout.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
    }
    picture.limitThreads(decodeThreads());
    heif_image* decoded = nullptr;
    const heif_error error =
        api.heif_decode_image(picture.handle(), &decoded, heif_colorspace_RGB, chroma, options.get());
    image = Image(decoded, ImageReleaser{&api});
    if (error.code != heif_error_Ok) {
        return error.code == heif_error_Memory_allocation_error ? KW_SPI_OUT_OF_MEMORY : KW_SPI_BROKEN_DATA;
    }
    if (!image || api.heif_image_get_width(decoded, heif_channel_interleaved) != picture.width() ||
        api.heif_image_get_height(decoded, heif_channel_interleaved) != picture.height()) {
        return KW_SPI_BROKEN_DATA;
    }
    return KW_SPI_SUCCESS;
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    const Libheif* api = opened<Libheif>();
    if (api == nullptr) {
        return KW_SPI_INTERNAL_ERROR;
    }
    if (const int loaded = source.loadAll(); loaded != KW_SPI_SUCCESS) {
        return loaded;
    }
    std::unique_ptr<Picture> kept = readCache().take(source.data(), source.size());
    if (!kept) {
        kept = std::make_unique<Picture>(*api);
        if (const int read = kept->read(source.data(), source.size()); read != KW_SPI_SUCCESS) {
            return read;
        }
    }
    const Picture& picture = *kept;
    const bool alpha = picture.hasAlpha();
    const Layout layout = {alpha, !alpha && picture.storedGrey(), picture.bitDepth()};
    const ColourPlan plan = layout.grey ? ColourPlan() : colourPlan(picture);
    if (const int made = makeBitmap(picture, layout, plan, dib); made != KW_SPI_SUCCESS) {
        return made;
    }
    // libheif decodes on threads of its own and reports nothing while it does: the host hears of the start, then of
    // the rows as they are written, and may stop at each report.
    Progress progress(callback, context, picture.height());
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    Image image(nullptr, ImageReleaser{api});
    if (const int decoded = decodeImage(picture, layout, image); decoded != KW_SPI_SUCCESS) {
        return decoded;
    }
    int stride = 0;
    const std::uint8_t* plane = api->heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int bits = api->heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    if (plane == nullptr || bits != (layout.bits > 8 ? layout.bits : 8)) {
        return KW_SPI_BROKEN_DATA;
    }
    if (!writeRows(plane, stride, layout, plan, dib, progress)) {
        return KW_SPI_ABORTED;
    }
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// GetPictureInfo's format part: the upright size and the stored depth, from libheif's reading of the file.
int describe(Source& source, kw_spi_picture_info& info)
{
    const Libheif* api = opened<Libheif>();
    if (api == nullptr) {
        return KW_SPI_INTERNAL_ERROR;
    }
    if (const int loaded = source.loadAll(); loaded != KW_SPI_SUCCESS) {
        return loaded;
    }
    std::unique_ptr<Picture> picture = readCache().take(source.data(), source.size());
    if (!picture) {
        picture = std::make_unique<Picture>(*api);
        if (const int read = picture->readCopy(source.data(), source.size()); read != KW_SPI_SUCCESS) {
            return read;
        }
    }
    info.width = picture->width();
    info.height = picture->height();
    const int channels = picture->hasAlpha() ? 4 : picture->storedGrey() ? 1 : 3;
    info.colour_depth = static_cast<std::int16_t>(picture->bitDepth() * channels);
    readCache().keep(std::move(picture));
    return KW_SPI_SUCCESS;
}

const char* title()
{
    return "Kaleidoweaver HEIF reader (libheif " LIBHEIF_VERSION ")";
}

// One entry per extension: a host matches a file by the last pattern of an entry.
constexpr FilterEntry furtherFilters[] = {{"*.heif", "HEIF pictures"}, {"*.hif", "HEIF pictures"}};
const PictureReader pictureReader = {title, "*.heic", "HEIC pictures", hasSignature, describe, decode, furtherFilters};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)

// SPDX-License-Identifier: GPL-3.0-or-later
// HEIF picture reader over libheif: the primary picture of a HEIC file (or another HEIF one that is not AVIF), turned
// and mirrored as the file says, alpha composited over white and deeper samples reduced to 8 bits. Pictures tagged with
// an ICC profile, or with colour primaries other than sRGB's, are converted to sRGB. Grey pictures without alpha give
// an 8-bit bitmap with a grey colour table, all others a 24-bit one.
//
// libheif is opened at the first picture (common/LazyLibrary.h): it brings its codecs with it, which a program that
// loads every plug-in at its start should not pay for. Its header is used for the types only.
#include "../common/ColourProfile.h"
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/IsoBmff.h"
#include "../common/LazyLibrary.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"

#include <libheif/heif.h>
#include <libheif/heif_version.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// ---- grey pictures ------------------------------------------------------------------------------------------

// libheif 1.15 does not say whether a picture is stored grey; the codec configuration of the primary item does. The
// boxes are walked by hand: "meta" (pitm: the primary item; iprp/ipco: the properties; iprp/ipma: which item has
// which; iref: the first tile of a grid), then the item's "av1C" (its mono_chrome flag) or "hvcC" (chroma_format_idc
// 0). Anything else is taken as colour.
struct Span
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The body of the `index`-th (from 0) sibling box in `area`, or of the first of `type` when `type` is given; its
// type in `found`. False when there is none or a box is cut.
bool findBox(Span area, const char* type, std::size_t index, Span& body, const std::uint8_t** found = nullptr)
{
    std::size_t at = 0;
    for (std::size_t n = 0; area.size - at >= 8; ++n) {
        const std::uint8_t* box = area.data + at;
        std::uint64_t size = bigEndian32(box);
        std::size_t header = 8;
        if (size == 1 && area.size - at >= 16) {
            size = (std::uint64_t{bigEndian32(box + 8)} << 32) | bigEndian32(box + 12);
            header = 16;
        } else if (size == 0) {
            size = area.size - at;
        }
        if (size < header || size > area.size - at) {
            return false;
        }
        if (type != nullptr ? std::memcmp(box + 4, type, 4) == 0 : n == index) {
            body = {box + header, static_cast<std::size_t>(size) - header};
            if (found != nullptr) {
                *found = box + 4;
            }
            return true;
        }
        at += static_cast<std::size_t>(size);
    }
    return false;
}

// The property indices (from 1) the "ipma" body lists for `item`.
std::vector<unsigned> propertiesOf(Span ipma, std::uint32_t item)
{
    if (ipma.size < 8) {
        return {};
    }
    const bool longIds = ipma.data[0] >= 1;
    const bool longIndices = (ipma.data[3] & 1) != 0;
    const std::uint32_t entries = bigEndian32(ipma.data + 4);
    std::size_t at = 8;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::size_t idSize = longIds ? 4 : 2;
        if (ipma.size - at < idSize + 1) {
            return {};
        }
        const std::uint32_t id = longIds ? bigEndian32(ipma.data + at) : bigEndian16(ipma.data + at);
        const std::size_t count = ipma.data[at + idSize];
        at += idSize + 1;
        const std::size_t entrySize = longIndices ? 2 : 1;
        if (ipma.size - at < count * entrySize) {
            return {};
        }
        if (id == item) {
            std::vector<unsigned> indices;
            for (std::size_t i = 0; i < count; ++i, at += entrySize) {
                indices.push_back(longIndices ? ((ipma.data[at] & 0x7F) << 8) | ipma.data[at + 1]
                                              : ipma.data[at] & 0x7F);
            }
            return indices;
        }
        at += count * entrySize;
    }
    return {};
}

// The first item a derived item (a grid, say) is made from, by the "dimg" references of the "iref" body; `item`
// itself when it has none.
std::uint32_t firstSourceOf(Span iref, std::uint32_t item)
{
    if (iref.size < 4) {
        return item;
    }
    const std::size_t idSize = iref.data[0] == 0 ? 2 : 4;
    const auto id = [idSize](const std::uint8_t* at) { return idSize == 2 ? bigEndian16(at) : bigEndian32(at); };
    const Span references = {iref.data + 4, iref.size - 4};
    Span reference;
    const std::uint8_t* type = nullptr;
    for (std::size_t n = 0; findBox(references, nullptr, n, reference, &type); ++n) {
        // from_item_ID, reference_count (16 bits), then the items referred to.
        if (std::memcmp(type, "dimg", 4) == 0 && reference.size >= idSize * 2 + 2 && id(reference.data) == item) {
            return id(reference.data + idSize + 2);
        }
    }
    return item;
}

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

// Whether the file's primary picture is coded as grey (one channel).
bool storedAsGrey(const std::uint8_t* data, std::size_t size)
{
    Span meta;
    Span pitm;
    Span iprp;
    Span ipco;
    Span ipma;
    if (!findBox({data, size}, "meta", 0, meta) || meta.size < 4 ||
        !findBox({meta.data + 4, meta.size - 4}, "pitm", 0, pitm) || pitm.size < 6 ||
        !findBox({meta.data + 4, meta.size - 4}, "iprp", 0, iprp) || !findBox(iprp, "ipco", 0, ipco) ||
        !findBox(iprp, "ipma", 0, ipma)) {
        return false;
    }
    std::uint32_t primary =
        pitm.data[0] == 0 ? bigEndian16(pitm.data + 4) : (pitm.size >= 8 ? bigEndian32(pitm.data + 4) : 0);
    Span iref;
    if (findBox({meta.data + 4, meta.size - 4}, "iref", 0, iref)) {
        primary = firstSourceOf(iref, primary);
    }
    for (const unsigned index : propertiesOf(ipma, primary)) {
        Span body;
        const std::uint8_t* type = nullptr;
        if (index > 0 && findBox(ipco, nullptr, index - 1, body, &type) && isGreyConfiguration(type, body)) {
            return true;
        }
    }
    return false;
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
    KW_LAZY_FUNCTION(heif_context_get_primary_image_handle);
    KW_LAZY_FUNCTION(heif_image_handle_release);
    KW_LAZY_FUNCTION(heif_image_handle_get_width);
    KW_LAZY_FUNCTION(heif_image_handle_get_height);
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

// A file read by libheif with its primary picture's handle; releases both.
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
        context_ = api_.heif_context_alloc();
        if (context_ == nullptr) {
            return KW_SPI_OUT_OF_MEMORY;
        }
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
        // The size announced is what the host's memory budget checks: a derived picture (an overlay's canvas, a
        // grid) that claims far more when it is decoded is refused by libheif instead of allocated. The margin
        // leaves room for a coded picture's padding to whole coding blocks (HEVC's are at most 64 pixels wide),
        // which is cropped away after decoding.
        constexpr int codingPadding = 128;
        api_.heif_context_set_maximum_image_size_limit(context_, std::max(width_, height_) + codingPadding);
        return KW_SPI_SUCCESS;
    }

    const Libheif& api() const { return api_; }
    const heif_image_handle* handle() const { return handle_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool hasAlpha() const { return api_.heif_image_handle_has_alpha_channel(handle_) != 0; }
    int bitDepth() const
    {
        const int bits = api_.heif_image_handle_get_luma_bits_per_pixel(handle_);
        return bits > 0 && bits <= 16 ? bits : 8;
    }

private:
    const Libheif& api_;
    heif_context* context_ = nullptr;
    heif_image_handle* handle_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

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

// An ICC profile for nclx colour primaries other than sRGB's (Display P3, BT.2020 ...) with the sRGB tone curve.
// Empty for sRGB's own or unspecified primaries.
std::vector<std::uint8_t> profileForPrimaries(const heif_color_profile_nclx& nclx)
{
    if (nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
        nclx.color_primaries == heif_color_primaries_unspecified) {
        return {};
    }
    return kw::plugin::profileForPrimaries(
        {nclx.color_primary_red_x, nclx.color_primary_red_y, nclx.color_primary_green_x, nclx.color_primary_green_y,
         nclx.color_primary_blue_x, nclx.color_primary_blue_y, nclx.color_primary_white_x, nclx.color_primary_white_y});
}

// The conversion to sRGB the picture's colour description asks for (inactive when none is needed).
SrgbConversion conversionFor(const Picture& picture, SrgbConversion::Layout layout)
{
    const Libheif& api = picture.api();
    const heif_image_handle* handle = picture.handle();
    std::vector<std::uint8_t> profile;
    const heif_color_profile_type type = api.heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        profile.resize(api.heif_image_handle_get_raw_color_profile_size(handle));
        if (profile.empty() || api.heif_image_handle_get_raw_color_profile(handle, profile.data()).code != 0) {
            return {};
        }
    } else if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* found = nullptr;
        const heif_error error = api.heif_image_handle_get_nclx_color_profile(handle, &found);
        // libheif may hand over a record along with an error (primaries it does not know): it is freed either way.
        const std::unique_ptr<heif_color_profile_nclx, NclxReleaser> nclx(found, NclxReleaser{&api});
        if (error.code != heif_error_Ok || !nclx) {
            return {};
        }
        profile = profileForPrimaries(*nclx);
    }
    return SrgbConversion::fromIcc(profile.data(), profile.size(), layout);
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

// One decoded row into the bitmap's row `y`: reduced to 8 bits; grey as indices of the grey colour table, colour
// converted to sRGB, composited over white, as B,G,R. `scratch` holds a row of 8-bit samples.
void writeRow(const std::uint8_t* row, std::int64_t y, const Layout& layout, const SrgbConversion& conversion,
              std::uint8_t* scratch, Dib& dib)
{
    const std::int64_t width = dib.width();
    if (layout.bits > 8) {
        reduceRow(row, scratch, width * (layout.alpha ? 4 : 3), layout.bits);
        row = scratch;
    }
    if (layout.grey) {
        // R = G = B: the grey level indexes the grey colour table.
        std::uint8_t* out = dib.row(y);
        for (std::int64_t x = 0; x < width; ++x) {
            out[x] = row[x * 3];
        }
    } else if (layout.alpha) {
        conversion.convert(row, scratch, width);
        compositeRowToBgr(scratch, dib.row(y), width, true);
    } else {
        conversion.convert(row, dib.row(y), width);
        swapRedBlue(dib.row(y), width);
    }
}

// Writes the decoded rows into the bitmap, reporting progress by rows; false when the host asked to stop.
bool writeRows(const std::uint8_t* plane, std::int64_t stride, const Layout& layout, const SrgbConversion& conversion,
               Dib& dib, Progress& progress)
{
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(dib.width() * 4));
    for (std::int64_t y = 0; y < dib.height(); ++y) {
        writeRow(plane + y * stride, y, layout, conversion, scratch.data(), dib);
        dib.clearPadding(y);
        if (progress.step(y + 1)) {
            return false;
        }
    }
    return true;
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
    Picture picture(*api);
    if (const int read = picture.read(source.data(), source.size()); read != KW_SPI_SUCCESS) {
        return read;
    }
    const bool alpha = picture.hasAlpha();
    const Layout layout = {alpha, !alpha && storedAsGrey(source.data(), source.size()), picture.bitDepth()};
    if (const int created = dib.create(picture.width(), picture.height(), layout.grey ? 8 : 24);
        created != KW_SPI_SUCCESS) {
        return created;
    }
    if (layout.grey) {
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            dib.colours()[i] = {level, level, level, 0};
        }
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
    const SrgbConversion conversion =
        conversionFor(picture, layout.alpha ? SrgbConversion::Layout::Rgba : SrgbConversion::Layout::Rgb);
    if (!writeRows(plane, stride, layout, conversion, dib, progress)) {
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
    Picture picture(*api);
    if (const int read = picture.read(source.data(), source.size()); read != KW_SPI_SUCCESS) {
        return read;
    }
    info.width = picture.width();
    info.height = picture.height();
    const bool alpha = picture.hasAlpha();
    const int channels = alpha ? 4 : storedAsGrey(source.data(), source.size()) ? 1 : 3;
    info.colour_depth = static_cast<std::int16_t>(picture.bitDepth() * channels);
    return KW_SPI_SUCCESS;
}

const char* title()
{
    return "Kaleidoweaver HEIF reader (libheif " LIBHEIF_VERSION ")";
}

const PictureReader pictureReader = {title, "*.heic;*.heif;*.hif", "HEIF pictures", hasSignature, describe, decode};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)

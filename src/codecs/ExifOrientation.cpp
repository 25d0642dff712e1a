// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExifOrientation.h"

#include "imaging/SamplePlan.h"
#include "util/LazyLibrary.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace kw {

namespace {

// The payload of the first APP1 segment that holds EXIF ("Exif\0\0" and the TIFF block), found by
// walking the markers before the first scan; {nullptr, 0} when there is none.
std::pair<const std::uint8_t*, std::size_t> FindExifSegment(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return {nullptr, 0};
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return {nullptr, 0};
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image: no EXIF before the pixels
            return {nullptr, 0};
        const std::size_t length = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            return {nullptr, 0};
        const std::uint8_t* payload = data + at + 4;
        const std::size_t payloadSize = length - 2;
        if (marker == 0xE1 && payloadSize >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0)
            return {payload, payloadSize};
        at += 2 + length;
    }
    return {nullptr, 0};
}

// libexif, opened at the first picture that carries EXIF data.
struct Exif : LazyLibrary
{
    Exif()
        : LazyLibrary(KW_LIBEXIF_SONAME)
    {
    }
    KW_LAZY_FUNCTION(exif_data_new_from_data);
    KW_LAZY_FUNCTION(exif_data_unref);
    KW_LAZY_FUNCTION(exif_content_get_entry);
    KW_LAZY_FUNCTION(exif_data_get_byte_order);
    KW_LAZY_FUNCTION(exif_get_short);
};

struct ExifDataFree
{
    void operator()(ExifData* data) const { Opened<Exif>()->exif_data_unref(data); }
};

std::vector<int> Identity(int n)
{
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

std::vector<int> Reversed(int n)
{
    std::vector<int> v = Identity(n);
    std::reverse(v.begin(), v.end());
    return v;
}

} // namespace

int JpegExifOrientation(const std::uint8_t* data, std::size_t size)
{
    const auto [segment, length] = FindExifSegment(data, size);
    // Without libexif (a broken installation) the orientation is unknown: the picture stays as stored.
    const Exif* library = segment ? Opened<Exif>() : nullptr;
    if (!library)
        return 1;
    const std::unique_ptr<ExifData, ExifDataFree> exif(
        library->exif_data_new_from_data(segment, static_cast<unsigned int>(std::min<std::size_t>(length, 0xFFFF))));
    if (!exif)
        return 1;
    ExifEntry* entry = library->exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2 || !entry->data)
        return 1;
    const int orientation = library->exif_get_short(entry->data, library->exif_data_get_byte_order(exif.get()));
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

void ApplyExifOrientation(TABitmap& picture, int orientation)
{
    if (orientation < 2 || orientation > 8 || picture.Empty())
        return;
    const int w = picture.Width(), h = picture.Height();
    // Output (x, y) shows stored (alongX[x], alongY[y]), or for the turned kinds stored
    // (alongY[y], alongX[x]) with the output h x w.
    AxisMaps maps;
    switch (orientation) {
    case 2:
        maps = {false, Reversed(w), Identity(h)};
        break;
    case 3:
        maps = {false, Reversed(w), Reversed(h)};
        break;
    case 4:
        maps = {false, Identity(w), Reversed(h)};
        break;
    case 5:
        maps = {true, Identity(h), Identity(w)};
        break;
    case 6:
        maps = {true, Reversed(h), Identity(w)};
        break;
    case 7:
        maps = {true, Reversed(h), Reversed(w)};
        break;
    default: // 8
        maps = {true, Identity(h), Reversed(w)};
        break;
    }
    TABitmap upright;
    upright.Reshape(maps.Width(), maps.Height());
    upright.SetProfile(picture.Profile());
    SamplePlan(picture, SourceMapping{}, maps).Render(upright);
    picture = std::move(upright);
}

} // namespace kw

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SPIGraphic.h"

#include "DibLayout.h"
#include "SPICollection.h"
#include "codecs/BmpReader.h"
#include "codecs/LittleEndian.h"
#include "platform/PictureFormats.h"
#include "platform/Streams.h"
#include "util/FileBytes.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kw {

namespace {

// Loads pictures through plug-ins and turns them into bitmaps. TSPIGraphic keeps the decoding
// source with its header and pixel blocks and works out sizes and palette from them when first
// asked; Release drops both the source and those cached values. TSPIBitmap tries a TSPIGraphic and
// the plain bitmap reader in turn and takes over the pixels of the one that succeeds. Blocks
// become a bitmap directly, while other picture kinds read them back from a bitmap file written to
// memory. A static object offers TSPIBitmap for plug-in extensions while the program runs.
const char kCouldNotDecode[] = "Susie Plugins could not decode";

// The failure of a decode, with the plug-ins' reason where their results gave one.
std::string CouldNotDecode(int result)
{
    switch (result) {
    case KW_SPI_OUT_OF_MEMORY:
        return std::string(kCouldNotDecode) + ": out of memory";
    case KW_SPI_BROKEN_DATA:
        return std::string(kCouldNotDecode) + ": broken data";
    case KW_SPI_FILE_READ_ERROR:
        return std::string(kCouldNotDecode) + ": read error";
    default:
        return kCouldNotDecode;
    }
}

template <typename T> std::unique_ptr<TGraphic> Make()
{
    return std::make_unique<T>();
}

// The program's start sets the kind offered for plug-in extensions; its end takes that kind's rows
// out of the registry. The registry is made first so that it outlives this object.
struct SPIBmpUnit
{
    SPIBmpUnit()
    {
        PictureFormatRegistry::Instance();
        // Only the address of the kind is taken, so it does not matter that the object is defined
        // further down.
        TSPIs::SetDefaultGraphicClass(&kSPIBitmapClass);
    }
    ~SPIBmpUnit() { PictureFormatRegistry::Instance().UnregisterClass(&kSPIBitmapClass); }
    SPIBmpUnit(const SPIBmpUnit&) = delete;
    SPIBmpUnit& operator=(const SPIBmpUnit&) = delete;
};
const SPIBmpUnit g_unit;

} // namespace

// A reference to this symbol makes the linker take this object file from a static library, and
// with it g_unit, whose constructor sets the default kind.
extern "C" int kw_spi_bmp_unit()
{
    return 1;
}

const TGraphicClass kSPIGraphicClass{"TSPIGraphic", &Make<TSPIGraphic>};
const TGraphicClass kSPIBitmapClass{"TSPIBitmap", &Make<TSPIBitmap>};

// ---- TSPIGraphic ----

TSPIGraphic::TSPIGraphic() = default;

TSPIGraphic::~TSPIGraphic()
{
    Release();
}

void TSPIGraphic::LoadFromFile(const std::string& path)
{
    // The old picture goes first, so a failed load leaves this object empty and not with the
    // previous picture.
    Release();
    m_source = std::make_unique<TInSPIAbleFromFile>(*this, path);
    DecodeSource();
}

void TSPIGraphic::LoadFromStream(TStream& stream)
{
    LoadFromStreamWithName(stream, std::string());
}

void TSPIGraphic::LoadFromStreamWithName(TStream& stream, const std::string& name)
{
    Release();
    m_source = std::make_unique<TInSPIAbleFromStream>(*this, stream, name);
    DecodeSource();
}

void TSPIGraphic::DecodeSource()
{
    try {
        m_source->OnProgress = OnProgress;
        m_source->Decode();
        // A source that is still empty after Decode has failed. The tests run from the most
        // specific reason to the least: a refusal for size, which has its own exception type, the
        // plug-in's own words, the helper's failure, and last the result code.
        if (m_source->IsEmpty() && !m_source->Refusal().empty())
            throw ESPIPictureTooLarge(m_source->Refusal());
        if (m_source->IsEmpty() && !m_source->PluginReason().empty())
            throw EInvalidGraphic(std::string(kCouldNotDecode) + ": " + m_source->PluginReason());
        // The helper's text is used only when no plug-in left a result code; a code such as
        // KW_SPI_BROKEN_DATA takes precedence.
        if (m_source->IsEmpty() && m_source->FailureResult() == 0 && !m_source->HelperFailure().empty())
            throw EInvalidGraphic(std::string(kCouldNotDecode) + ": " + m_source->HelperFailure());
        if (m_source->IsEmpty())
            throw EInvalidGraphic(CouldNotDecode(m_source->FailureResult()));
    } catch (...) {
        // Drops the source and its blocks before the exception leaves, so Changed() is reached
        // only with a decoded picture.
        Release();
        throw;
    }
    Changed();
}

void TSPIGraphic::Release()
{
    // Width, height and the other cached numbers keep their old values here; the cleared flag
    // makes the next getter compute them anew. Pointers returned by Palette() are no longer valid
    // after this.
    m_source.reset();
    m_palette.reset();
    m_infoValid = false;
}

bool TSPIGraphic::Empty() const
{
    return !m_source || m_source->IsEmpty();
}

void TSPIGraphic::UpdateInfo() const
{
    if (m_infoValid)
        return;
    DibLayout layout;
    // Blocks that fail the check are treated like no picture. The zeros are cached too, so the
    // check is not repeated until Release clears the flag.
    if (Empty() || !CheckDibBlocks(m_source->InfoHandle(), m_source->BitsHandle(), &layout)) {
        m_width = m_height = 0;
        m_infoSize = m_imageSize = m_colorCount = 0;
        m_profileOffset = m_profileSize = 0;
        m_bitCount = 0;
        m_copyPaletteOnAssign = false;
        m_palette.reset();
        m_infoValid = true;
        return;
    }
    m_width = layout.width;
    m_height = layout.height;
    m_bitCount = layout.bitCount;
    m_colorCount = layout.colorCount;
    m_infoSize = layout.infoSize;
    m_imageSize = layout.imageSize;
    m_profileOffset = layout.profileOffset;
    m_profileSize = layout.profileSize;
    m_copyPaletteOnAssign = layout.bitCount == 4;

    // The colour table follows the header; its entries are stored blue, green, red, reserved.
    const std::uint8_t* table = m_source->LockInfo() + (layout.infoSize - 4 * layout.colorCount);
    // The table is located from the end of header plus table, whatever the header's length: with
    // an infoSize of 104 and 16 colours it starts at 104 - 64 = 40.
    auto palette = std::make_unique<TLogPalette>();
    palette->entries.resize(layout.colorCount);
    // Stored bytes 1, 2, 3 become red 3, green 2, blue 1; the fourth is set to 0 whatever the
    // block holds.
    for (std::uint32_t n = 0; n < layout.colorCount; ++n)
        palette->entries[n] = {table[4 * n + 2], table[4 * n + 1], table[4 * n], 0};
    // The palette and the flag are set last, so if allocating the entries throws, the next call
    // computes everything again.
    m_palette = std::move(palette);
    m_infoValid = true;
}

int TSPIGraphic::Width() const
{
    UpdateInfo();
    return m_width;
}

int TSPIGraphic::Height() const
{
    UpdateInfo();
    return m_height;
}

// The palette stays owned by this object. It is null without a picture and has no entries for a
// picture without a colour table.
const TLogPalette* TSPIGraphic::Palette() const
{
    UpdateInfo();
    return m_palette.get();
}

bool TSPIGraphic::NeedsPaletteCopy() const
{
    UpdateInfo();
    return m_copyPaletteOnAssign;
}

std::uint32_t TSPIGraphic::InfoSize() const
{
    UpdateInfo();
    return m_infoSize;
}

std::uint32_t TSPIGraphic::ImageSize() const
{
    UpdateInfo();
    return m_imageSize;
}

std::uint32_t TSPIGraphic::ColorCount() const
{
    UpdateInfo();
    return m_colorCount;
}

std::uint32_t TSPIGraphic::ProfileSize() const
{
    UpdateInfo();
    return m_profileSize;
}

void TSPIGraphic::SaveToStream(TStream& stream) const
{
    UpdateInfo();
    if (Empty())
        return;
    const std::uint8_t* info = m_source->LockInfo();
    const std::uint32_t headerSize = ReadLE32(info, 0);
    // The header as it was, but for where a header that can name a colour space says what it is: the
    // profile, now right after the colour table, or sRGB when there is no usable one (so that no file
    // points at bytes that are not the profile).
    std::vector<std::uint8_t> head(info, info + m_infoSize);
    // Offset 56 is the colour-space field, which exists from the V4 header on. In a shorter header
    // those bytes already belong to what follows it, hence the size test.
    if (headerSize >= KW_SPI_BITMAP_V4_HEADER_SIZE)
        WriteLE(head.data() + 56, m_profileSize ? KW_SPI_PROFILE_EMBEDDED : KW_SPI_COLOUR_SPACE_SRGB, 4);
    if (headerSize >= KW_SPI_BITMAP_V5_HEADER_SIZE) {
        // Offsets 112 and 116 hold the profile's position and size, which only the V5 header has.
        // The position counts from the start of this header, so the 14 bytes of the file header
        // are left out.
        WriteLE(head.data() + 112, m_profileSize ? m_infoSize : 0, 4);
        WriteLE(head.data() + 116, m_profileSize, 4);
    }
    std::uint8_t file[14] = {'B', 'M'};
    // The file size goes to offset 2 and the start of the pixels to offset 10. A 24-bit picture of
    // 2 x 2 with a 40-byte header and neither table nor profile has rows padded to 8 bytes, so 14
    // + 40 + 16 = 70 and 14 + 40 = 54.
    WriteLE(file + 2, 14 + m_infoSize + m_profileSize + m_imageSize, 4);
    WriteLE(file + 10, 14 + m_infoSize + m_profileSize, 4);
    stream.Write(file, sizeof file);
    stream.Write(head.data(), head.size());
    // The profile must come between table and pixels, because both offsets written above count on
    // that order.
    stream.Write(info + m_profileOffset, m_profileSize);
    stream.Write(m_source->LockBits(), m_imageSize);
}

std::size_t TSPIGraphic::InfoBlockSize() const
{
    // The size of the whole block, a profile behind the colour table included, whereas InfoSize()
    // covers only header and table.
    return static_cast<std::size_t>(kw_spi_size(m_source->InfoHandle()));
}

bool TSPIGraphic::ToBitmapData(BitmapData& out) const
{
    // The blocks stay with the source, so this can be repeated. False means either that there is
    // no picture or that ReadDib rejected the blocks.
    UpdateInfo();
    if (Empty())
        return false;
    return ReadDib(m_source->LockInfo(), InfoBlockSize(), m_source->LockBits(), m_imageSize, out, nullptr);
}

void TSPIGraphic::CopyTo(TABitmap& out) const
{
    BitmapData data;
    if (!ToBitmapData(data))
        throw EConvertError("Cannot assign an empty picture to a bitmap");
    data.CopyTo(out);
}

void TSPIGraphic::Draw(TABitmap& canvas, const TRect& rect) const
{
    if (!m_source || Empty())
        return;
    TABitmap picture;
    CopyTo(picture);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0 || picture.Empty())
        return;
    // The loops cover only the part of the rectangle that lies on the canvas, so a rectangle
    // reaching beyond it is clipped and not squeezed.
    for (int y = std::max(0, rect.top); y < std::min(canvas.Height(), rect.bottom); ++y) {
        // Takes the nearest earlier source row: for a target height of 10 and a picture of 5 rows,
        // target row 7 reads 7 * 5 / 10 = 3. The product is formed in 64 bits so that large sizes
        // do not overflow.
        const auto sy = static_cast<int>(static_cast<std::int64_t>(y - rect.top) * picture.Height() / height);
        std::uint32_t* row = canvas.ScanLine(y);
        for (int x = std::max(0, rect.left); x < std::min(canvas.Width(), rect.right); ++x)
            row[x] =
                picture.Pixel(static_cast<int>(static_cast<std::int64_t>(x - rect.left) * picture.Width() / width), sy);
    }
}

bool TSPIGraphic::TakeBitmapData(BitmapData& out)
{
    // Has to run before TakeBits, because it examines the pixel block through the source;
    // m_imageSize is used below from the cached values. The caller must make sure that there is a
    // picture, as m_source is not tested here.
    UpdateInfo();
    const kw_spi_handle bits = m_source->TakeBits();
    // The deleter unlocks the block and then frees it. Passing the owner to ReadDib lets the
    // pixels outlive this object; if no reference is kept, the block is freed on return.
    std::shared_ptr<std::uint8_t> owner(static_cast<std::uint8_t*>(kw_spi_lock(bits)), [bits](std::uint8_t*) {
        kw_spi_unlock(bits);
        kw_spi_free(bits);
    });
    return ReadDib(m_source->LockInfo(), InfoBlockSize(), owner.get(), m_imageSize, out, nullptr, owner);
}

namespace {

// A bitmap picture holding `data` when the plug-in's blocks were `read` into it.
std::unique_ptr<TGraphic> DecodedBitmap(bool read, BitmapData data)
{
    if (!read)
        throw EInvalidGraphic(kCouldNotDecode);
    std::unique_ptr<TGraphic> picture = kBitmapClass.create();
    static_cast<TBitmap&>(*picture).Data() = std::move(data);
    return picture;
}

} // namespace

std::unique_ptr<TGraphic> ConvertGraphic(const TSPIGraphic& graphic, const TGraphicClass& graphicClass)
{
    // Kinds are told apart by address, so the caller has to pass kBitmapClass itself and not a
    // copy.
    if (&graphicClass == &kBitmapClass) {
        // The bitmap reader straight from the blocks: the same result as writing the bitmap file and
        // reading it back, without the copy.
        BitmapData data;
        // A statement of its own, because the order in which arguments are evaluated is not fixed:
        // within the call below, data could be moved away before it is filled.
        const bool read = graphic.ToBitmapData(data);
        return DecodedBitmap(read, std::move(data));
    }
    std::unique_ptr<TGraphic> picture = graphicClass.create();
    TMemoryStream stream;
    graphic.SaveToStream(stream);
    // Writing left the position at the end, and the reader starts at the current position.
    stream.SetPosition(0);
    picture->LoadFromStream(stream);
    return picture;
}

std::unique_ptr<TGraphic> TSPIGraphic::ConvertAndRelease(const TGraphicClass& graphicClass)
{
    // TakeBitmapData needs a picture, so an empty one takes the general path, where DecodedBitmap
    // throws.
    if (&graphicClass == &kBitmapClass && !Empty()) {
        // The blocks are freed here anyway: the bitmap takes the pixel block over instead of a copy of it.
        BitmapData data;
        const bool read = TakeBitmapData(data);
        // The pixel block no longer belongs to the source, so this frees only the rest. Doing it
        // before DecodedBitmap leaves the object empty even when that throws.
        Release();
        return DecodedBitmap(read, std::move(data));
    }
    std::unique_ptr<TGraphic> picture = ConvertGraphic(*this, graphicClass);
    Release();
    return picture;
}

// ---- TSPIBitmap ----

TSPIBitmap::TSPIBitmap()
    : m_onLoadFromStreamWithName(
          [this](TStream& stream, const std::string& name) { LoadFromStreamWithName(stream, name); })
{
}

void TSPIBitmap::ProgressRelay(TGraphic&, TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                               const TRect& r, const std::string& msg)
{
    // A reader's own ending is held back: LoadBy may still try the second reader, and it reports
    // one ending itself when the outcome is known.
    if (stage != TProgressStage::psEnding)
        Progress(*this, stage, percentDone, redrawNow, r, msg);
}

namespace {

// A name that is no readable regular file fails with the system's reason, as the bitmap and JPEG
// readers give it, before either kind of picture is tried.
void RequireReadableFile(const std::string& path)
{
    std::vector<std::uint8_t> none;
    std::string error;
    // The limit of 0 bytes makes this a test of access only; no content is loaded.
    if (!ReadFileBytes(path, none, &error, 0))
        throw EInvalidGraphic(error);
}

} // namespace

// Tries the plug-in picture and then the plain bitmap, or the reverse when the name's extension is
// ".BMP", and keeps the first that loads. A null stream means that name is the path to read.
template <class Load> void TSPIBitmap::LoadBy(const std::string& name, TStream* stream, Load&& load)
{
    try {
        if (!stream)
            RequireReadableFile(name);
        // The picture may begin in the middle of the stream, so the starting position is noted and
        // not assumed to be 0.
        const std::uint64_t position = stream ? stream->Position() : 0;
        const bool bitmapFirst = ExtensionOf(name) == ".BMP";
        const TGraphicClass* order[2] = {&kSPIGraphicClass, &kBitmapClass};
        if (bitmapFirst)
            std::swap(order[0], order[1]);
        std::unique_ptr<TGraphic> kept;
        std::optional<ESPIPictureTooLarge> refusal; // outweighs the other reader's failure
        std::string pluginFailure;                  // the plug-ins' failure, which may carry their reason
        for (const TGraphicClass* graphicClass : order) {
            // Each attempt gets a new object, so nothing of a failed one is carried over.
            std::unique_ptr<TGraphic> picture = graphicClass->create();
            picture->OnProgress = [this](TGraphic& sender, TProgressStage stage, std::uint8_t percent, bool redraw,
                                         const TRect& r, const std::string& msg) {
                ProgressRelay(sender, stage, percent, redraw, r, msg);
            };
            try {
                load(*picture);
                kept = std::move(picture);
                break;
            } catch (const std::exception& e) {
                if (const auto* tooLarge = dynamic_cast<const ESPIPictureTooLarge*>(&e))
                    refusal = *tooLarge;
                else if (graphicClass == &kSPIGraphicClass && dynamic_cast<const EInvalidGraphic*>(&e))
                    pluginFailure = e.what();
                // Gives the second reader the same bytes. It also runs after the last failure, so
                // a load that fails leaves the stream where it was found.
                if (stream)
                    stream->SetPosition(position);
            }
        }
        if (!kept && refusal)
            throw *refusal;
        // Only texts with this file's own prefix are passed on. For other failures the null
        // picture reaches AssignFromGraphic, which throws the plain message.
        if (!kept && std::string_view(pluginFailure).starts_with(kCouldNotDecode))
            throw EInvalidGraphic(pluginFailure);
        AssignFromGraphic(std::move(kept));
    } catch (...) {
        // A failed load reports its ending too, so a progress display is closed before the
        // exception goes on.
        Progress(*this, TProgressStage::psEnding, 100, true, TRect{0, 0, Width(), Height()}, "Loaded Graphic");
        throw;
    }
    // Stands outside the try block, so an exception thrown by the progress handler here does not
    // lead to a second ending.
    Progress(*this, TProgressStage::psEnding, 100, true, TRect{0, 0, Width(), Height()}, "Loaded Graphic");
}

void TSPIBitmap::LoadFromFile(const std::string& path)
{
    LoadBy(path, nullptr, [&](TGraphic& picture) { picture.LoadFromFile(path); });
}

void TSPIBitmap::LoadFromStream(TStream& stream)
{
    LoadFromStreamWithName(stream, std::string());
}

void TSPIBitmap::LoadFromStreamWithName(TStream& stream, const std::string& name)
{
    LoadBy(name, &stream, [&](TGraphic& picture) {
        // Only the plug-in picture can use the name; the bitmap reader gets the stream alone.
        if (auto* graphic = dynamic_cast<TSPIGraphic*>(&picture))
            graphic->LoadFromStreamWithName(stream, name);
        else
            picture.LoadFromStream(stream);
    });
}

void TSPIBitmap::AssignFromGraphic(std::unique_ptr<TGraphic> picture)
{
    if (!picture)
        throw EInvalidGraphic(kCouldNotDecode);
    if (auto* graphic = dynamic_cast<TSPIGraphic*>(picture.get())) {
        // Copied before the conversion, because ConvertAndRelease frees the palette that Palette()
        // points to. It is set again once the new data is in place, and only for 4-bit pictures.
        std::optional<TLogPalette> palette;
        if (graphic->NeedsPaletteCopy() && graphic->Palette())
            palette = *graphic->Palette();
        const std::unique_ptr<TGraphic> bitmap = graphic->ConvertAndRelease(kBitmapClass);
        Data() = std::move(static_cast<TBitmap&>(*bitmap).Data()); // the copy is freed at once: move instead
        Changed();
        if (palette)
            SetPalette(*palette);
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(picture.get())) {
        Data() = std::move(bitmap->Data());
        Changed();
        return;
    }
    TBitmap::Assign(*picture);
}

void TSPIBitmap::Assign(const TGraphic& source)
{
    if (const auto* graphic = dynamic_cast<const TSPIGraphic*>(&source)) {
        // The source is const and must stay whole, so this uses the converting form that leaves
        // the blocks alone. For the same reason the palette can still be read from it afterwards.
        const std::unique_ptr<TGraphic> bitmap = ConvertGraphic(*graphic, kBitmapClass);
        Data() = std::move(static_cast<TBitmap&>(*bitmap).Data());
        Changed();
        if (graphic->NeedsPaletteCopy() && graphic->Palette())
            SetPalette(*graphic->Palette());
        return;
    }
    TBitmap::Assign(source);
}

} // namespace kw
